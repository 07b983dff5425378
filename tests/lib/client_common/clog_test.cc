#include "lib/client_common/clog.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace {

TEST(CLog, FileLogOpenErrors) {
  int st = -1;
  EXPECT_EQ(OpenFileLog("prog", "relative/log", &st), nullptr);
  EXPECT_EQ(st, CLOG_ERR_NOT_ABSOLUTE);
  EXPECT_STREQ(CLogErr2Str(st), "An absolute pathname was not given");
  harness::TempDir dir;
  // Never created: a missing file is an error.
  EXPECT_EQ(OpenFileLog("prog", dir.sub("missing").c_str(), &st), nullptr);
  EXPECT_EQ(st, CLOG_ERR_ERRNO);
  EXPECT_EQ(access(dir.sub("missing").c_str(), F_OK), -1);
  EXPECT_STREQ(CLogErr2Str(CLOG_ERR_NO_MEMORY), "Out of memory");
  EXPECT_STREQ(CLogErr2Str(CLOG_ERR_ERRNO), "Refer to errno for details");
}

TEST(CLog, FileLogLinesAndLevels) {
  harness::TempDir dir;
  std::string path = dir.write("log", "old\n");
  int st = -1;
  CLog* log = OpenFileLog("prog", path.c_str(), &st);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(log->level, static_cast<uint32_t>(CLOG_INFO));
  EXPECT_EQ(CLogWrite(log, CLOG_DEBUG, "dropped %d", 1), 0);  // below the level
  EXPECT_EQ(CLogWrite(log, CLOG_WARNING, "disk %s at %d%%", "sda", 93), 0);
  EXPECT_EQ(CLogWrite(log, 9, "odd level"), 0);  // written as INFO
  EXPECT_EQ(CLogSetLevel(log, CLOG_TRACE), static_cast<uint32_t>(CLOG_INFO));
  EXPECT_EQ(CLogSetLevel(log, 6), static_cast<uint32_t>(CLOG_TRACE));  // ignored
  EXPECT_TRUE(CLogIsLevelEnabled(log, CLOG_TRACE));
  EXPECT_FALSE(CLogIsLevelEnabled(log, 6));
  EXPECT_EQ(CLogWrite(log, CLOG_TRACE, "now %s", "traced"), 0);
  CLogClose(log);

  std::string text = harness::ReadFile(path);
  std::string pid = std::to_string(getpid());
  std::regex re("old\n"
                "[A-Z][a-z]{2} [0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} prog\\[" + pid + "\\] WARNING: disk sda at 93%\n"
                "[A-Z][a-z]{2} [0-9]{2} [0-9:]{8} prog\\[" + pid + "\\] INFO: odd level\n"
                "[A-Z][a-z]{2} [0-9]{2} [0-9:]{8} prog\\[" + pid + "\\] TRACE: now traced\n");
  EXPECT_TRUE(std::regex_match(text, re)) << text;
}

TEST(CLog, LongTextIsCutNotOverrun) {
  harness::TempDir dir;
  std::string path = dir.write("log", "");
  CLog* log = OpenFileLog(nullptr, path.c_str(), nullptr);
  ASSERT_NE(log, nullptr);
  std::string big(5000, 'a');
  EXPECT_EQ(CLogWrite(log, CLOG_ERROR, "%s", big.c_str()), 0);
  CLogClose(log);
  std::string text = harness::ReadFile(path);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  EXPECT_NE(text.find(" unkown["), std::string::npos);  // the null name
  EXPECT_EQ(text.size() - text.find("ERROR: ") - 7, 1022u + 1);  // text cut to 1022, newline
  EXPECT_LE(text.size(), 2046u);
}

TEST(CLog, NullLogAndNullArguments) {
  int st = -1;
  CLog* log = OpenDefaultNullLog(&st);
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(st, 0);
  EXPECT_EQ(log->kind, CLOG_KIND_NULL);
  EXPECT_EQ(CLogWrite(log, CLOG_FATAL, "dropped"), 0);
  CLogClose(log);
  EXPECT_EQ(CLogWrite(nullptr, CLOG_FATAL, "x"), 0);
  EXPECT_EQ(CLogSetLevel(nullptr, 0), static_cast<uint32_t>(CLOG_INFO));
  EXPECT_FALSE(CLogIsLevelEnabled(nullptr, CLOG_FATAL));
  CLogClose(nullptr);
}

TEST(CLog, LogToFileReportsWriteFailure) {
  EXPECT_EQ(LogToFile(CLOG_INFO, "p", -1, "x"), CLOG_ERR_ERRNO);
  EXPECT_EQ(LEVEL_NAMES[5], std::string("FATAL"));
}

// Receives what the syslog calls send to /dev/log inside a private namespace.
TEST(CLog, SyslogMessagesAndPriorities) {
  ISOLATED_OR_SKIP();
  harness::TempDir dir;
  std::string sockPath = dir.sub("devlog");
  int s = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  snprintf(sa.sun_path, sizeof sa.sun_path, "%s", sockPath.c_str());
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  harness::Isolated iso;
  iso.bind("/dev/log", sockPath);
  EXPECT_TRUE(iso.run([s] {
    auto next = [s] {
      char buf[2048];
      ssize_t n = recv(s, buf, sizeof buf - 1, 0);
      return n < 0 ? std::string() : std::string(buf, static_cast<size_t>(n));
    };
    int st = -1;
    CLog* log = OpenSysLog("sesswrap", LOG_AUTH, &st);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->fd, 1);
    CLogWrite(log, 9, "odd %d", 9);
    std::string m = next();
    // <priority>: LOG_AUTH | LOG_INFO = 38.
    EXPECT_EQ(m.rfind("<38>", 0), 0u) << m;
    EXPECT_NE(m.find("sesswrap[" + std::to_string(getpid()) + "]: INFO: odd 9"), std::string::npos) << m;
    CLogWrite(log, CLOG_FATAL, "down");
    m = next();
    EXPECT_EQ(m.rfind("<32>", 0), 0u) << m;  // LOG_AUTH | LOG_EMERG
    EXPECT_NE(m.find("FATAL: down"), std::string::npos) << m;
    CLogClose(log);
    CLog* def = OpenDefaultSysLog(&st);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->fd, 0);
    EXPECT_EQ(def->name, nullptr);
    CLogClose(def);
  }));
  close(s);
}

}  // namespace
