// The fixture of the daemon's PAM request tests: the socket server with
// the process's agent (pam_server.h) against the test domain controller
// behind a relay, the PAM tests' passwd file and mappings, every account
// message with its own text; and the test client's requests to it.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_PAM_DC_FIXTURE_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_PAM_DC_FIXTURE_H

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/tempdir.h"
#include "tests/daemons/idlinkd/dc/pam_fixture.h"
#include "tests/daemons/idlinkd/dc/pam_server.h"
#include "tests/daemons/idlinkd/dc/relay_agent.h"
#include "ulmo/daemon_paths.h"
#include "zolt/log.h"

namespace pamtest {

using harness::Mirx2Item;
using harness::Mirx2Items;
using harness::Mirx2Outcome;
typedef Mirx2Item I;

inline constexpr uid_t kNobody = 65534;

inline const std::string kSettings = std::string(pamtest::kMappings) +
    "pam.workstation.denied.msg: workstation text\n"
    "pam.acct.disabled.msg: disabled text\n"
    "pam.acct.expired.msg: expired text\n"
    "pam.account.locked.msg: locked text\n"
    // Every look-up asks the directory while it answers.
    "idlinkd.object.cache.life: 0\n"
    "logger.file.maxsize: 1000000000\n"
    "logger.file.flush.frequency: 0\n";

inline Mirx2Outcome Ask(MsgType type, const Mirx2Items& items) {
  return harness::Mirx2Request(kSocket2, type, items);
}

inline Mirx2Outcome AskAs(uid_t uid, MsgType type, const Mirx2Items& items) {
  return harness::AsUid(uid, uid, [type, items] { return Ask(type, items); });
}

inline Mirx2Items Reply(MsgType type, const Mirx2Items& items) {
  Mirx2Outcome out = Ask(type, items);
  EXPECT_EQ(Mirx2Outcome::kReply, out.kind) << out << " type " << type;
  return out.items;
}

class PamDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
  }
  // Runs `body` with the server up; `extra` settings are added, and
  // `prepare` adds to the namespace.
  void Serve(const std::string& extra, const std::function<void(RelayProcess&)>& body,
             const std::function<void(harness::Isolated&)>& prepare = nullptr) {
    harness::Isolated iso;
    iso.systemDirs().bind("/etc/passwd", dir_.write("passwd", kPasswd));
    dc_.isolate(iso);
    // After the controller's files, so a test may bind its own over them.
    if (prepare) prepare(iso);
    iso.file(torvic::OSTREL_CONF_PATH, std::string("log: DEBUG\nlogger.destination: ") +
                                           kDcTestLog + "\n" + kSettings + extra);
    EXPECT_TRUE(iso.run([&] {
      RelayProcess relay;
      ASSERT_GT(relay.port(), 0);
      torvic::ADAgent* agent = StartAgentBehind(dc_, relay.port());
      ASSERT_TRUE(agent->isConnected());
      {
        PamServer server(agent);
        ASSERT_TRUE(server.alive());
        try {
          body(relay);
        } catch (...) {
          for (const std::string& l : DcTestLogLines()) std::cerr << l << "\n";
          throw;
        }
        if (HasFailure()) {
          for (const std::string& l : DcTestLogLines()) std::cerr << l << "\n";
        }
      }
    }));
  }
  // The server's log lines that hold `text`, once its writer has written
  // them.
  int LogCount(const std::string& text) {
    int n = 0;
    for (int i = 0; i < 250 && n == 0; ++i) {
      n = LogCountNow(text);
      if (n == 0) usleep(20000);
    }
    return n;
  }
  // The same without waiting for the first.
  int LogCountNow(const std::string& text) {
    zolt::TheFileLogging().flushAtExit();
    int n = 0;
    std::ifstream in(kDcTestLog);
    for (std::string l; std::getline(in, l);)
      if (l.find(text) != std::string::npos) ++n;
    return n;
  }
  std::string Password(const char* user) { return dc_.user(user)->password; }

  harness::TestDc dc_;
  harness::TempDir dir_;
};

}  // namespace pamtest

#endif
