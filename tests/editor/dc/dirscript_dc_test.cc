// dirscript against the test domain controller: bindings made from the
// caller's credential cache and from a user's password, what they report,
// and the refusals of bind.
#include <stdlib.h>
#include <unistd.h>

#include <krb5/krb5.h>

#include <string>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tools/audit/tool_run.h"
#include "tests/platform/libulmo/admin_credentials.h"

namespace {

class DirscriptDc : public ::testing::Test {
 protected:
  void SetUp() override { TEST_DC_OR_SKIP(dc_); }

  // Runs `body` in a namespace with the DC's client files and scratch
  // /tmp, /root and /etc/ostrel (an unjoined host).
  void InNamespace(const std::function<void()>& body) {
    ISOLATED_OR_SKIP();
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp").tmpfs("/root").tmpfs("/etc/ostrel").tmpfs("/var/ostrel");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      setenv("KRB5CCNAME", "FILE:/tmp/admin.cc", 1);
      body();
    }));
  }

  // kinit administrator, into KRB5CCNAME.
  void KinitAdministrator() {
    torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
  }

  tooltest::Result Script(const std::string& text) {
    tooltest::WriteText("/tmp/t.tcl", text);
    return tooltest::Run({DIRSCRIPT, "/tmp/t.tcl"});
  }

  harness::TestDc dc_;
};

