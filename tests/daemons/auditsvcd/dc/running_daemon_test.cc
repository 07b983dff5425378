// The audit daemon program end to end: started as root on a host joined to
// the test domain controller, it finds the Python test collectors through
// the directory and delivers what fake wrappers send it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "daemons/auditsvcd/dc/running_daemon.h"

namespace {

using namespace auditsvcddc;
using pytest::Entry;
using pytest::Flag;
using pytest::Hex;
using pytest::Int;
using pytest::PyCollector;
using pytest::Sha256Hex;
using pytest::Str;

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class RunningDaemon : public RunningDaemonDc {};

TEST_F(RunningDaemon, ReportsItsCollectorAndDeliversASessionByteForByte) {
  InJoinedHost("", [&] {
    auto col = collector(1, "/var/pellum/collector");
    Auditsvcd daemon;
    Status s;
    ASSERT_TRUE(WaitForState(ravlo::AgentState::RUNNING, &s))
        << s.state << " " << s.detail;
    EXPECT_EQ(s.installation, "DefaultInstallation");
    EXPECT_EQ(s.store, "MainStore");
    EXPECT_EQ(s.collector, kTarget1);
    EXPECT_FALSE(s.fromGroupPolicy);

    RemoteWrapper w;
    ASSERT_TRUE(w.started());
    ASSERT_TRUE(w.data(1, 1000));
    ASSERT_TRUE(w.end());
    const std::string session = Text(w.guid());
    ASSERT_TRUE(Await([&] {
      for (const Entry& e : Records(*col))
        if (Int(*e, "type") == ravlo::EndTermSession && Flag(*e, "acked")) return true;
      return false;
    }));
    std::vector<Entry> records;
    for (const Entry& e : Records(*col))
      if (Str((*e)["fields"], "session") == session) records.push_back(e);
    // The start, the data in order, the window size, the end; each record
    // acknowledged with its own number.
    ASSERT_EQ(records.size(), 1003u);
    EXPECT_EQ(Int(*records[0], "type"), ravlo::StartTermSession);
    for (uint32_t n = 1; n <= 1000; ++n) {
      const Entry& e = records[n];
      ASSERT_EQ(Int(*e, "type"), ravlo::TermData) << n;
      EXPECT_EQ(Int(*e, "seq"), n);
      EXPECT_EQ(Str((*e)["fields"]["data"], "hex"), Hex(RemoteWrapper::Line(n))) << n;
      // Byte for byte the record the daemon made of it.
      ravlo::QVMRequestMessage m(ravlo::TermData, n);
      ravlo::TermDataRecord{w.guid(), timeval{1700000000, static_cast<suseconds_t>(n)}, 0,
                            RemoteWrapper::Line(n)}
          .writeTo(m);
      m.setAckRequired(true);
      EXPECT_EQ(Str(*e, "sha256"), Sha256Hex(m.serialize())) << n;
    }
    EXPECT_EQ(Int(*records[1001], "type"), ravlo::WinSize);
    EXPECT_EQ(Int((*records[1001])["fields"], "width"), 132);
    EXPECT_EQ(Int((*records[1001])["fields"], "height"), 43);
    EXPECT_EQ(Int(*records[1002], "type"), ravlo::EndTermSession);
    for (const Entry& e : records) EXPECT_TRUE(Flag(*e, "acked"));
    for (const Entry& e : col->entries("error")) ADD_FAILURE() << Str(*e, "text");
    // Once the end is acknowledged, the session's spool and continuation
    // file go.
    EXPECT_TRUE(Await([&] {
      return !Exists(auditortest::SpoolDir(w.guid()) + ".dbq") &&
             auditortest::Names("/var/pellum/session").empty();
    }));
    EXPECT_EQ(daemon.stop(), 0);
  });
}

}  // namespace
