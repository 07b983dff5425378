// The start-up checks: numeric option values, the recorded command line,
// the root check as another user, the world-writable walk.
#include "tools/directory/common/tool_checks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/std_capture.h"

namespace {

using dircli_test::Stderr;

TEST(ValidateIntValue, FormOnly) {
  struct Case {
    const char* value;
    int rc;
  } cases[] = {{"12", 0},  {"-12", 0}, {"007", 0}, {"-0", 0}, {"12345678901234567890", 0},
               {"", 7},    {"-", 7},   {"--5", 7}, {"+5", 7}, {"1.5", 7},
               {"12a", 7}, {" 12", 7}, {"12 ", 7}};
  for (const Case& c : cases) {
    std::string err = Stderr([&] { EXPECT_EQ(validateIntValue(c.value, "--count", "cli.test"), c.rc) << c.value; });
    if (c.rc == 0)
      EXPECT_EQ(err, "") << c.value;
    else
      EXPECT_EQ(err, std::string("--count option requires a valid integer value: ") + c.value +
                         " is not allowed\n");
  }
  EXPECT_EQ(Stderr([] { validateIntValue("-x", "-n", "cli.test"); }),
            "-n option requires a valid integer value: -x is not allowed\n");
}

TEST(GetCliOptionsString, QuotesEmptyAndBlankArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{}, "(none)"},
      {{""}, "\"\""},
      {{"-S", "", "a b"}, "-S \"\" \"a b\""},
      {{"-p", "tab\there", "x\"y"}, "-p \"tab\there\" x\"y"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("tool")};
    for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    EXPECT_EQ(GetCliOptionsString(static_cast<int>(c.args.size() + 1), argv.data()), c.line);
  }
}

TEST(RootCheck, RealUidDecides) {
  if (getuid() != 0) GTEST_SKIP() << "needs root";
  EXPECT_EQ(rootCheck("cli.test"), 0);
  // A set-user-id root program run by another user: real uid 65534,
  // effective 0.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    if (setresuid(65534, 0, 0) != 0) _exit(100);
    _exit(rootCheck("cli.test"));
  }
  close(fds[1]);
  std::string err;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_EQ(err, std::string("Error: ") + getProgramName() + " may only be run by root.\n");
}

TEST(CheckAllLevelNonWorldWritable, EveryLevelCounts) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel");
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(mkdir("/var/ostrel/inner", 0755), 0);
    int fd = open("/var/ostrel/inner/hook", O_CREAT | O_WRONLY, 0644);
    close(fd);
    ASSERT_EQ(symlink("/var/ostrel/inner/hook", "/var/ostrel/link"), 0);
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/var/ostrel/inner/hook"), "/var/ostrel/inner/hook");
    // A link is judged by what it names.
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/var/ostrel/link"), "/var/ostrel/inner/hook");
    ASSERT_EQ(chmod("/var/ostrel/inner", 0757), 0);
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/var/ostrel/inner/hook"), "");
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/var/ostrel/link"), "");
    ASSERT_EQ(chmod("/var/ostrel/inner", 0755), 0);
    ASSERT_EQ(chmod("/var/ostrel/inner/hook", 0646), 0);
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/var/ostrel/inner/hook"), "");
    EXPECT_EQ(CheckAllLevelNonWorldWritable("relative/path"), "");
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/var/ostrel/missing"), "");
    EXPECT_EQ(CheckAllLevelNonWorldWritable("/tmp"), "");  // sticky, but open to all
  }));
}

TEST(SetRootLoggerToDebug, EveryInheritingLoggerLogsAtDebug) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  iso.file("/etc/ostrel/ostrel.conf", "log: INFO\nlog.cli.quiet: ERROR\n");
  EXPECT_TRUE(iso.run([] {
    torvic::Props();
    torvic::LoggerPtr tool = torvic::getLogger("cli.test");
    ASSERT_FALSE(tool->isLevelEnabled(torvic::Logger::DEBUG));
    SetRootLoggerToDebug();
    EXPECT_TRUE(tool->isLevelEnabled(torvic::Logger::DEBUG));
    EXPECT_EQ(torvic::Props().getProperty("log"), "DEBUG");
    // A logger with a level of its own keeps it.
    EXPECT_FALSE(torvic::getLogger("cli.quiet")->isLevelEnabled(torvic::Logger::DEBUG));
    SetRootLoggerToDebug();  // already at DEBUG: nothing changes
    EXPECT_TRUE(tool->isLevelEnabled(torvic::Logger::DEBUG));
  }));
}

TEST(CheckCpuCount, OnlineProcessors) { EXPECT_GE(checkCpuCount(), 1); }

}  // namespace