TEST_F(DirscriptDc, BindFromCallersCacheAndInfo) {
  InNamespace([&] {
    KinitAdministrator();
    auto r = Script(
        "bind example.test\n"
        "puts [get_bind_info example.test forest]\n"
        "puts [gbi EXAMPLE.Test server]\n"
        "puts [string match S-1-5-21-* [get_bind_info example.test sid]]\n"
        "puts [string is integer -strict [get_bind_info example.test domain_level]]\n"
        "puts [expr {[get_bind_info example.test forest_level] >= 0}]\n"
        "catch {get_bind_info example.test x} m; puts $m\n"
        "catch {get_bind_info other.test forest} m; puts $m\n"
        "push\nbind example.test\npop\n"
        "bind dc1.example.test@example.test\n"
        "puts [get_bind_info example.test forest]\n"
        "puts [catch {bind nosuch.example.test@example.test}]\n"
        "get_bind_info x\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "example.test\ndc1.example.test\n1\n1\n1\nUknown binding field\n"
              "No binding for domain other.test\nexample.test\n1\n")
        << r.err;
    EXPECT_EQ(r.err.rfind("error during execution: wrong # args: should be <domain> "
                          "forest|server|sid|domain_level|forest_level\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find("while executing"), std::string::npos) << r.err;
  });
}

TEST_F(DirscriptDc, FileCacheHoldsWhatWasRead) {
  InNamespace([&] {
    KinitAdministrator();
    tooltest::WriteText("/tmp/hostname", "host\n");
    auto r = Script(
        "cache -file /tmp/c.db on\n"
        "bind example.test\n"
        "puts [get_bind_info example.test sid]\n"
        "catch {cache -file /tmp/hostname on} m; puts $m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(tooltest::ReadText("/tmp/hostname"), "host\n");
    auto count = tooltest::Run({"/usr/bin/sqlite3", "/tmp/c.db", "select count(*) from object;"});
    EXPECT_EQ(count.status, 0) << count.err;
    EXPECT_GE(std::stoi(count.out.empty() ? "0" : count.out), 2) << count.out;
    // Another run refuses the existing cache file unless asked to keep it.
    r = Script("cache -file /tmp/c.db on\n");
    EXPECT_EQ(r.status, 1);
    r = Script("cache -file /tmp/c.db -keep on\nputs ok\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The refused file of the other run is not touched.
    r = Script("cache -file /tmp/hostname on\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tooltest::ReadText("/tmp/hostname"), "host\n");
  });
}

// The objectSid of `account` as ldbsearch reads it over LDAP.
// An attribute of an account as Samba's own client shows it.
std::string LdbValue(const std::string& host, const std::string& account, const std::string& attribute) {
  auto r = tooltest::Run({"/usr/bin/ldbsearch", "-H", "ldap://" + host, "--use-kerberos=required",
                          "(sAMAccountName=" + account + ")", attribute});
  const std::string key = attribute + ": ";
  size_t at = r.out.find(key);
  if (at == std::string::npos) return "ldbsearch: " + r.out + r.err;
  return r.out.substr(at + key.size(), r.out.find('\n', at) - at - key.size());
}

std::string LdbSid(const std::string& host, const std::string& account) {
  return LdbValue(host, account, "objectSid");
}

TEST_F(DirscriptDc, NamesSidsAndDns) {
  InNamespace([&] {
    KinitAdministrator();
    std::string aliceSid = LdbSid(dc_.host(), "alice");
    ASSERT_EQ(aliceSid.rfind("S-1-5-21-", 0), 0u) << aliceSid;
    auto r = Script(
        "bind example.test\n"
        "puts [principal_to_sid alice@example.test]\n"
        "puts [pts ALICE@EXAMPLE.TEST]\n"
        "set dn [principal_to_dn alice@example.test]\n"
        "puts $dn\n"
        "puts [dn_to_principal $dn]\n"
        "puts [dn_to_principal -upn $dn]\n"
        "puts [principal_from_sid [principal_to_sid admins@example.test]]\n"
        "puts [dntp [ptd testhost$@example.test]]\n"
        "catch {dn_to_principal CN=Users,DC=example,DC=test} m; puts $m\n"
        "catch {principal_to_dn nobody@example.test} m; puts $m\n"
        "catch {principal_to_dn alice} m; puts $m\n"
        // Filter characters in a name are matched as they stand.
        "catch {principal_to_dn {*@example.test}} m; puts $m\n"
        "catch {principal_to_dn {al*)(cn=*@example.test}} m; puts $m\n"
        "puts [domain_from_dn CN=A,DC=Example,DC=Test]\n"
        "puts [dn_from_domain Example.Test]\n"
        "puts [forest_from_domain example.test]\n"
        "catch {forest_from_domain} m; puts $m\n"
        "puts [get_schema_guid User]\n"
        // The name is an RDN value: it cannot reach another schema entry.
        "puts [catch {get_schema_guid {x,cn=User}}]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, aliceSid + "\n" + aliceSid + "\nCN=alice,CN=Users," + dc_.baseDn() +
                         "\nalice@example.test\nalice@example.test\nadmins@example.test\n"
                         "testhost$@example.test\n"
                         "DN must represent a user, group or computer\n"
                         "Principal not found: nobody@example.test\n"
                         "Principal not found: alice\n"
                         "Principal not found: *@example.test\n"
                         "Principal not found: al*)(cn=*@example.test\n"
                         "example.test\ndc=example,dc=test\nexample.test\n"
                         "wrong # args: should be [-nocache] <domain>\n"
                         "bf967aba-0de6-11d0-a285-00aa003049e2\n1\n")
        << r.err;
  });
}

// principal_to_id: the uid generated from the principal's SID, as sid_to_uid
// gives it, or with -apple the low 31 bits of its GUID's first group.
TEST_F(DirscriptDc, PrincipalToId) {
  InNamespace([&] {
    KinitAdministrator();
    const std::string sid = LdbSid(dc_.host(), "alice");
    const std::string guid = LdbValue(dc_.host(), "alice", "objectGUID");
    ASSERT_EQ(36u, guid.size()) << guid;
    const unsigned long apple = std::stoul(guid.substr(0, 8), nullptr, 16) & 0x7fffffffUL;
    auto r = Script(
        "bind example.test\n"
        "puts [principal_to_id alice@example.test]\n"
        "puts [sid_to_uid " + sid + "]\n"
        "puts [pti -apple alice@example.test]\n"
        "catch {principal_to_id} m; puts $m\n"
        "catch {principal_to_id a@example.test b@example.test} m; puts $m\n"
        "catch {principal_to_id -bogus alice@example.test} m; puts $m\n"
        "catch {principal_to_id nobody@example.test} m; puts $m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::string> lines;
    for (size_t from = 0, nl; (nl = r.out.find('\n', from)) != std::string::npos; from = nl + 1)
      lines.push_back(r.out.substr(from, nl - from));
    ASSERT_EQ(7u, lines.size()) << r.out;
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_NE("", lines[0]);
    EXPECT_EQ(std::to_string(apple), lines[2]);
    EXPECT_EQ("wrong # args: should be [-apple] <upn>", lines[3]);
    EXPECT_EQ("wrong # args: should be [-apple] <upn>", lines[4]);
    EXPECT_EQ(0u, lines[5].find("wrong # args")) << lines[5];
    EXPECT_EQ("Principal not found: nobody@example.test", lines[6]);
  });
}

TEST_F(DirscriptDc, GroupMembers) {
  InNamespace([&] {
    KinitAdministrator();
    std::string want;
    for (int i = 1; i <= 150; ++i) {
      char name[32];
      snprintf(name, sizeof name, "member%03d@example.test ", i);
      want += name;
    }
    want.pop_back();
    auto r = Script(
        "bind example.test\n"
        "puts [get_group_members bigteam@example.test]\n"
        "puts [ggm unixusers@EXAMPLE.test]\n"
        "puts [get_group_members -ad admins@example.test]\n"
        "puts [get_group_members -upn admins@example.test]\n"
        "catch {get_group_members -ad -upn admins@example.test} m; puts $m\n"
        "catch {get_group_members alice@example.test} m; puts $m\n"
        "catch {get_group_members} m; puts $m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want + "\n"
                     "alice@example.test bob@example.test dora@example.test eve@example.test mike@example.test\n"
                     "CN=alice,CN=Users," + dc_.baseDn() + "\n"
                     "alice@example.test\n"
                     "-ad cannot be used with -upn since -ad returns a list of DN\n"
                     "alice@example.test is not a group\n"
                     "wrong # args: should be [-ad|-upn] <group upn>\n")
        << r.err;
  });
}

// samba-tool against the DC as the administrator (KRB5CCNAME).
tooltest::Result SambaTool(const std::string& host, std::vector<std::string> args) {
  std::vector<std::string> argv{"/usr/bin/samba-tool"};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-H", "ldap://" + host, "--use-kerberos=required"});
  return tooltest::Run(argv);
}

TEST_F(DirscriptDc, SetUserPasswordAndDeleteSubTree) {
  InNamespace([&] {
    KinitAdministrator();
    std::string user = "edtmp" + std::to_string(getpid());
    std::string ou = "OU=edtree" + std::to_string(getpid()) + "," + dc_.baseDn();
    ASSERT_EQ(SambaTool(dc_.host(), {"user", "create", user, "Old-Pw.1357"}).status, 0);
    ASSERT_EQ(SambaTool(dc_.host(), {"ou", "create", ou}).status, 0);
    ASSERT_EQ(SambaTool(dc_.host(), {"ou", "create", "OU=inner," + ou}).status, 0);
    ASSERT_EQ(SambaTool(dc_.host(), {"user", "create", user + "x", "Old-Pw.1357", "--userou=OU=inner," +
                                         ou.substr(0, ou.size() - dc_.baseDn().size() - 1)})
                  .status,
              0);
    auto r = Script("bind example.test\n"
                    "set_user_password " + user + "@example.test New-Pw.4321\n"
                    "catch {sup " + user + " x} m; puts $m\n"
                    "catch {sup nobody@example.test New-Pw.4321} m; puts $m\n"
                    "delete_sub_tree " + ou + "\n"
                    "catch {delete_sub_tree} m; puts $m\n"
                    "catch {delete_sub_tree a b} m; puts $m\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "User name must include domain\ncould not find nobody@example.test\n"
                     "wrong # args: should be <dn>\nwrong # args: should be <dn>\n")
        << r.err;
    // The new password gets a ticket; the old one no longer does.
    KerberosContext ctx;
    KerberosCredentials creds(ctx.get());
    Shredder fresh("New-Pw.4321");
    EXPECT_NO_THROW(torvic::GetPasswordCredentials(ctx.get(), user + "@" + dc_.realm(), fresh.view(), "", &creds));
    KerberosCredentials stale(ctx.get());
    Shredder old("Old-Pw.1357");
    EXPECT_ANY_THROW(torvic::GetPasswordCredentials(ctx.get(), user + "@" + dc_.realm(), old.view(), "", &stale));
    // Nothing of the tree is left.
    auto left = tooltest::Run({"/usr/bin/ldbsearch", "-H", "ldap://" + dc_.host(), "--use-kerberos=required", "-b",
                               dc_.baseDn(), "(|(ou=edtree" + std::to_string(getpid()) + ")(ou=inner)(cn=" + user +
                               "x))", "dn"});
    EXPECT_EQ(left.out.find("dn: "), std::string::npos) << left.out;
    EXPECT_NE(left.out.find("# 0 entries"), std::string::npos) << left.out << left.err;
    SambaTool(dc_.host(), {"user", "delete", user});
  });
}

TEST_F(DirscriptDc, BindWithUserAndPassword) {
  InNamespace([&] {
    // No cache of the caller's: the user's password makes one in memory.
    auto r = Script("bind example.test alice " + dc_.user("alice")->password +
                    "\nputs [get_bind_info example.test forest]\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "example.test\n");
    r = Script("bind example.test alice Wrong-Pw.1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error during execution: "), std::string::npos) << r.err;
  });
}

struct Refusal {
  const char* script;
  const char* message;
};

TEST_F(DirscriptDc, BindRefusals) {
  InNamespace([&] {
    const Refusal cases[] = {
        {"bind example.test\n", "No credentials found, need user and password"},
        {"bind -machine example.test\n", "-machine requires that the machine be joined"},
        {"bind\n", "wrong # args: should be [-gc] [-write] [-machine] <[server@]domain> [<user> [<password>]]"},
        {"bind -x example.test\n", "wrong # args: should be [-gc] [-write] [-machine] <[server@]domain> [<user> [<password>]]"},
    };
    for (const Refusal& c : cases) {
      auto r = Script(c.script);
      EXPECT_EQ(r.status, 1) << c.script;
      EXPECT_EQ(r.err.rfind(std::string("error during execution: ") + c.message + "\n", 0), 0u)
          << c.script << r.err;
    }
    // A password prompt without a terminal fails at once, never waits.
    auto r = Script("bind example.test alice\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("error during execution: "), std::string::npos) << r.err;
  });
}

}  // namespace
