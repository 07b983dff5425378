// Samba interoperation against stand-ins of Samba's programs under the
// product's Samba path: the new machine password reaches "net changesecretpw"
// on its standard input, never on its command line, and the command's exit
// status decides the outcome.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "daemons/idlinkd/samba_interop.h"
#include "harness/isolated.h"
#include "platform/libmirx/props.h"
#include "tests/daemons/idlinkd/background/sched_fakes.h"
#include "ulmo/torvic_exception.h"

namespace {

const char* const kBase = "/opt/quorvane/samba";

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Stand-ins: smbd reports its version, testparm the parameters, net records
// its arguments and its standard input and ends as /var/ostrel/net.mode says.
harness::Isolated& StandIns(harness::Isolated& iso, const std::string& conf,
                            const std::string& version = "4.17.12-Debian") {
  iso.systemDirs()
      .tmpfs("/opt")
      .file(torvic::OSTREL_CONF_PATH, schedtest::LogConf(conf))
      .file(std::string(kBase) + "/sbin/smbd", "#!/bin/sh\necho 'Version " + version + "'\n", 0755)
      .file(std::string(kBase) + "/bin/testparm",
            "#!/bin/sh\ncase \"$3\" in\n realm) echo EXAMPLE.TEST;;\n workgroup) echo EXAMPLE;;\n"
            " 'netbios name') echo TESTHOST;;\n 'private dir') echo /var/lib/samba/private;;\n"
            " *) echo;;\nesac\n",
            0755)
      .file(std::string(kBase) + "/bin/net",
            "#!/bin/sh\n"
            "if [ \"$1\" = ads ]; then exit 0; fi\n"
            "echo \"$@\" > /var/ostrel/net.args\n"
            "cat > /var/ostrel/net.stdin\n"
            "mode=$(cat /var/ostrel/net.mode 2>/dev/null)\n"
            "case \"$mode\" in\n exit3) exit 3;;\n signal) kill -9 $$;;\nesac\nexit 0\n",
            0755);
  return iso;
}

const char* const kNetConf = "samba.interop.uselibtdb: false\n";

TEST(SambaInterop, PasswordGoesToNetOnItsStandardInputOnly) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  EXPECT_TRUE(StandIns(iso, kNetConf).run([] {
    torvic::SambaInterop samba("example.test", "testhost", kBase);  // case does not matter
    ASSERT_EQ(torvic::SambaInterop::SJS_SHARED_ACCOUNT, samba.joinStatus());
    EXPECT_STREQ("Samba is joined to our AD domain and we share its MACHINE account",
                 samba.getJoinStatusString());
    EXPECT_EQ(2, samba.findSmbD(kBase));
    const char* pw = "N3w'pass word;$(touch /tmp/x)";
    samba.syncPassword(pw);
    EXPECT_EQ("changesecretpw -f -i\n", Slurp("/var/ostrel/net.args"));
    EXPECT_EQ(std::string(pw) + "\n", Slurp("/var/ostrel/net.stdin"));
    std::vector<std::string> log = schedtest::LogLines();
    EXPECT_EQ(1, schedtest::CountLines(log, "Samba Join Status = Samba is joined to our AD domain"));
    EXPECT_EQ(1, schedtest::CountLines(log, "SambaInterop::setPassword: Success"));
    EXPECT_EQ(0, schedtest::CountLines(log, "N3w'pass"));
  }));
}

TEST(SambaInterop, FailingNetCommandIsReported) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* mode;
    const char* message;
  } cases[] = {
      {"exit3", "SambaInterop::setPassword: command failed with exit code 3"},
      {"signal", "SambaInterop::setPassword: command terminated unexpectedly"},
  };
  for (const Case& c : cases) {
    harness::Isolated iso;
    StandIns(iso, kNetConf).file("/var/ostrel/net.mode", std::string(c.mode) + "\n");
    EXPECT_TRUE(iso.run([&c] {
      torvic::SambaInterop samba("EXAMPLE.TEST", "TESTHOST", kBase);
      try {
        samba.setPassword("pw");
        ADD_FAILURE() << "no failure for " << c.mode;
      } catch (const torvic::SystemException& e) {
        EXPECT_STREQ(c.message, e.what());
      }
    })) << c.mode;
  }
}

TEST(SambaInterop, JoinStatusTable) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* conf;
    const char* version;
    const char* domain;
    const char* host;
    int status;
  } cases[] = {
      {"idlinkd.samba.sync: false\n", "4.17.12", "example.test", "testhost", 0},
      {"", "2.2.8", "example.test", "testhost", 1},
      {"", "4.17.12", "other.test", "testhost", 3},
      {"", "4.17.12", "example.test", "otherhost", 4},
  };
  for (const Case& c : cases) {
    harness::Isolated iso;
    EXPECT_TRUE(StandIns(iso, c.conf, c.version).run([&c] {
      torvic::SambaInterop samba(c.domain, c.host, kBase);
      EXPECT_EQ(c.status, samba.joinStatus());
      samba.syncPassword("pw");  // writes only with status 5
      EXPECT_NE(0, access("/var/ostrel/net.args", F_OK));
      std::vector<std::string> log = schedtest::LogLines();
      if (c.status == 0) {
        EXPECT_EQ(1, schedtest::CountLines(log, "skipped password synchronization with samba."));
        EXPECT_EQ(0, schedtest::CountLines(log, "Samba Version ="));
      }
      if (c.status == 1) {
        EXPECT_EQ(1, schedtest::CountLines(log, "Skipping interoperability with old Samba version 2.2.8."));
      }
    })) << c.domain << " " << c.host << " " << c.version;
  }
}

}  // namespace

namespace {

// The secrets-library path (the default) is not available here: both ways
// through it fail as I/O errors, and the net command is not run instead.
TEST(SambaInterop, SecretsLibraryPathFailsOpenly) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  EXPECT_TRUE(StandIns(iso, "").run([] {
    torvic::SambaInterop samba("example.test", "testhost", kBase);
    ASSERT_EQ(torvic::SambaInterop::SJS_SHARED_ACCOUNT, samba.joinStatus());
    try {
      samba.syncPassword("pw");
      ADD_FAILURE() << "no failure";
    } catch (const torvic::IOException& e) {
      EXPECT_EQ(std::string("SambaInterop::setPassword failed: ") + strerror(ENOSYS), e.what());
    }
    try {
      samba.getPassword();
      ADD_FAILURE() << "no failure";
    } catch (const torvic::IOException& e) {
      EXPECT_EQ(0u, std::string(e.what()).find("SambaInterop::getPassword  failed: "));
    }
    EXPECT_NE(0, access("/var/ostrel/net.args", F_OK));
  }));
}

}  // namespace
