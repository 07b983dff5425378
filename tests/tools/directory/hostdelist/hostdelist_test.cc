// hostdelist's command line on a host that is not joined, each run in a
// namespace of its own (the product's directories on tmpfs): the answers to
// bad and contradictory options, the root check, and -R, which needs
// neither root nor a domain.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kConf[] =
    "krb5.conffile.name: /etc/ostrel/krb5.conf\n"
    "sntp.enabled: false\n";
const char kUsageFirst[] = "usage: hostdelist [options]\noptions:\n";
const char kUsageLast[] = "  -h, --help               print this help information and exit.\n";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool InHost(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").privateDevices().passable(OSTREL_BINARY_DIR);
  iso.file("/etc/ostrel/ostrel.conf", kConf);
  return iso.run(body);
}

TEST(Hostdelist, RefusalsOfTheCommandLine) {
  ISOLATED_OR_SKIP();
  struct Case {
    std::vector<std::string> args;
    int uid;
    int status;
    std::string err;  // held by standard error
    bool usage;       // the usage text on standard output
  } cases[] = {
      {{"-x"}, -1, 7, "", true},
      {{"-u"}, -1, 7, "", true},
      {{"--server"}, -1, 7, "", true},
      {{"-f", "-C"}, -1, 7,
       "options --force and --noconf or --nogp or --removecomputerzone or --removemachinescope can not be used "
       "together\n",
       true},
      {{"-f", "-G"}, -1, 7, "can not be used together", true},
      {{"--force", "--removecomputerzone"}, -1, 7, "can not be used together", true},
      {{"-O", "-f"}, -1, 7, "can not be used together", true},
      {{"-t", "-r"}, -1, 7, "options --reset and --remove can not be used together\n", true},
      {{"-I", "-u", "bob"}, -1, 7,
       "Error: option -I cannot be used when incomplete credential is provided with the -u option.\n", true},
      // -I alone is accepted: the next check is the join.
      {{"-I"}, -1, 10, "Machine is not joined to any domain.", false},
      {{}, -1, 10, "Machine is not joined to any domain.", false},
      {{"-f", "-C"}, 65534, 9, "may only be run by root.", false},
      {{"-s", "127.0.0.1"}, -1, 50, "Server '127.0.0.1' appears to be an IP address", false},
      {{"-Z", "10.1.2.3"}, -1, 50, "Server '10.1.2.3' appears to be an IP address", false},
  };
  EXPECT_TRUE(InHost([&] {
    for (const Case& c : cases) {
      std::string what;
      for (const std::string& a : c.args) what += a + " ";
      Result r = RunProgram(HOSTDELIST, c.args, "", c.uid);
      EXPECT_EQ(r.status, c.status) << what << r.out << r.err;
      EXPECT_NE(r.err.find(c.err), std::string::npos) << what << r.err;
      if (c.usage) {
        EXPECT_EQ(r.out.find(kUsageFirst), 0u) << what << r.out;
        EXPECT_NE(r.out.find(kUsageLast), std::string::npos) << what << r.out;
      } else {
        EXPECT_EQ(r.out.find("usage:"), std::string::npos) << what << r.out;
      }
    }
  }));
}

TEST(Hostdelist, VerboseDumpsTheOptionsBeforeTheChecks) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(InHost([&] {
    Result r = RunProgram(HOSTDELIST, {"-V", "-t", "-r", "-k", "-u", "bob", "-p", "pw"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(r.out.find("Options\n-------\nuser: bob\nserver: null\nzoneserver: null\nnoconf: no\nnogp: no\n"
                         "force: no\nremove: yes\nreset: yes\nremovekeytab: yes\nremovecomputerzone: no\n"
                         "removemachinescope: no\n"
                         "usage: hostdelist [options]\n"),
              0u)
        << r.out;
    EXPECT_EQ(r.err, "options --reset and --remove can not be used together\n");
  }));
}

TEST(Hostdelist, HelpAndVersionEndAtOnce) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(InHost([&] {
    struct Case {
      std::vector<std::string> args;
      std::string out;
    } cases[] = {
        {{"-v"}, "Ostrel 5.7.0-209\n"},
        {{"--version", "-x"}, "Ostrel 5.7.0-209\n"},
        // Options before -h are recorded, not acted on.
        {{"-t", "-r", "-h"}, ""},
        {{"--help"}, ""},
    };
    for (const Case& c : cases) {
      for (int uid : {-1, 65534}) {
        Result r = RunProgram(HOSTDELIST, c.args, "", uid);
        EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
        EXPECT_EQ(r.err, "");
        if (c.out.empty()) {
          EXPECT_EQ(r.out.find(kUsageFirst), 0u) << r.out;
          EXPECT_NE(r.out.find("  -t, --reset              using the machine credentials, reset\n"
                               "                           computer to pre-created/unjoined state.\n"),
                    std::string::npos)
              << r.out;
        } else {
          EXPECT_EQ(r.out, c.out);
        }
      }
    }
  }));
}

TEST(Hostdelist, RestoreNeedsNeitherRootNorADomain) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(InHost([&] {
    const char kRestoring[] = "Restoring all configuration files to pre Ostrel\n";
    const char kNotAll[] = "Not all configuration files were restored, investigate previous messages\n";
    std::ofstream("/etc/ostrel/krb5.conf") << "joined\n";
    std::ofstream("/etc/ostrel/krb5.conf.pre_qhn") << "before\n";
    // A plain user cannot put the file back: reported, still 0.
    Result r = RunProgram(HOSTDELIST, {"-R"}, "", 65534);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRestoring);
    EXPECT_EQ(r.err, kNotAll);
    EXPECT_EQ(ReadAll("/etc/ostrel/krb5.conf"), "joined\n");
    // -V before -R dumps no options; what follows -R is not read.
    r = RunProgram(HOSTDELIST, {"-V", "-R", "-x", "-f", "-C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRestoring);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadAll("/etc/ostrel/krb5.conf"), "before\n");
    EXPECT_NE(access("/etc/ostrel/krb5.conf.pre_qhn", F_OK), 0);
    // Nothing saved: nothing to do.
    r = RunProgram(HOSTDELIST, {"--restore"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kRestoring);
    EXPECT_EQ(r.err, "");
  }));
}

}  // namespace
