// nameregister against the test DC's own DNS server, which accepts only
// secure (GSS-TSIG) updates: the unsigned update is refused, the tool
// negotiates a context with TKEY and signs. Each case uses names and
// addresses of its own below example.test and the reverse zone
// 78.0.127.in-addr.arpa, which the first case to run makes.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kReverseZone[] = "78.0.127.in-addr.arpa";
const char kLog[] = "/var/ostrel/nameregister.log";

class NameregisterDc : public ::testing::Test {
 protected:
  void SetUp() override { TEST_DC_OR_SKIP(dc_); }

  // Runs `body` in a namespace with the DC's client files, private
  // settings (the log in kLog) and private /tmp and /run.
  void InNamespace(const std::function<void()>& body, const std::string& extraConf = "") {
    harness::Isolated iso;
    iso.tmpfs("/run").tmpfs("/tmp").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
    dc_.isolate(iso);
    iso.passable(OSTREL_BINARY_DIR);
    iso.file("/etc/ostrel/ostrel.conf", std::string("logger.destination: ") + kLog + "\nlog: DEBUG\n" + extraConf);
    ASSERT_TRUE(iso.run([&] {
      dc_.exportEnv();
      MakeReverseZone();
      body();
    }));
  }

  void MakeReverseZone() {
    Result r = RunProgram("/usr/bin/samba-tool",
                          {"dns", "zonecreate", "127.0.0.1", kReverseZone, "-U",
                           "Administrator%" + dc_.adminPassword()});
    ASSERT_TRUE(r.status == 0 || r.err.find("ALREADY_EXISTS") != std::string::npos) << r.out << r.err;
  }

  std::vector<std::string> Admin() const { return {"-u", "Administrator", "-p", dc_.adminPassword()}; }

  Result Nr(const std::vector<std::string>& args, bool admin = true) {
    std::vector<std::string> all = admin ? Admin() : std::vector<std::string>{};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(NAMEREGISTER, all);
  }

  // What `host` answers from the DC's DNS: "" when the name is unknown.
  static std::string Host(const std::string& name) {
    Result r = RunProgram("/usr/bin/host", {name, "127.0.0.1"});
    const std::string out = r.out;
    for (const std::string key : {" has address ", " domain name pointer "}) {
      size_t at = out.find(key);
      if (at == std::string::npos) continue;
      at += key.size();
      std::string v = out.substr(at, out.find('\n', at) - at);
      if (!v.empty() && v.back() == '.') v.pop_back();
      return v;
    }
    return "";
  }

  static std::string Log() { return harness::ReadFile(kLog); }

  harness::TestDc dc_;
};

