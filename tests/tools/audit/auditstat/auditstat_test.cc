// auditstat run as a program in a private mount namespace (scratch
// "/var/pellum", "/etc/pellum", "/var/ostrel", "/usr/sbin"), against the
// audit daemon's stand-in with chosen answers, or with no daemon at all.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <functional>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/lib/ravlo/directory_table.h"
#include "tools/audit/auditstat/auditstat_fixture.h"
#include "tools/audit/tool_run.h"
#include "zolt/directory_guid.h"
#include "zolt/guid.h"
#include "harness/tempdir.h"

namespace {

using tooltest::Result;
using tooltest::Run;
using tooltest::Stub;
using auditstattest::Answers;
using auditstattest::Namespace;
using auditstattest::RunIn;

const std::string kAuditstat = AUDITSTAT;
constexpr int kNobody = 65534;

const char kUsage[] = "usage: auditstat [-h] [-v] [-x] [-d] [-u] [-C] [-t] [-c] [-q]\n";
const char kQueryHelpFirst[] = "Usage of option query:\n";

Result Auditstat(const std::vector<std::string>& args, int uid = -1) {
  return tooltest::RunTool(kAuditstat, args, uid);
}

// Lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(AuditstatCommandLine, VersionHelpAndRefusals) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    struct Case {
      std::vector<std::string> args;
      int uid;
      int status;
      std::string outStart;  // standard output begins with this
      std::string err;       // standard error contains this
    };
    const Case cases[] = {
        {{"-v"}, -1, 0, "auditstat (Pellum 3.7.0-172)\n", ""},
        {{"--version"}, -1, 0, "auditstat (Pellum 3.7.0-172)\n", ""},
        // Version options act as soon as they are parsed.
        {{"-d", "-v"}, -1, 0, "auditstat (Pellum 3.7.0-172)\n", ""},
        {{"-h"}, -1, 1, kUsage, ""},
        {{"-q", "help"}, -1, 1, kQueryHelpFirst, ""},
        {{"-q", "xyz"}, -1, 1, kQueryHelpFirst, ""},
        {{"-u"}, -1, 1, kUsage, "requires an argument"},
        {{"-Z"}, -1, 1, kUsage, "invalid option"},
        {{"-c", "extra"}, -1, 1, kUsage, "Invalid extra parameters.\n"},
        {{"-A", "bob"}, kNobody, 1, kUsage, "auditstat -A <user> must be run as root.\n"},
        {{"-u", "bob"}, kNobody, 1, kUsage, "auditstat -u <user> must be run as root.\n"},
        {{"-C"}, kNobody, 1, kUsage, "auditstat -C must be run as root.\n"},
        {{"-t"}, kNobody, 1, kUsage, "You must be root to run auditstat --support.\n"},
        // The root check comes after all options: the last action decides.
        {{"-A", "bob", "-c"}, kNobody, 0, "", ""},
        // Any user may read the status; this daemon is not running.
        {{"-q", "auditsvcd_status"}, kNobody, 2, "not_available\n", ""},
    };
    for (const Case& c : cases) {
      Result r = Auditstat(c.args, c.uid);
      std::string what = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
      EXPECT_EQ(r.status, c.status) << what;
      EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << what;
      if (c.outStart == "auditstat (Pellum 3.7.0-172)\n") {
        EXPECT_EQ(r.out, c.outStart) << what;
      }
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    }
  }));
}

TEST(AuditstatCommandLine, QueryHelpIsTheTable) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    Result r = Auditstat({"--query", "help"});
    EXPECT_EQ(r.status, 1);
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines[0], "Usage of option query:");
    EXPECT_EQ(lines[1], "");
    std::string border = "+" + std::string(34, '-') + "+" + std::string(67, '-') + "+";
    EXPECT_EQ(lines[2], border);
    EXPECT_EQ(lines[3], "|              [info]              |        Possible return values"
                        "                                     |");
    EXPECT_EQ(lines[4], border);
    for (size_t i = 2; i <= 16; ++i) EXPECT_EQ(lines[i].size(), 104u) << lines[i];
    EXPECT_EQ(lines[5], "| idlinkd_status                   | available, not_available, not supported"
                        "                           |");
    EXPECT_EQ(lines[14].substr(0, 36), "| parameter_value:<parameter_name> |");
    EXPECT_EQ(lines[16], border);
    EXPECT_EQ(lines[17], "");
    EXPECT_EQ(lines[18], "The above information will be output to stdout.");
    EXPECT_EQ(lines[19], "If any error occurs, error will be output to stderr.");
  }));
}

