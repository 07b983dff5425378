// Syslog records: facility and priority, identity, and the fall-back from an
// unusable log file. A datagram sink of the test listens on /dev/log inside
// the test's private namespace.
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/lib/zolt/core_fixture.h"
#include "zolt/log.h"
#include "zolt/log_output.h"
#include "zolt/properties.h"

namespace {

class SyslogSink {
 public:
  // Call inside the namespace: covers /dev with a tmpfs holding the socket.
  SyslogSink() {
    EXPECT_EQ(mount("none", "/dev", "tmpfs", 0, "mode=0755"), 0);
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    EXPECT_EQ(bind(fd_, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr), 0);
    chmod("/dev/log", 0666);
    struct timeval tv = {0, 200000};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~SyslogSink() { close(fd_); }
  // The records received so far.
  std::vector<std::string> records() {
    std::vector<std::string> out;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd_, buf, sizeof buf, 0)) > 0) out.emplace_back(buf, n);
    return out;
  }

 private:
  int fd_;
};

// The record that contains `text`, or "".
std::string Find(const std::vector<std::string>& records, const std::string& text) {
  for (const std::string& r : records)
    if (r.find(text) != std::string::npos) return r;
  return "";
}

TEST(Syslog, FacilityPriorityAndIdentity) {
  ISOLATED_OR_SKIP();
  const struct {
    const char* conf;
    const char* logger;
    int level;
    int priority;
  } cases[] = {
      {"", "a.b", zolt::Logger::WARN, LOG_AUTH | LOG_WARNING},
      {"", "a.b", zolt::Logger::FATAL, LOG_AUTH | LOG_EMERG},
      {"log=DEBUG\n", "a.b", zolt::Logger::DEBUG, LOG_AUTH | LOG_DEBUG},
      {"logger.facility.*=local3\n", "a.b", zolt::Logger::ERROR, LOG_LOCAL3 | LOG_ERR},
      {"logger.facility.*=audit\n", "a.b", zolt::Logger::INFO, LOG_AUTH | LOG_INFO},
      {"logger.facility.*=nonesuch\n", "a.b", zolt::Logger::INFO, LOG_AUTH | LOG_INFO},
      {"logger.facility.*=local3\nlogger.facility.zolt_tests=daemon\n", "a.b",
       zolt::Logger::INFO, LOG_DAEMON | LOG_INFO},
      {"logger.facility.a=mail\n", "a.b", zolt::Logger::INFO, LOG_MAIL | LOG_INFO},
      // The plain key is not read.
      {"logger.facility=mail\n", "a.b", zolt::Logger::INFO, LOG_AUTH | LOG_INFO},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    EXPECT_TRUE(coretest::WithConf(c.conf, [&c] {
      SyslogSink sink;
      zolt::Props();
      ZOLT_LOGN(c.logger, c.level, "record %s", "text");
      std::string r = Find(sink.records(), "record text");
      std::string expected = "<" + std::to_string(c.priority) + ">";
      EXPECT_EQ(r.compare(0, expected.size(), expected), 0) << r;
      std::string ident = " zolt_tests[" + std::to_string(getpid()) + "]: ";
      EXPECT_NE(r.find(ident), std::string::npos) << r;
      EXPECT_NE(r.find(std::string(zolt::LevelToText(c.level)).substr(0, 5)),
                std::string::npos);
    }));
  }
}

TEST(Syslog, WithoutOpenlogThereIsNoPid) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("logger.openlog.zolt_tests=false\n", [] {
    SyslogSink sink;
    zolt::Props();
    ZOLT_LOGN("x", zolt::Logger::WARN, "no pid");
    std::string r = Find(sink.records(), "no pid");
    EXPECT_NE(r.find(" zolt_tests: "), std::string::npos) << r;
  }));
}

TEST(Syslog, UnusableLogFileFallsBackToSyslog) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("logger.destination=/var/pellum/no/such/dir/x.log\n", [] {
    SyslogSink sink;
    zolt::Props();
    ZOLT_LOGN("x", zolt::Logger::WARN, "still delivered");
    std::vector<std::string> records = sink.records();
    std::string err = Find(records, "Could not open /var/pellum/no/such/dir/x.log: "
                                    "No such file or directory");
    std::string pri = "<" + std::to_string(LOG_AUTH | LOG_ERR) + ">";
    EXPECT_EQ(err.compare(0, pri.size(), pri), 0) << err;
    EXPECT_NE(Find(records, "WARN  x still delivered"), "");
  }));
}

TEST(Syslog, DestinationBackToSyslogClosesTheFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("logger.destination=/var/pellum/x.log\n", [] {
    SyslogSink sink;
    ZOLT_LOGN("x", zolt::Logger::WARN, "into the file");
    EXPECT_TRUE(zolt::TheFileLogging().isOpened());
    std::ofstream("/etc/pellum/pellum.conf") << "logger.destination=syslog\n";
    zolt::Props(false, true);
    EXPECT_FALSE(zolt::TheFileLogging().isOpened());
    ZOLT_LOGN("x", zolt::Logger::WARN, "into syslog");
    std::vector<std::string> records = sink.records();
    EXPECT_EQ(Find(records, "into the file"), "");
    EXPECT_NE(Find(records, "WARN  x into syslog"), "");
    std::ifstream in("/var/pellum/x.log");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(all.find("WARN  x into the file\n"), std::string::npos);
    EXPECT_EQ(all.find("into syslog"), std::string::npos);
  }));
}

TEST(Syslog, NonRootProcessNeverWritesTheFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(coretest::WithConf("logger.destination=/var/pellum/x.log\n", [] {
    SyslogSink sink;
    ASSERT_EQ(chmod("/var/pellum", 0777), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(2);
      ZOLT_LOGN("x", zolt::Logger::WARN, "from nobody");
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> records = sink.records();
    EXPECT_NE(Find(records, "WARN  x from nobody"), "");
    EXPECT_EQ(Find(records, "Could not open"), "");
    EXPECT_NE(access("/var/pellum/x.log", F_OK), 0);
  }));
}

}  // namespace
