// Post-command hooks run by a tool's PostHook: outcomes of real child
// programs (exit codes, signals, the time limit), the security check, the
// order of extra hooks, and no hook after a failure. Each case runs in a
// namespace with its own settings and hook scripts.
#include "tools/directory/common/post_hook.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/props.h"
#include "tools/directory/common/std_capture.h"

namespace {

const char kTrace[] = "/var/ostrel/hooks/trace";

// A namespace whose settings hold `conf` and whose "/var/ostrel/hooks"
// holds each script (name, body) as a root-owned program of mode 0755.
harness::Isolated HookNamespace(const std::string& conf) {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
  iso.file("/etc/ostrel/ostrel.conf", conf);
  return iso;
}

void Script(const std::string& name, const std::string& body, mode_t mode = 0755) {
  mkdir("/var/ostrel/hooks", 0755);
  std::string path = "/var/ostrel/hooks/" + name;
  std::string text = "#!/bin/sh\n" + body + "\n";
  int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, mode);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  chmod(path.c_str(), mode);
}

double Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool HasChildren() {
  // Any child left unreaped (a zombie included) answers waitid.
  siginfo_t info = {};
  return waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0;
}

TEST(PostHook, OutcomesOfTheHookProgram) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* body;
    std::string expected;
  } cases[] = {
      {"exit 3", "Post-command-hook /var/ostrel/hooks/h arg exits with 3.\n"},
      {"exit 0", "Post-command-hook /var/ostrel/hooks/h arg exits with 0.\n"},
      {"kill -9 $$", "Post-command-hook /var/ostrel/hooks/h arg terminated by signal 9.\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(HookNamespace("cli.hook.tooly: /var/ostrel/hooks/h arg\n").run([&] {
      Script("h", c.body);
      std::string err = dircli_test::Stderr([] {
        PostHook hook("tooly", torvic::getLogger("cli.test"), true);
        hook.notifyResult(0);
      });
      EXPECT_EQ(err, "Started executing Post-command-hook /var/ostrel/hooks/h\n" + c.expected);
    })) << c.body;
  }
}

TEST(PostHook, TimeLimitTerminatesAndReapsTheHook) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HookNamespace("cli.hook.tooly: /bin/sleep 30\ncli.hook.timeout: 1\n").run([] {
    double start = Now();
    std::string err = dircli_test::Stderr([] {
      PostHook hook("tooly", torvic::getLogger("cli.test"), true);
      hook.notifyResult(0);
    });
    double took = Now() - start;
    EXPECT_NE(err.find("Post-command-hook /bin/sleep 30 execute timed out.\n"), std::string::npos)
        << err;
    EXPECT_GE(took, 0.9);
    EXPECT_LT(took, 5);
    EXPECT_FALSE(HasChildren()) << "the hook was left unreaped";
  }));
}

TEST(PostHook, FailedResultRunsNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HookNamespace("cli.hook.tooly: /var/ostrel/hooks/mark\n").run([] {
    Script("mark", std::string("echo ran >> ") + kTrace);
    std::list<std::string> extra{"/var/ostrel/hooks/mark"};
    std::string err = dircli_test::Stderr([&] {
      PostHook hook("tooly", extra, torvic::getLogger("cli.test"), true);
      hook.notifyResult(0);
      hook.notifyResult(1);  // the last word counts
    });
    EXPECT_EQ(err, "");
    EXPECT_NE(access(kTrace, F_OK), 0);
    // No setting and no extra hook: nothing at all.
    std::string none = dircli_test::Stderr([] {
      PostHook hook("other", torvic::getLogger("cli.test"), true);
      hook.notifyResult(0);
    });
    EXPECT_EQ(none, "");
  }));
}

TEST(PostHook, ExtraHooksFirstAndTheToolsOwnOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HookNamespace("cli.hook.tooly: /var/ostrel/hooks/own\n").run([] {
    Script("own", std::string("echo own >> ") + kTrace);
    Script("one", std::string("echo \"one $1\" >> ") + kTrace);
    std::list<std::string> extra{"/var/ostrel/hooks/one 'a b'", "/var/ostrel/hooks/own",
                                 "/var/ostrel/hooks/one x"};
    {
      PostHook hook("tooly", extra, torvic::getLogger("cli.test"), false);
      hook.notifyResult(0);
    }
    EXPECT_EQ(harness::ReadFile(kTrace), "one a b\nown\none x\n");
  }));
}

TEST(PostHook, InsecureHooksAreRefused) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* line;
    std::function<void()> prepare;
  } cases[] = {
      {"/var/ostrel/hooks/open", [] { Script("open", "exit 0", 0757); }},
      {"/var/ostrel/hooks/open", [] {  // a directory above open to all
         Script("open", "exit 0");
         chmod("/var/ostrel/hooks", 0777);
       }},
      {"/var/ostrel/hooks/theirs", [] {
         Script("theirs", "exit 0");
         chown("/var/ostrel/hooks/theirs", 65534, 65534);
       }},
      {"hooks/relative", [] {}},
      {"/var/ostrel/hooks/missing", [] { mkdir("/var/ostrel/hooks", 0755); }},
      {"/var/ostrel/hooks/link", [] {
         Script("target", "exit 0");
         symlink("/var/ostrel/hooks/target", "/var/ostrel/hooks/link");
       }},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(HookNamespace(std::string("cli.hook.tooly: ") + c.line + "\n").run([&] {
      c.prepare();
      std::string err = dircli_test::Stderr([] {
        PostHook hook("tooly", torvic::getLogger("cli.test"), true);
        hook.notifyResult(0);
      });
      EXPECT_EQ(err, std::string("Security check failed and Post-command-hook ") + c.line +
                         " will not be executed.\n");
    })) << c.line;
  }
}

TEST(PostHook, TimeLimitSettings) {
  ISOLATED_OR_SKIP();
  // A negative limit is none; text that is no number gives 0 s, which ends
  // the hook at once.
  EXPECT_TRUE(HookNamespace("cli.hook.tooly: /bin/sleep 1\ncli.hook.timeout: -5\n").run([] {
    std::string err = dircli_test::Stderr([] {
      PostHook hook("tooly", torvic::getLogger("cli.test"), true);
      hook.notifyResult(0);
    });
    EXPECT_NE(err.find("exits with 0."), std::string::npos) << err;
  }));
  EXPECT_TRUE(HookNamespace("cli.hook.tooly: /bin/sleep 5\ncli.hook.timeout: soon\n").run([] {
    double start = Now();
    std::string err = dircli_test::Stderr([] {
      PostHook hook("tooly", torvic::getLogger("cli.test"), true);
      hook.notifyResult(0);
    });
    EXPECT_NE(err.find("execute timed out."), std::string::npos) << err;
    EXPECT_LT(Now() - start, 4);
  }));
}

}  // namespace
