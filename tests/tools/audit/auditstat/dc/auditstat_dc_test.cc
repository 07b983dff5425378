// auditstat's detailed report on a joined host whose audit store has one
// collector: the Python test collector with collector1's keys on
// collector1's address, reached with the host's machine credentials through
// the test domain controller's KDC.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "dc/test_dc.h"
#include "tests/lib/ravlo/directory_table.h"
#include "tests/lib/ravlo/python_collector.h"
#include "tools/audit/auditstat/auditstat_fixture.h"
#include "zolt/directory_guid.h"
#include "harness/tempdir.h"

namespace {

const char kCache[] = "/var/pellum/machine.cc";
const char kSpn[] = "auditcollector/collector1.example.test";

// One installation, its audit store, and the collector at `address:port`.
std::string Directory(const std::string& address, int port) {
  const std::string installation = "10000000-2000-3000-4000-500000000001";
  return "Person\tinst1\t_dn=CN=Inst1,CN=Program Data,DC=example,DC=test\t_GUID=" +
         zolt::AdGuid(installation).GetGuid().toSwappedDN() +
         "\tkeywords=Version:Quorvane.Brisca.Installation.1\tkeywords=InstallationId:id-1"
         "\tkeywords=InstallationName:Inst1\tServiceBindingInformation=InstanceName:Store1,InstanceGuid:" +
         quiltable::kStore + ",SiteName:Main,BindingType:1,BindingInfo:db1\n" +
         quiltable::Computer("collector1", "\tdNSHostName=" + address) +
         quiltable::Scp("scp1", "CN=collector1,CN=Computers,DC=example,DC=test", quiltable::kStore,
                        std::to_string(port) + ":" + kSpn,
                        "\tKeywords=ProtocolVersion:3.1\tKeywords=SoftwareVersion:3.7\tKeywords=Site:Main");
}

TEST(AuditstatDc, TheDetailedReportConnectsToEachCollector) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::Isolated iso = auditstattest::Namespace(std::string("machine.creds=") + kCache + "\n");
  dc.isolate(iso);
  EXPECT_TRUE(auditstattest::RunIn(iso, [&dc] {
    dc.exportEnv();
    setenv("KRB5RCACHETYPE", "none", 1);
    setenv("KRB5CCNAME", "FILE:/nonexistent/default.cc", 1);
    std::string kinit = "kinit -k -t " + harness::ShellQuote(dc.keytab()) + " -c " + kCache + " " +
                        harness::ShellQuote(dc.machinePrincipal()) + " >/var/pellum/kinit.out 2>&1";
    ASSERT_EQ(system(kinit.c_str()), 0) << tooltest::ReadText("/var/pellum/kinit.out");
    tooltest::WriteText("/var/ostrel/kset.zone", "0123456789abcdef0123456789abcdef\n", 0600);
    pytest::PyCollector collector("/var/pellum/collector", "127.0.0.11", dc.runDir() + "/collector1.keytab");
    auditstattest::JoinedHost(Directory("127.0.0.11", collector.port()), "testhost.example.test");
    tooltest::Stub stub(auditstattest::Answers());
    tooltest::Result r = tooltest::RunTool(AUDITSTAT, {"-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Collectors servicing audit store 'Store1':\n   127.0.0.11\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Attempting to connect to collectors: \n   Host: 127.0.0.11 - Success\n"),
              std::string::npos)
        << r.out << r.err;
    // The collector saw the host's machine account.
    ASSERT_TRUE(collector.waitFor("close"));
    std::vector<pytest::Entry> auth = collector.entries("auth");
    ASSERT_EQ(auth.size(), 1u);
    EXPECT_EQ(pytest::Str(*auth[0], "principal"), dc.machinePrincipal());
  }));
}

}  // namespace