TEST_F(NameregisterDc, SecureUpdateListAddReplaceAndDelete) {
  InNamespace([&] {
    const std::string name = "nr1.example.test";
    Result r = Nr({"-U", "-n", name, "-i", "127.0.78.5", "-s", "127.0.0.1", "-V"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The password never shows.
    EXPECT_EQ(r.err.find(dc_.adminPassword()), std::string::npos);
    const std::string log = Log();
    const size_t refused = log.find("Request is refused. Try secure transaction");
    const size_t authenticated = log.find("Authenticated with DNS server");
    ASSERT_NE(refused, std::string::npos) << log;
    ASSERT_NE(authenticated, std::string::npos) << log;
    EXPECT_LT(refused, authenticated);
    EXPECT_EQ(Host(name), "127.0.78.5");
    EXPECT_EQ(Host("127.0.78.5"), name);

    r = Nr({"-L", "-n", name, "-i", "127.0.78.5", "-s", "127.0.0.1"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "=====Host and Alias Record(s)=====\n"
              "Name:  nr1.example.test\nType:  Host (A)\nClass: IN\nTTL:   1200\nAddr:  127.0.78.5\n\n"
              "=====PTR Record(s)=====\n"
              "Addr:  127.0.78.5\nType:  PTR\nClass: IN\nTTL:   1200\nCName: nr1.example.test\n\n");

    r = Nr({"-A", "-n", name, "-i", "127.0.78.5", "-s", "127.0.0.1"});
    EXPECT_EQ(r.status, 7);
    EXPECT_NE(r.err.find("Host or PTR record already exists"), std::string::npos) << r.err;

    r = Nr({"-U", "-n", name, "-i", "127.0.78.6", "-s", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Host(name), "127.0.78.6");
    EXPECT_EQ(Host("127.0.78.6"), name);
    EXPECT_EQ(Host("127.0.78.5"), "");

    r = Nr({"-D", "-n", name, "-i", "127.0.78.6", "-s", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Host(name), "");
    EXPECT_EQ(Host("127.0.78.6"), "");
  });
}

TEST_F(NameregisterDc, WithoutCredentialsTheRefusalLeavesTheRecords) {
  InNamespace([&] {
    const std::string name = "nr2.example.test";
    ASSERT_EQ(Nr({"-U", "-n", name, "-i", "127.0.78.21", "-s", "127.0.0.1"}).status, 0);
    Result r = Nr({"-N", "-U", "-n", name, "-i", "127.0.78.22", "-s", "127.0.0.1"}, false);
    // Refused is a failure, whatever the lines before it.
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_NE(r.err.find("No credentials supplied"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Refused"), std::string::npos) << r.err;
    EXPECT_NE(Log().find("The DNS server requires secure updates."), std::string::npos);
    EXPECT_EQ(Host(name), "127.0.78.21");
    EXPECT_EQ(Host("127.0.78.21"), name);
    EXPECT_EQ(Host("127.0.78.22"), "");
    ASSERT_EQ(Nr({"-D", "-n", name, "-s", "127.0.0.1"}).status, 0);
  });
}

TEST_F(NameregisterDc, MachineCredentialsRegisterTheMachine) {
  InNamespace([&] {
    const std::string keytab = "/var/ostrel/nrhost.keytab";
    ASSERT_TRUE(dc_.writeComputerKeytab("nrhost", keytab));
    setenv("KRB5_KTNAME", ("FILE:" + keytab).c_str(), 1);
    const std::string name = "nrhost.example.test";
    Result r = RunProgram(NAMEREGISTER, {"-U", "-m", "-n", name, "-i", "127.0.78.31", "-s", "127.0.0.1"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Host(name), "127.0.78.31");
    EXPECT_EQ(Host("127.0.78.31"), name);
    EXPECT_NE(Log().find("Authenticated with DNS server"), std::string::npos);
    ASSERT_EQ(RunProgram(NAMEREGISTER, {"-D", "-m", "-n", name, "-s", "127.0.0.1"}).status, 0);
    EXPECT_EQ(Host(name), "");
  });
}

TEST_F(NameregisterDc, ListsARecordThatNsupdateWrote) {
  InNamespace([&] {
    const std::string name = "nr3.example.test";
    const std::string cache = "FILE:/tmp/admin.ccache";
    setenv("KRB5CCNAME", cache.c_str(), 1);
    Result k = RunProgram("/usr/bin/kinit", {"Administrator@" + dc_.realm()}, dc_.adminPassword() + "\n");
    ASSERT_EQ(k.status, 0) << k.err;
    // nsupdate may call the answer's signature bad: the record is what counts.
    RunProgram("/usr/bin/nsupdate", {"-g"},
               "server 127.0.0.1\nzone example.test\nupdate add " + name + " 600 A 127.0.78.41\nsend\n");
    ASSERT_EQ(Host(name), "127.0.78.41");
    Result r = Nr({"-L", "-n", name, "-s", "127.0.0.1"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "=====Host and Alias Record(s)=====\nName:  " + name +
                         "\nType:  Host (A)\nClass: IN\nTTL:   600\nAddr:  127.0.78.41\n\n");
    ASSERT_EQ(Nr({"-D", "-n", name, "-s", "127.0.0.1"}).status, 0);
    EXPECT_EQ(Host(name), "");
  });
}

// A refused ticket ends the run with the row's line and status, before any
// record is written.
TEST_F(NameregisterDc, RefusedTicketsEndWithTheirOwnStatus) {
  InNamespace([&] {
    struct Case {
      std::string user, password;
      int status;
      std::string line;
    } cases[] = {
        {"alice", "Wrong-Pw.0000", 19, "Error: Invalid password"},
        {"nosuchuser", "Any-Pw.1234", 19, "Error: Invalid user"},
        {"dora", dc_.user("dora")->password, 20, "Error: User account has been disabled"},
        {"mike", dc_.user("mike")->password, 24, "Error: Your password has expired."},
    };
    int n = 50;
    for (const Case& c : cases) {
      const std::string name = "nrk" + std::to_string(n) + ".example.test";
      const std::string address = "127.0.78." + std::to_string(n++);
      Result r = RunProgram(NAMEREGISTER, {"-u", c.user, "-p", c.password, "-U", "-n", name, "-i", address, "-s",
                                           "127.0.0.1"});
      EXPECT_EQ(r.status, c.status) << c.user << ": " << r.err;
      EXPECT_NE(r.err.find(c.line + "\n"), std::string::npos) << c.user << ": " << r.err;
      EXPECT_EQ(r.err.find(c.password), std::string::npos) << c.user;
      EXPECT_EQ(Host(name), "") << c.user;
    }
  });
}

}  // namespace