TEST(AuditstatCommandLine, KelvaronVersionFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    const std::string path = "/usr/share/ostrel/etc/pellum_kelvaron_version";
    const std::string head = "auditstat (Pellum 3.7.0-172)\n";
    const std::string unavailable = "Quorvane Brevantis Version <unavailable>\n";
    Result missing = Auditstat({"-x"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.out, head + unavailable);
    EXPECT_EQ(missing.err, "Error: Cannot open file " + path + ": No such file or directory\n");

    tooltest::WriteText(path, " \n\t");
    Result empty = Auditstat({"--kelvaron-version"});
    EXPECT_EQ(empty.status, 2);
    EXPECT_EQ(empty.out, head + unavailable);
    EXPECT_EQ(empty.err, "Error: Data in file " + path + " is incorrect.\n");

    tooltest::WriteText(path, "  Kelvaron 2015.1 \n");
    Result good = Auditstat({"--product-version"});
    EXPECT_EQ(good.status, 0);
    EXPECT_EQ(good.out, head + "Kelvaron 2015.1\n");
  }));
}

// -s answers from the tracked-command list alone: 9 with entries, 0 without.
TEST(AuditstatCommandLine, SymlinkCheck) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    Result none = Auditstat({"-s"});
    EXPECT_EQ(none.status, 0);
    EXPECT_EQ(none.out, "");
    tooltest::WriteText("/etc/pellum/audited.lst", "/opt/bin/hello\n");
    Result some = Auditstat({"--symlink"});
    EXPECT_EQ(some.status, 9);
    EXPECT_EQ(some.out, "");
    EXPECT_EQ(Auditstat({"-q", "command_audit"}).out, "/opt/bin/hello\n");
  }));
}

TEST(AuditstatDaemonDown, QueriesAndShortReport) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    struct Case {
      std::string query;
      std::string out;
      int status;
    };
    const Case cases[] = {
        {"auditsvcd_status", "not_available\n", 2},
        {"spool_size", "0\n", 0},
        {"spool_rate", "0\n", 0},
        {"collector", "not_available\n", 1},
        {"installation", "not_available\n", 1},
        {"installation_source", "not_available\n", 1},
        {"idlinkd_status", "not supported\n", 1},
        {"advanced_monitoring", "not supported\n", 4},
        {"command_audit", "", 0},
    };
    for (const Case& c : cases) {
      double start = tooltest::Now();
      Result r = Auditstat({"-q", c.query});
      EXPECT_EQ(r.out, c.out) << c.query;
      EXPECT_EQ(r.status, c.status) << c.query;
      // Within "mirx.connect.timeout" (5 s) plus one second.
      EXPECT_LT(tooltest::Now() - start, 6.0) << c.query;
    }
    Result nss = Auditstat({"-q", "nss_status"});
    EXPECT_EQ(nss.status, 254);
    EXPECT_EQ(nss.err, "Error: Query NSS status from auditsvcd failed\n");

    Result report = Auditstat({});
    EXPECT_EQ(report.status, 2);
    EXPECT_NE(report.err.find("Unable to collect information from Varmont daemon (auditsvcd). "
                              "Is it running?\n"), std::string::npos) << report.err;
    EXPECT_NE(report.err.find("Unable to provide NSS information because unable to connect to "
                              "Varmont daemon (auditsvcd).\n"), std::string::npos);
    EXPECT_NE(report.out.find("Getting offline database information: \n"), std::string::npos);
    EXPECT_NE(report.out.find("Varmont is not configured for per command auditing.\n"),
              std::string::npos);

    Result counts = Auditstat({"-C"});
    EXPECT_EQ(counts.status, 2);
    EXPECT_EQ(counts.err, "Error: Query auditsvcd action count failed\n");
  }));
}

