// The system-log records of the gate: the record text and the split of a
// long record, received on a private /dev/log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "command_log.h"
#include "harness/isolated.h"
#include "harness/syslog_catcher.h"

namespace {

// The text of each message after "name : ", in order.
std::vector<std::string> Records(harness::SyslogCatcher& c, size_t count) {
  std::vector<std::string> out;
  for (int i = 0; i < 300 && c.messages().size() < count; ++i) usleep(10000);
  for (const std::string& m : c.messages()) {
    size_t at = m.find(" : ");
    out.push_back(at == std::string::npos ? m : m.substr(at + 3));
  }
  return out;
}

TEST(GateCommandRecord, FormatsPartsAndUnknownTerminal) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  EXPECT_TRUE(iso.run([] {
    ASSERT_EQ(0, chdir("/tmp"));
    // No terminal on descriptors 0 and 1.
    int null = open("/dev/null", O_RDWR);
    ASSERT_GE(null, 0);
    dup2(null, 0);
    dup2(null, 1);
    char* t = format_command_record("command not allowed", "/usr/bin/cat /etc/shadow", "root");
    ASSERT_NE(nullptr, t);
    EXPECT_STREQ("command not allowed ; TTY=unknown ; PWD=/tmp ; USER=root ; COMMAND=/usr/bin/cat /etc/shadow", t);
    free(t);
    t = format_command_record(nullptr, "/usr/bin/ls", "alice");
    EXPECT_STREQ("TTY=unknown ; PWD=/tmp ; USER=alice ; COMMAND=/usr/bin/ls", t);
    free(t);
  }));
}

struct SplitCase {
  const char* what;
  std::string name, text;
  std::vector<std::string> records;
};

std::vector<SplitCase> SplitCases() {
  const std::string name = "alice";
  const size_t limit = 958 - name.size();
  const std::string exact(limit, 'x');
  const std::string longCommand(3000, 'c');
  const std::string head = "TTY=unknown ; PWD=/tmp ; USER=alice ;";
  const std::string full = head + " COMMAND=" + longCommand;
  std::vector<std::string> pieces = {head};
  std::string rest = full.substr(head.size() + 1);
  while (rest.size() > limit) {
    pieces.push_back(rest.substr(0, limit));
    rest = rest.substr(limit);
  }
  pieces.push_back(rest);
  for (size_t i = 1; i < pieces.size(); ++i) pieces[i] = "(command continued) " + pieces[i];
  return {
      {"exactly the limit: one record", name, exact, {exact}},
      {"one byte more without a blank: cut at the limit", name, exact + "y",
       {exact, "(command continued) y"}},
      {"blanks at the cut are dropped", name, std::string(limit - 3, 'a') + "   b",
       {std::string(limit - 3, 'a') + "  ", "(command continued) b"}},
      {"a 3000-byte word: cut before COMMAND=, then pieces of the limit", name, full, pieces},
  };
}

TEST(GateCommandRecord, SplitsLongRecords) {
  ISOLATED_OR_SKIP();
  for (const SplitCase& c : SplitCases()) {
    harness::Isolated iso;
    iso.privateDevices();
    EXPECT_TRUE(iso.run([&c] {
      harness::SyslogCatcher catcher;
      ASSERT_TRUE(catcher.listening());
      openlog("gatetest", LOG_NDELAY, LOG_AUTH);
      syslog_command_record(LOG_NOTICE, c.name.c_str(), c.text.c_str());
      closelog();
      std::vector<std::string> got = Records(catcher, c.records.size());
      EXPECT_EQ(c.records, got) << c.what;
      for (const std::string& m : catcher.messages())
        EXPECT_EQ(0u, m.find("<37>")) << c.what << ": " << m.substr(0, 40);
    })) << c.what;
  }
}

// The refused record names the login user and goes at LOG_ERR; the allowed
// one names the run-as user at LOG_NOTICE.
TEST(GateCommandRecord, DenialAndAllowedRecords) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.privateDevices();
  EXPECT_TRUE(iso.run([] {
    harness::SyslogCatcher catcher;
    ASSERT_TRUE(catcher.listening());
    ASSERT_EQ(0, chdir("/"));
    log_denial("/usr/bin/cat /etc/shadow");
    log_allowed("/usr/bin/id", "bob");
    closelog();
    ASSERT_TRUE(catcher.saw("COMMAND=/usr/bin/id", 3000));
    std::vector<std::string> m = catcher.messages();
    ASSERT_EQ(2u, m.size());
    EXPECT_EQ(0u, m[0].find("<35>")) << m[0];
    EXPECT_NE(std::string::npos,
              m[0].find("    root : command not allowed ; TTY=")) << m[0];
    EXPECT_NE(std::string::npos, m[0].find(" ; PWD=/ ; USER=root ; COMMAND=/usr/bin/cat /etc/shadow"))
        << m[0];
    EXPECT_EQ(0u, m[1].find("<37>")) << m[1];
    EXPECT_NE(std::string::npos, m[1].find("    root : TTY=")) << m[1];
    EXPECT_NE(std::string::npos, m[1].find(" ; USER=bob ; COMMAND=/usr/bin/id")) << m[1];
  }));
}

}  // namespace
