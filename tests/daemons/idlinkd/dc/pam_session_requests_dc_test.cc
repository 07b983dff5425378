// The daemon's PAM session requests through its socket server, against the
// test domain controller: the session environment, home directories made
// from a skeleton in a private /home, the login and logout reports.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"

namespace {

using namespace pamtest;  // NOLINT: the PAM tests' requests and types

Mirx2Items User(const char* user) { return {I::String(std::string(user))}; }

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class PamSessionRequestsDc : public pamtest::PamDc {
 protected:
  // A skeleton at /etc/skel and an empty /home.
  void ServeHomes(const std::string& extra, const std::function<void()>& body) {
    std::string skel = dir_.sub("skel");
    ASSERT_EQ(0, mkdir(skel.c_str(), 0755));
    dir_.write("skel/.bashrc", "# bashrc\n", 0640);
    Serve(extra, [&](RelayProcess&) { body(); },
          [&](harness::Isolated& iso) {
            iso.tmpfs("/home");
            iso.bind("/etc/skel", skel);
          });
  }
};

TEST_F(PamSessionRequestsDc, SessionEnvironment) {
  Serve("kset.zonename: testzone\nkset.host: testhost.example.test\nkset.prew2k.host: TESTHOST\n"
        "kset.site: Default-First-Site-Name\nkset.domain: example.test\n", [&](RelayProcess&) {
    const char* names[] = {"QHN_JOINED_ZONE",   "QHN_LOCALHOST", "QHN_PREW2KHOST",
                           "QHN_JOINED_SITE",   "QHN_JOINED_DOMAIN", "QHN_JOINED_DC",
                           "USER_PRINCIPAL_NAME", "VN_SESSION_ID_AUTH"};
    std::set<std::string> sessions;
    auto env = [&](const char* user) {
      Mirx2Items reply = Reply(709, User(user));
      EXPECT_EQ(1u, reply.size());
      std::vector<std::string> values;
      if (reply.size() != 1 || reply[0].entries.size() != 16) {
        ADD_FAILURE() << "eight pairs expected for " << user;
        return values;
      }
      for (size_t i = 0; i < 8; ++i) {
        EXPECT_EQ(names[i], reply[0].entries[2 * i].value_or("")) << i;
        values.push_back(reply[0].entries[2 * i + 1].value_or(""));
      }
      sessions.insert(values[7]);
      return values;
    };
    std::vector<std::string> alice = env("alice");
    ASSERT_EQ(8u, alice.size());
    EXPECT_EQ("testzone", alice[0]);
    EXPECT_EQ("testhost.example.test", alice[1]);
    EXPECT_EQ("TESTHOST", alice[2]);
    EXPECT_EQ("Default-First-Site-Name", alice[3]);
    EXPECT_EQ("example.test", alice[4]);
    EXPECT_EQ("dc1.example.test", alice[5]);
    EXPECT_EQ("alice@EXAMPLE.TEST", alice[6]);
    EXPECT_EQ(36u, alice[7].size());
    EXPECT_EQ("", env("localjoe").at(6));
    EXPECT_EQ("", env("nosuchuser").at(6));
    EXPECT_EQ(1, LogCount("Problem retrieving user's UPN: No such unix user 'nosuchuser'"));
    // A new session id each time.
    EXPECT_EQ(3u, sessions.size());
    Mirx2Outcome nobody = AskAs(kNobody, 709, User("alice"));
    EXPECT_EQ(Mirx2Items{I::KeyValueSet({})}, nobody.items) << nobody;
  });
}

TEST_F(PamSessionRequestsDc, SessionEnvironmentWithoutAJoinedHost) {
  // The host's name is missing: it and the values read after it stay empty.
  Serve("kset.zonename: testzone\nkset.domain: example.test\n", [&](RelayProcess&) {
    Mirx2Items reply = Reply(709, User("alice"));
    ASSERT_EQ(1u, reply.size());
    ASSERT_EQ(16u, reply[0].entries.size());
    EXPECT_EQ("testzone", reply[0].entries[1].value_or(""));
    for (size_t i : {3, 5, 7, 9, 11}) EXPECT_EQ("", reply[0].entries[i].value_or("")) << i;
    EXPECT_EQ("alice@EXAMPLE.TEST", reply[0].entries[13].value_or(""));
    EXPECT_EQ(36u, reply[0].entries[15].value_or("").size());
    EXPECT_EQ(1, LogCount("Problem retrieving a value for setting an environment variable"));
  });
}

TEST_F(PamSessionRequestsDc, HomeDirectoryFromTheSkeleton) {
  ServeHomes("", [&] {
    const harness::DcAccount* alice = dc_.user("alice");
    EXPECT_EQ(Mirx2Items{I::Int32(1)}, Reply(710, User("alice")));
    struct stat st;
    ASSERT_EQ(0, lstat("/home/alice", &st));
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(alice->uid, st.st_uid);
    EXPECT_EQ(alice->gid, st.st_gid);
    ASSERT_EQ(0, lstat("/home/alice/.bashrc", &st));
    EXPECT_EQ(alice->uid, st.st_uid);
    EXPECT_EQ(0640u, st.st_mode & 07777);
    // An existing home is success and stays as it is.
    { std::ofstream("/home/alice/mine") << "x"; }
    EXPECT_EQ(Mirx2Items{I::Int32(1)}, Reply(710, User("alice")));
    EXPECT_TRUE(Exists("/home/alice/mine"));
    // A link at the path is not followed.
    ASSERT_EQ(0, mkdir("/var/ostrel/target", 0755));
    ASSERT_EQ(0, symlink("/var/ostrel/target", "/home/bob"));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(710, User("bob")));
    EXPECT_FALSE(Exists("/var/ostrel/target/.bashrc"));
    ASSERT_EQ(0, lstat("/var/ostrel/target", &st));
    EXPECT_EQ(0u, st.st_uid);
    // Another account, and users nobody has.
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, AskAs(kNobody, 710, User("dora")).items);
    EXPECT_FALSE(Exists("/home/dora"));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(710, User("nosuchuser")));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, Reply(710, User("localonly")));
    // The user's own request.
    Mirx2Outcome own =
        harness::AsUid(alice->uid, alice->gid, [] { return Ask(710, User("mike")); });
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, own.items) << own;
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(710, {}).kind);
  });
}