TEST(AuditstatDaemonUp, ShortReport) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    Stub stub(Answers());
    Result r = Auditstat({});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected =
        "Pinging idlinkd:  idlinkd is not available\n"
        "Daemon status:     Online\n"
        "Current installation: 'Inst1' (configured locally)\n"
        "Current collector: col1.example.test:1234:host/col1\n"
        "Session offline store size:     3.50 MB\n"
        "Despool rate:                   12.34 KB/second\n"
        "Audit trail offline store size: 0.00 Bytes\n"
        "Getting offline database information: \n";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    EXPECT_NE(r.out.find("Varmont NSS module: Active\n"), std::string::npos);
    EXPECT_NE(r.out.find("User (root) audited status: Yes\n"), std::string::npos);

    // Collector link down: no despool rate; audit trail alone down: its line.
    stub.answer(Answers(", \"80\": [[\"bool\", false]]"));
    Result offline = Auditstat({});
    EXPECT_EQ(offline.status, 0);
    EXPECT_NE(offline.out.find("Daemon status:     Offline\n"
                               "(Both audit session and audit trail are not connected)\n"),
              std::string::npos) << offline.out;
    EXPECT_EQ(offline.out.find("Despool rate:"), std::string::npos);
    stub.answer(Answers(", \"160\": [[\"bool\", false]]"));
    Result trail = Auditstat({"-k"});
    EXPECT_NE(trail.out.find("Daemon status:     Online\n(Audit trail is not connected)\n"),
              std::string::npos) << trail.out;
    EXPECT_NE(trail.out.find("Session offline store size:     Skipped\n"), std::string::npos);
    EXPECT_NE(trail.out.find("Audit trail offline store size: Skipped\n"), std::string::npos);
    EXPECT_NE(trail.out.find("   Size on disk: Skipped\n"), std::string::npos);

    // A daemon query that fails ends the short form with 2.
    stub.answer(Answers(", \"91\": {\"close\": true}"));
    Result failed = Auditstat({});
    EXPECT_EQ(failed.status, 2);
    EXPECT_NE(failed.err.find("Error in querying daemon: "), std::string::npos) << failed.err;
  }));
}

TEST(AuditstatDaemonUp, Queries) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    Stub stub(Answers());
    struct Case {
      std::string extra;  // answers changed from Answers()
      std::string query;
      std::string out;
      int status;
    };
    const std::string status91 = ", \"91\": [[\"int32\", 9], [\"string\", \"\"], [\"string\", ";
    const Case cases[] = {
        {"", "auditsvcd_status", "online\n", 0},
        {", \"80\": [[\"bool\", false]]", "auditsvcd_status", "offline\n", 1},
        {"", "spool_size", "3145728\n", 6},
        {", \"100\": [[\"string\", \"0.00 Bytes\"]]", "spool_size", "0\n", 0},
        // 64-bit sizes: 5 GiB.
        {", \"100\": [[\"string\", \"5.00 GB\"]]", "spool_size", "5368709120\n", 9},
        {", \"100\": [[\"string\", \"1023.99 GB\"]]", "spool_size", "1098437885952\n", 12},
        {"", "spool_rate", "12288\n", 4},
        {"", "collector", "col1.example.test:1234:host/col1\n", 0},
        {status91 + "\"Inst1\"], [\"bool\", true], [\"string\", \"\"], [\"string\", \"\"]]", "collector",
         "not_available\n", 1},
        {"", "installation", "Inst1\n", 0},
        {"", "installation_source", "local\n", 0},
        {status91 + "\"Inst1\"], [\"bool\", true], [\"string\", \"\"], [\"string\", \"\"]]",
         "installation_source", "group_policy\n", 1},
        {status91 + "\"\"], [\"bool\", true], [\"string\", \"\"], [\"string\", \"\"]]",
         "installation_source", "not_available\n", 1},
        {"", "nss_status", "active\n", 0},
        {", \"600\": [[\"bool\", false]]", "nss_status", "inactive\n", 1},
    };
    for (const Case& c : cases) {
      stub.answer(Answers(c.extra));
      Result r = Auditstat({"-q", c.query});
      EXPECT_EQ(r.out, c.out) << c.query << c.extra;
      EXPECT_EQ(r.status, c.status) << c.query << c.extra;
    }
    // A reply that breaks off: the error and -2.
    stub.answer(Answers(", \"80\": [[\"string\", \"x\"]]"));
    Result broken = Auditstat({"-q", "auditsvcd_status"});
    EXPECT_EQ(broken.status, 254);
    EXPECT_EQ(broken.err.substr(0, 7), "Error: ") << broken.err;

    stub.answer(Answers());
    Result counts = Auditstat({"-C"});
    EXPECT_EQ(counts.status, 0);
    EXPECT_EQ(counts.out, "sessions : 3\nrecords : 17\n");

    struct Module {
      const char* hooked;
      int status;
    };
    for (const Module& m : {Module{"true", 9}, Module{"false", 0}}) {
      stub.answer(Answers(std::string(", \"600\": [[\"bool\", ") + m.hooked + "]]"));
      EXPECT_EQ(Auditstat({"-m"}).status, m.status) << m.hooked;
    }
  }));
}

