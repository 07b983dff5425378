// The daemon's Kerberos and command-line requests through its socket
// server, against the test domain controller: canonical service
// principals, password checks, and password changes and sets that kinit
// then confirms.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"
#include "tests/platform/libmirx/test_kdc.h"

namespace {

using namespace pamtest;  // NOLINT: the PAM tests' requests and types

Mirx2Items Text(const std::string& s) { return {I::String(s)}; }

class Krb5CliRequestsDc : public PamDc {
 protected:
  bool Kinit(const char* user, const std::string& password) {
    std::string out;
    return torvictest::RunTool({"kinit", "-c", "FILE:/var/ostrel/kinit.cc",
                                std::string(user) + "@" + dc_.realm()},
                               password + "\n", &out) == 0;
  }
};

TEST_F(Krb5CliRequestsDc, CanonicalServicePrincipal) {
  Serve("", [&](RelayProcess&) {
    struct Case {
      const char* host;
      const char* service;
      Mirx2Items reply;
    } cases[] = {
        {"DC1.EXAMPLE.TEST", "ldap", Text("ldap/dc1.example.test@EXAMPLE.TEST")},
        {"dc1.example.test", "host", Text("host/dc1.example.test@EXAMPLE.TEST")},
        {"nosuchhost.example.test", "ldap", {I::String(std::nullopt)}},
        {"", "ldap", {I::String(std::nullopt)}},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.reply, Reply(200, {I::String(std::string(c.host)),
                                     I::String(std::string(c.service))}))
          << c.host << " " << c.service;
    }
    EXPECT_EQ(Mirx2Outcome::kClosed, Ask(200, {I::String(std::string("dc1"))}).kind);
  });
}

TEST_F(Krb5CliRequestsDc, PasswordCheckAndChange) {
  Serve("", [&](RelayProcess&) {
    const std::string old = Password("clichg"), next = "Cli-Changed.4812";
    auto check = [](const std::string& password, bool cache) {
      return Reply(1400, {I::String(std::string("clichg")), I::ProtectedBlob(password + '\0'),
                          I::Bool(cache)});
    };
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, check(old, false));
    // A wrong password: the result alone, which tells it (2).
    Mirx2Items wrong = check("Wrong-Pw.1", false);
    ASSERT_EQ(1u, wrong.size());
    EXPECT_EQ(2, wrong[0].number);
    auto change = [](const std::string& newPw, const std::string& oldPw) {
      return Reply(1403, {I::String(std::string("clichg")), I::ProtectedBlob(newPw + '\0'),
                          I::ProtectedBlob(oldPw + '\0'), I::Bool(false)});
    };
    // The new password comes first: swapped, the change fails with its code.
    Mirx2Items swapped = change(old, next);
    ASSERT_EQ(3u, swapped.size()) << swapped.size();
    EXPECT_EQ(9, swapped[0].number);
    EXPECT_FALSE(swapped[2].text.value_or("").empty());
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, change(next, old));
    EXPECT_TRUE(Kinit("clichg", next));
    EXPECT_FALSE(Kinit("clichg", old));
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, check(next, false));
    // Back, by an administrator.
    Mirx2Items set = Reply(1401, {I::String(std::string("clichg")), I::ProtectedBlob(old + '\0'),
                                  I::String(std::string("Administrator")),
                                  I::ProtectedBlob(dc_.adminPassword() + '\0')});
    EXPECT_EQ(Mirx2Items{I::Int32(0)}, set);
    EXPECT_TRUE(Kinit("clichg", old));
    EXPECT_EQ(0, LogCount(old));
    EXPECT_EQ(0, LogCountNow(next));
  });
}

TEST_F(Krb5CliRequestsDc, CheckWritesTheCacheWhenAsked) {
  Serve("krb5.ccache.file.name: FILE:/var/ostrel/krb5cc_%{uid}\n", [&](RelayProcess&) {
    const std::string password = Password("clipw");
    EXPECT_EQ(Mirx2Items{I::Int32(0)},
              Reply(1400, {I::String(std::string("clipw")), I::ProtectedBlob(password + '\0'),
                           I::Bool(false)}));
    EXPECT_NE(0, access("/var/ostrel/krb5cc_10091", F_OK));
    EXPECT_EQ(Mirx2Items{I::Int32(0)},
              Reply(1400, {I::String(std::string("clipw")), I::ProtectedBlob(password + '\0'),
                           I::Bool(true)}));
    struct stat st;
    ASSERT_EQ(0, lstat("/var/ostrel/krb5cc_10091", &st));
    EXPECT_EQ(10091u, st.st_uid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
  });
}

TEST_F(Krb5CliRequestsDc, SetWithThePeersCache) {
  Serve("", [&](RelayProcess&) {
    // A peer whose default cache holds no administrator's ticket.
    Mirx2Outcome nobody = AskAs(kNobody, 1402, {I::String(std::string("clipw")),
                                               I::ProtectedBlob(std::string("X-Pw.1") + '\0')});
    ASSERT_EQ(Mirx2Outcome::kReply, nobody.kind) << nobody;
    ASSERT_FALSE(nobody.items.empty());
    EXPECT_NE(0, nobody.items[0].number);
    EXPECT_TRUE(Kinit("clipw", Password("clipw")));
  });
}

}  // namespace