TEST_F(PamSessionRequestsDc, HomeDirectoryCreationSwitchedOff) {
  ServeHomes("pam.homedir.create: false\n", [&] {
    EXPECT_EQ(Mirx2Items{I::Int32(2)}, Reply(710, User("alice")));
    EXPECT_FALSE(Exists("/home/alice"));
    EXPECT_EQ(Mirx2Items{I::Int32(3)}, AskAs(kNobody, 710, User("alice")).items);
  });
}

TEST_F(PamSessionRequestsDc, LoginReports) {
  struct Case {
    const char* settings;
    const char* user;
    bool root;
    int32_t reply;
  } cases[] = {
      {"", "alice", true, 0},
      {"", "localjoe", true, 0},
      {"", "nosuchuser", true, 0},
      {"gp.user.ignore.errors: false\n", "nosuchuser", true, -1},
      {"gp.user.ignore.errors: false\n", "nosuchuser", false, 0},
  };
  for (const Case& c : cases) {
    Serve(c.settings, [&](RelayProcess&) {
      Mirx2Outcome out = c.root ? Ask(711, User(c.user)) : AskAs(kNobody, 711, User(c.user));
      EXPECT_EQ(Mirx2Items{I::Int32(c.reply)}, out.items) << out << " " << c.user;
      if (std::string(c.user) == "localjoe") {
        EXPECT_EQ(1, LogCount("User 'localjoe' is a mapped user"));
      }
      if (c.root && std::string(c.user) == "nosuchuser") {
        EXPECT_EQ(1, LogCount("Problem processing logged in user nosuchuser: No such unix user "
                              "'nosuchuser'"));
      }
    });
  }
}

TEST_F(PamSessionRequestsDc, LogoutCleansUpForTheUserOrRoot) {
  // The name service knows no local account: the logout reads the passwd
  // file itself.
  std::string nsswitch = dir_.write("nsswitch.conf", "passwd: db\ngroup: db\n");
  Serve("clean.sudo.cache: true\n", [&](RelayProcess&) {
    ASSERT_EQ(0, mkdir("/var/run/sudo", 0700));
    auto stamp = [](const char* user) {
      std::ofstream(std::string("/var/run/sudo/") + user) << "ts";
      return std::string("/var/run/sudo/") + user;
    };
    // 712 without its cache name, from root.
    std::string alice = stamp("alice");
    EXPECT_EQ(Mirx2Items{}, Reply(712, User("alice")));
    EXPECT_FALSE(Exists(alice));
    EXPECT_EQ(1, LogCount("No krb5cc name in env"));
    // Another account's logout is ignored.
    alice = stamp("alice");
    EXPECT_EQ(Mirx2Items{}, AskAs(kNobody, 712, User("alice")).items);
    EXPECT_TRUE(Exists(alice));
    EXPECT_EQ(1, LogCount("Ignoring user logout for user 'alice': uid 10001 is not allowed"));
    // The mapped local account logs itself out.
    std::string joe = stamp("localjoe");
    Mirx2Outcome own = harness::AsUid(2001, 2001, [] {
      return Ask(718, {I::String(std::string("localjoe")), I::String(std::string("sshd")),
                       I::String(std::string(""))});
    });
    EXPECT_EQ(Mirx2Items{}, own.items) << own;
    EXPECT_FALSE(Exists(joe));
    EXPECT_EQ(0, LogCount("logout of user localjoe refused"));
    // Unknown users, and a missing item of 718.
    EXPECT_EQ(Mirx2Items{}, Reply(712, User("nosuchuser")));
    EXPECT_EQ(1, LogCount("Ignoring user logout for user 'nosuchuser': No such unix user"));
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(718, User("alice")).kind);
  }, [&](harness::Isolated& iso) { iso.bind("/etc/nsswitch.conf", nsswitch); });
}

TEST_F(PamSessionRequestsDc, NetworkAndMachinePolicy) {
  Serve("", [&](RelayProcess&) {
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, Reply(714, {}));
    // No group policy processor in this server: its failure answers true.
    EXPECT_EQ(Mirx2Items{I::Bool(true)}, Reply(716, {}));
    EXPECT_EQ(1, LogCount("doPAMIsMachinePolicyReady: GP is not ready."));
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, AskAs(kNobody, 714, {}).items);
  });
}

}  // namespace