TEST(AuditstatDaemonUp, ConnectTimeOut) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace("mirx.connect.timeout: 1\nmirx2.timeout: 1\n"), [] {
    Stub stub("{\"stall\": true}");
    double start = tooltest::Now();
    Result r = Auditstat({"-q", "auditsvcd_status"});
    EXPECT_LT(tooltest::Now() - start, 2.5);
    EXPECT_EQ(r.status, 253);
    EXPECT_EQ(r.err, "Error: Connection to auditsvcd timed out.\n");
    Result report = Auditstat({});
    EXPECT_EQ(report.status, 2);
    EXPECT_NE(report.err.find("Unable to collect information for Varmont daemon (auditsvcd); "
                              "connection timed out.\n"), std::string::npos) << report.err;
  }));
}

TEST(AuditstatParameters, FileValueDefaultOrUnknown) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace("mirx2.timeout: 45\nswrap.shell.name:\n"), [] {
    struct Case {
      std::string query;
      std::string out;
      int status;
    };
    const Case cases[] = {
        {"parameter_value:mirx2.timeout", "45\n", 0},
        // Keys of the file match in any case, the defaults only exactly.
        {"parameter_value:MIRX2.TIMEOUT", "45\n", 0},
        {"parameter_value:MIRX2.SPOOL.QUERY.TIMEOUT", "", 2},
        {"parameter_value:mirx2.spool.query.timeout", "60\n", 1},
        {"parameter_value:auditsvcd.gssapi.sign", "1\n", 1},
        {"parameter_value:swrap.allinvoked", "0\n", 1},
        {"parameter_value:swrap.user.skiplist", "\n", 1},
        // Set to an empty value: the default.
        {"parameter_value:swrap.shell.name", "sesswrap\n", 1},
        {"parameter_value:event.ignore.list", "1305 1306 1319 1321 1323\n", 1},
        {"parameter_value:no.such.key", "", 2},
        // Other text before the marker: the name after the first colon.
        {"aparameter_value:log", "INFO\n", 1},
        {"x:parameter_value:log", "", 2},
    };
    for (const Case& c : cases) {
      Result r = Auditstat({"-q", c.query});
      EXPECT_EQ(r.out, c.out) << c.query;
      EXPECT_EQ(r.status, c.status) << c.query;
    }
  }));
  EXPECT_TRUE(RunIn(Namespace(), [] {
    Result r = Auditstat({"-q", "parameter_value:mirx2.timeout"});
    EXPECT_EQ(r.out, "30\n");
    EXPECT_EQ(r.status, 1);
  }));
}

TEST(AuditstatUsers, AuditedStatusAndLevel) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace("nss.user.override.userlist: root,daemon\n"
                              "nss.user.override.auditlevel: audit_required\n"
                              "pj.apu.file.path: /etc/pellum/apu.lst\n"), [] {
    Stub stub(Answers());
    struct Case {
      int level;
      const char* status;
    };
    for (const Case& c : {Case{0, "Yes"}, Case{1, "No"}, Case{2, "Yes"}, Case{3, "Yes"}, Case{7, "Yes"}}) {
      stub.answer(Answers(", \"700\": [[\"int32\", " + std::to_string(c.level) + "]]"));
      Result r = Auditstat({"-u", "root"});
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.out, std::string("User (root) audited status: ") + c.status + "\n") << c.level;
    }
    // The hook inactive: not audited, without asking for the user.
    stub.answer(Answers(", \"600\": [[\"bool\", false]], \"700\": {\"close\": true}"));
    EXPECT_EQ(Auditstat({"-u", "root"}).out, "User (root) audited status: No\n");

    Result unknown = Auditstat({"-u", "no-such-user-x"});
    EXPECT_EQ(unknown.status, 0);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err, "Information of username (no-such-user-x) is not found.\n");

    // Always permitted (the list names root): 2 + 128.
    tooltest::WriteText("/etc/pellum/apu.lst", "root:x:0:0:root:/root:/bin/bash\n");
    Result level = Auditstat({"-A", "root"});
    EXPECT_EQ(level.out, "User (root) audit level: audit_required (with rescue rights)\n");
    EXPECT_EQ(level.status, 130);
    Result plain = Auditstat({"-A", "daemon"});
    EXPECT_EQ(plain.out, "User (daemon) audit level: audit_required\n");
    EXPECT_EQ(plain.status, 2);
  }));
}

TEST(AuditstatReports, ConfigurationAndSupport) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace("b.key: two\nA.key: one\n"), [] {
    Result r = Auditstat({"-c"});
    EXPECT_EQ(r.status, 0);
    // The file's keys and the join names that the settings reader adds, in
    // key order regardless of case.
    EXPECT_EQ(r.out, "A.key: one\nb.key: two\nDOMAIN: <unknown>\nJOINNAME: <unknown>\n"
                     "logger.destination: /var/pellum/tool.log\nSITE: <unknown>\nZONE: <unknown>\n");

    Result missing = Auditstat({"-t"});
    EXPECT_EQ(missing.status, 0);
    EXPECT_EQ(missing.out.substr(0, 34), "\nCollecting support information:\n\n");

    tooltest::WriteText("/usr/share/ostrel/bin/auditcollect", "#!/bin/sh\necho one\necho two\nexit 3\n",
                        0755);
    Result support = Auditstat({"--support"});
    EXPECT_EQ(support.status, 0);
    EXPECT_EQ(support.out, "\nCollecting support information:\n\n   one\n   two\n\n");

    // Our support-data program: what it gathered, and the archive.
    ASSERT_NO_THROW(harness::CopyFile(OSTREL_SOURCE_DIR "/tools/audit/auditstat/auditcollect",
                                      "/usr/share/ostrel/bin/auditcollect"));
    Result collected = Auditstat({"-t"});
    EXPECT_EQ(collected.status, 0);
    EXPECT_NE(collected.out.find("\n   copied /etc/pellum/pellum.conf\n"), std::string::npos) << collected.out;
    size_t at = collected.out.find("   Support data written to ");
    ASSERT_NE(at, std::string::npos) << collected.out;
    std::string archive = collected.out.substr(at + 27, collected.out.find('\n', at) - at - 27);
    EXPECT_EQ(system(("tar -tzf " + harness::ShellQuote(archive) + " | grep -q etc/pellum/pellum.conf").c_str()), 0) << archive;
  }));
  EXPECT_TRUE(RunIn(Namespace(), [] {
    unlink("/etc/pellum/pellum.conf");
    EXPECT_EQ(Auditstat({"-c"}).out, "No properties available.\n");
  }));
}

TEST(AuditstatDetailed, NotJoined) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(RunIn(Namespace(), [] {
    Stub stub(Answers());
    Result r = Auditstat({"-d"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string expected =
        "Establishing connection with auditsvcd: Success\n"
        "Pinging idlinkd:  idlinkd is not available\n"
        "Daemon status:     Online\n"
        "Current installation: 'Inst1' (configured locally)\n"
        "Current state: Running\n"
        "Current audit store: Store1\n"
        "Current collector: col1.example.test:1234:host/col1\n"
        "Session offline store size:     3.50 MB\n"
        "Despool rate:                   12.34 KB/second\n"
        "Audit trail offline store size: 0.00 Bytes\n"
        "Varmont version: Pellum 3.7.0-172\n"
        "Current time: ";
    EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
    EXPECT_NE(r.out.find("\nMachine IP address"), std::string::npos);
    EXPECT_EQ(r.out.find("Machine has joined"), std::string::npos);
    EXPECT_NE(r.out.find("Getting offline database information: \n   Size on disk: "), std::string::npos);

    // A daemon query that fails: the report goes on with the host facts and
    // ends at the threshold request on the closed session, status 0.
    stub.answer(Answers(", \"91\": {\"close\": true}"));
    Result failed = Auditstat({"-d"});
    EXPECT_EQ(failed.status, 0);
    EXPECT_NE(failed.out.find("Varmont version: Pellum 3.7.0-172\n"), std::string::npos);
    EXPECT_NE(failed.err.find("Error in querying daemon: "), std::string::npos);
    EXPECT_NE(failed.err.find("Error obtaining diagnostic information: Can't send an mirx2 message "
                              "yet, not connected\n"), std::string::npos) << failed.err;
  }));
}

// A joined host whose directory (the client API library's table build)
// holds one installation of two audit stores, one collector of each.
TEST(AuditstatDetailed, JoinedWithDirectory) {
  ISOLATED_OR_SKIP();
  const std::string store1 = quiltable::kStore;
  const std::string store2 = "0a1b2c3d-0000-1111-2222-333344446666";
  const std::string installation = "10000000-2000-3000-4000-500000000001";
  const std::string computers = ",CN=Computers,DC=example,DC=test";
  const std::string table =
      "Person\tinst1\t_dn=CN=Inst1,CN=Program Data,DC=example,DC=test\t_GUID=" +
      zolt::AdGuid(installation).GetGuid().toSwappedDN() +
      "\tkeywords=Version:Quorvane.Brisca.Installation.1\tkeywords=InstallationId:id-1"
      "\tkeywords=InstallationName:Inst1"
      "\tServiceBindingInformation=InstanceName:Store1,InstanceGuid:" + store1 +
      ",SiteName:Main,BindingType:1,BindingInfo:db1;db2"
      "\tServiceBindingInformation=InstanceName:Store2,InstanceGuid:" + store2 +
      ",SiteName:Other,SystemTypeAffinity:1,BindingType:1\n" +
      quiltable::Computer("collector1", "\tdNSHostName=127.0.0.1") +
      quiltable::Scp("scp1", "CN=collector1" + computers, store1, "1:auditcollector/collector1.example.test",
                     "\tKeywords=ProtocolVersion:3.0\tKeywords=SoftwareVersion:3.7\tKeywords=Site:Main");
  EXPECT_TRUE(RunIn(Namespace(), [&table, &installation] {
    Stub stub(Answers());
    auditstattest::JoinedHost(table, "host1");
    Result r = Auditstat({"--diag"});
    EXPECT_EQ(r.status, 0) << r.err;
    auto has = [&r](const std::string& text) {
      EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n---\n" << r.out;
    };
    has("Pinging idlinkd:  idlinkd is available\n");
    has("Machine has joined example.test\nMachine is in site 'Main@example.test'\n");
    has("Machine's audit store is 'Store1' because it services site 'Main'\n"
        "Installations:\n"
        "   Inst1\n"
        "      Active Directory Object: example.test/Program Data/Inst1\n"
        "      Object GUID: " + installation + "\n"
        "      Installation ID: id-1\n"
        "      Audit stores:\n"
        "         Store1\n"
        "            Site(s): \n"
        "               Main\n"
        "            Subnet(s): \n"
        "               None configured\n"
        "            Affinity: \n"
        "               Windows and UNIX\n"
        "            Trusted agents: \n"
        "               All\n"
        "            Trusted collectors: \n"
        "               All\n"
        "            Audit store active database: \n"
        "               db1\n"
        "               db2\n"
        "         Store2\n");
    has("            Affinity: \n               Windows\n");
    has("Machine's installation: 'Inst1' (configured locally)\n"
        "Collectors servicing audit store 'Store1':\n"
        "   127.0.0.1\n"
        "      Port:              1\n"
        "      SPN:               auditcollector/collector1.example.test\n"
        "      Protocol Version:  3.0\n"
        "      Software Version:  3.7\n"
        "      Site:              Main\n"
        "      Upgrade:           This collector needs upgrading to enable all Varmont features\n");
    has("Attempting to connect to collectors: \n   Host: 127.0.0.1 - Error: ");
  }));
}

}  // namespace
