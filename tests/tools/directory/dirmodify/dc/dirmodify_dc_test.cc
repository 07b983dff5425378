// dirmodify against the test DC in the classic zone "cl": a user created,
// changed and removed with its directory account, a group with its members,
// the refusals after the binding, and the clock set from the domain through
// the clock seam (the machine's clock never moves).
#include <strings.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tests/platform/libulmo/dc/host_clock.h"
#include "tests/tools/directory/common/program_run.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/dirmodify/dirmodify_run.h"
#include "ulmo/torvic_exception.h"

namespace {

using namespace daemonrun;
using programrun::Result;
using programrun::RunProgram;
using torvic::ADObject;

const char kZone[] = "CN=cl,CN=Program Data,DC=example,DC=test";
const char kUsers[] = "CN=Users,DC=example,DC=test";

std::string Capture(std::ostream& stream, const std::function<void()>& f) {
  std::ostringstream text;
  std::streambuf* old = stream.rdbuf(text.rdbuf());
  f();
  stream.rdbuf(old);
  return text.str();
}

// A stand-in for nscd that records each flush.
const char kNscd[] = "#!/bin/sh\necho \"$*\" >> /var/ostrel/nscd.calls\n";

// How many flushes the stand-in has seen.
int Flushes() {
  std::ifstream in("/var/ostrel/nscd.calls");
  std::string line;
  int n = 0;
  while (std::getline(in, line)) n += line == "-i passwd -i group";
  return n;
}

class DirmodifyDc : public DaemonFixture {
 protected:
  void InHost(const std::function<void()>& body) {
    InDaemonNamespace(ZoneConf(dc_), [&] {
      ASSERT_TRUE(std::ofstream("/var/run/nscd/nscd.pid") << getpid() << "\n");
      body();
    }, [](harness::Isolated& iso) {
      iso.passable(OSTREL_BINARY_DIR).file("/usr/sbin/nscd", kNscd, 0755).tmpfs("/var/run/nscd");
    });
  }

  // A binding of the test's own for reading what the program wrote.
  std::shared_ptr<ADBinding> Admin() {
    torvictest::StoreAdminCredentials(dc_, "FILE:/var/ostrel/test-admin.cc");
    auto b = std::make_shared<ADBinding>("example.test", "FILE:/var/ostrel/test-admin.cc", false, dc_.host());
    b->connect();
    return b;
  }

  // The administrator's options, then `args`.
  std::vector<std::string> As(const std::string& verb, const std::string& object,
                              const std::vector<std::string>& args) {
    std::vector<std::string> out{verb, object, "-Z", "cl", "-a", "Administrator", "-p", dc_.adminPassword()};
    out.insert(out.end(), args.begin(), args.end());
    return out;
  }
};

ADObject Fetch(ADBinding& b, const std::string& dn) {
  try {
    return b.fetch(dn, nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
    return ADObject();
  }
}

std::set<std::string> Words(ADBinding& b, const std::string& dn) {
  ADObject p = Fetch(b, dn);
  if (p.isNull() || !p.attributeExists("keywords", true)) return {};
  return std::set<std::string>(p["keywords"].begin(), p["keywords"].end());
}

TEST_F(DirmodifyDc, UserCreatedChangedAndRemoved) {
  InHost([&] {
    auto b = Admin();
    const std::string tag = std::to_string(getpid());
    const std::string name = "bob2x" + tag, uid = std::to_string(30001 + getpid() % 20000);
    const std::string pw = "Pw-" + tag + "-a9Z!", profile = "CN=" + name + ",CN=Users," + kZone;
    const std::string dn = "CN=" + name + "," + kUsers;
    const std::string modUsage = [] {
      Result r = RunProgram(DIRMODIFY, {"modify", "user", "--nosuch"});
      return r.out;
    }();
    ASSERT_NE(modUsage.find("usage: dirmodify modify user"), std::string::npos);

    // The daemon is down: the joined host's run ends before binding.
    Result down = RunProgram(DIRMODIFY, {"modify", "user", "-s", "/bin/zsh", "alice"});
    EXPECT_EQ(down.status, 13) << down.err;
    EXPECT_EQ(down.err, "dirmodify requires idlinkd to be running.\n");
    EXPECT_EQ(Flushes(), 0);

    const std::string upn = name + "@alt.example.test", svc = "host/" + name + "-svc.example.test";
    Result add = RunProgram(DIRMODIFY, As("add", "user", {"-U", name, "-C", "-c", "example.test/Users", "-w",
                                                          pw, "-u", uid, "-f", "Bob", "-l", "Two", "-P", upn,
                                                          "-S", svc, name}));
    ASSERT_EQ(add.status, 0) << add.err;
    EXPECT_EQ(add.out, "");
    EXPECT_EQ(Flushes(), 1);
    EXPECT_TRUE(Words(*b, profile).count("uid:" + uid)) << profile;
    {
      ADObject u = Fetch(*b, dn);
      EXPECT_EQ(u.getString("givenName", ""), "Bob");
      EXPECT_EQ(u.getString("sn", ""), "Two");
      EXPECT_EQ(u.getString("userPrincipalName", ""), upn);
      EXPECT_TRUE(u["servicePrincipalName"].contains(svc));
    }
    {
      KerberosContext ctx;
      KerberosCredentials creds(ctx.get());
      Shredder secret(pw);
      EXPECT_NO_THROW(
          torvic::GetPasswordCredentials(ctx.get(), name + "@" + dc_.realm(), secret.view(), "", &creds));
    }

    // A change needs the attribute there: it is added first.
    Result fresh = RunProgram(DIRMODIFY, As("modify", "user", {"-X", "aix.umask=022", name}));
    EXPECT_EQ(fresh.status, 169);
    EXPECT_EQ(fresh.err, "Error: Can't modify 'aix.umask' because it doesn't exist\n");
    Result plus = RunProgram(DIRMODIFY, As("modify", "user", {"-X", "+aix.umask=022", name}));
    EXPECT_EQ(plus.status, 0) << plus.err;
    EXPECT_TRUE(Words(*b, profile).count("aix.umask:22"));
    Result mod = RunProgram(DIRMODIFY, As("modify", "user", {"-s", "/bin/zsh", "-X", "aix.umask=077", name}));
    EXPECT_EQ(mod.status, 0) << mod.err;
    std::set<std::string> words = Words(*b, profile);
    EXPECT_TRUE(words.count("shell:/bin/zsh"));
    EXPECT_TRUE(words.count("aix.umask:77"));
    EXPECT_FALSE(words.count("aix.umask:22"));

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"modify", "user", "-L", "On", name}, 7, "", modUsage},
        // The extended attribute's presence is checked before any write.
        {As("modify", "user", {"-X", "+aix.umask=022", "-s", "/bin/sh", name}), 169, "",
         "Error: Can't add 'aix.umask' because it already exists\n"},
        {As("modify", "user", {"-X", "-aix.maxulogs", name}), 169, "",
         "Error: Can't delete 'aix.maxulogs' because it doesn't exist\n"},
        {As("modify", "user", {"-X", "aix.maxulogs=3", name}), 169, "",
         "Error: Can't modify 'aix.maxulogs' because it doesn't exist\n"},
        // The operand and combination checks, after the binding.
        {As("modify", "user", {"-s", "/bin/sh"}), 7, "", "Error: You must specify a unix login name.\n" + modUsage},
        {As("modify", "user", {"-i", "S-1-5-21-x", name}), 7, "", "S-1-5-21-x is not a valid SID\n"},
        {As("add", "user", {"-U", "alice", "-i", "S-1-5-21-x", "alice"}), 7, "", "S-1-5-21-x is not a valid SID\n"},
        {As("add", "user", {"-U", "alice", "-i", "1-5-21", "alice"}), 7, "", "1-5-21 is not a valid SID\n"},
        {As("add", "user", {"-U", "alice@other.test", "-C", "-c", "example.test/Users", "-i",
                            "S-1-5-21-1-2-3-1111", "a2"}),
         7, "",
         "Foreign SID can only be specified when adding an existing user from\na one-way trusted domain\n"},
        {As("add", "user", {"-U", "alice", "-i", "S-1-5-21-1-2-3-1111", "a2"}), 7, "",
         "Foreign user must be specified using user@example.com format\n"},
        {As("add", "user", {"-U", "@other.test", "-i", "S-1-5-21-1-2-3-1111", "a2"}), 7, "",
         "Foreign user must be specified using user@example.com format\n"},
        {As("add", "user", {"-U", "alice@", "-i", "S-1-5-21-1-2-3-1111", "a2"}), 7, "",
         "Foreign user must be specified using user@example.com format\n"},
        {As("add", "user", {"-U", "alice", "-S", "host/x", "a2"}), 7, "",
         "SPN can only be specified when creating a new Active Directory user.\nUse \"dirmodify modify user\" "
         "to add new SPNs.\n"},
        // A new account's principal names are checked before anything is made.
        {As("add", "user", {"-U", "a2x" + tag, "-C", "-c", "example.test/Users", "-P", upn, "a2"}), 182, "",
         "Error: Duplicate UPN found with user " + dn + "\n"},
        {As("add", "user", {"-U", "a2x" + tag, "-C", "-c", "example.test/Users", "-S", svc, "a2"}), 183, "",
         "Error: Duplicate SPN found within following object: " + dn + "\n"},
        {As("add", "user", {"-U", "alice", "-W", "a2"}), 7, "",
         "User password can only be specified when creating a new Active Directory user (-C).\nUse "
         "\"credchange\" to change an existing user's password.\n"},
        // The binding's own refusals.
        {{"modify", "user", "-Z", "cl", "-a", "Administrator", "-p", "wrong-password", "-s", "/bin/sh", name}, 19,
         "", "Error: Invalid user or password\n"},
        {As("modify", "user", {"-Z", "nosuchzone", "-s", "/bin/sh", name}), 25, "",
         "Error: Unable to find zone nosuchzone\n"},
    };
    for (const Case& c : cases) {
      const int flushes = Flushes();
      Result r = RunProgram(DIRMODIFY, c.args);
      std::string what;
      for (const std::string& a : c.args) what += a + " ";
      EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
      EXPECT_EQ(Flushes(), flushes) << what;
    }
    // The account's settings, the principal names and the profile's
    // other fields.
    const std::string login2 = "bl" + tag, spn = "host/" + name + ".example.test";
    struct Step {
      std::vector<std::string> args;
      int status;
      std::string err;
    } steps[] = {
        {As("modify", "user", {"-f", "on", "-k", "on", "-z", "off", "-g", "bigteam", name}), 0, ""},
        {As("modify", "user", {"-g", "nosuchgroup", "-s", "/bin/sh", name}), 161,
         "Error: Can't find Quorvane Group Object nosuchgroup\n"},
        {As("modify", "user", {"-S", spn, "-P", name + "x@example.test", name}), 0, ""},
        // Present already: nothing to add.
        {As("modify", "user", {"-S", spn, name}), 0, ""},
        {As("modify", "user", {"-S", "ldap/" + dc_.host(), name}), 183,
         "Error: Duplicate SPN found within following object: " +
             torvic::DLU::FindFirst(*b, "(servicePrincipalName=ldap/" + dc_.host() + ")", "").dn() + "\n"},
        {As("modify", "user", {"-l", "alice", name}), 169, "Error: User alice already exists in the zone\n"},
    };
    for (const Step& st : steps) {
      Result r = RunProgram(DIRMODIFY, st.args);
      EXPECT_EQ(r.status, st.status) << st.args.back() << ": " << r.err;
      EXPECT_EQ(r.err, st.err);
    }
    {
      ADObject u = Fetch(*b, dn);
      EXPECT_EQ(u.getString("pwdLastSet", ""), "0");
      EXPECT_TRUE(u.getUInt("userAccountControl", 0) & 0x200000u);
      EXPECT_EQ(u.getString("userPrincipalName", ""), name + "x@example.test");
      EXPECT_TRUE(u["servicePrincipalName"].contains(svc));
      EXPECT_TRUE(u["servicePrincipalName"].contains(spn));
      std::set<std::string> w = Words(*b, profile);
      EXPECT_TRUE(w.count("unix_enabled:False"));
      EXPECT_FALSE(w.count("unix_enabled:True"));
      EXPECT_TRUE(w.count("gid:10100"));
      EXPECT_TRUE(w.count("shell:/bin/zsh"));
    }
    Result back = RunProgram(DIRMODIFY, As("modify", "user", {"-k", "off", "-x", spn, "-z", "on", name}));
    EXPECT_EQ(back.status, 0) << back.err;
    EXPECT_FALSE(Fetch(*b, dn).getUInt("userAccountControl", 0) & 0x200000u);
    {
      ADObject u = Fetch(*b, dn);
      EXPECT_FALSE(u["servicePrincipalName"].contains(spn));
      EXPECT_TRUE(u["servicePrincipalName"].contains(svc));
    }
    EXPECT_TRUE(Words(*b, profile).count("unix_enabled:True"));
    // A new login renames the profile; the account is found through it.
    Result renamed = RunProgram(DIRMODIFY, As("modify", "user", {"-l", login2, name}));
    EXPECT_EQ(renamed.status, 0) << renamed.err;
    EXPECT_TRUE(Fetch(*b, profile).isNull());
    const std::string profile2 = "CN=" + login2 + ",CN=Users," + kZone;
    EXPECT_TRUE(Words(*b, profile2).count("uid:" + uid));
    Result lockIt = RunProgram(DIRMODIFY, As("modify", "user", {"-L", "on", login2}));
    EXPECT_EQ(lockIt.status, 0) << lockIt.err;
    EXPECT_TRUE(Fetch(*b, dn).getUInt("userAccountControl", 0) & 0x2u);
    Result again2 = RunProgram(DIRMODIFY, As("modify", "user", {"-L", "off", "-l", name, login2}));
    EXPECT_EQ(again2.status, 0) << again2.err;
    EXPECT_FALSE(Fetch(*b, dn).getUInt("userAccountControl", 0) & 0x2u);
    EXPECT_FALSE(Fetch(*b, profile).isNull());

    // With -V the binding shows its controller and the zone's schema.
    Result verbose = RunProgram(DIRMODIFY, As("modify", "user", {"-V", "-X", "-aix.maxulogs", name}));
    EXPECT_EQ(verbose.status, 169);
    EXPECT_NE(verbose.err.find("Using writable domain controller: "), std::string::npos) << verbose.err;
    EXPECT_NE(verbose.err.find("Using Dynamic_Schema_2_0 schema\n"), std::string::npos) << verbose.err;
    // Nothing of the refused runs was written.
    words = Words(*b, profile);
    EXPECT_TRUE(words.count("shell:/bin/zsh"));
    EXPECT_TRUE(words.count("aix.umask:77"));
    EXPECT_TRUE(Fetch(*b, std::string("CN=a2,CN=Users,") + kZone).isNull());
    EXPECT_TRUE(Fetch(*b, "CN=a2x" + tag + "," + kUsers).isNull());

    const int flushes = Flushes();
    Result del = RunProgram(DIRMODIFY, As("delete", "user", {"-r", name}));
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_EQ(Flushes(), flushes + 1);
    EXPECT_TRUE(Fetch(*b, dn).isNull());
    EXPECT_TRUE(Fetch(*b, profile).isNull());
    Result again = RunProgram(DIRMODIFY, As("delete", "user", {"-r", name}));
    EXPECT_EQ(again.status, 35) << again.err;
    EXPECT_EQ(again.err, "Error: Can't find user object.\n");
  });
}

bool Member(ADBinding& b, const std::string& group, const std::string& dn) {
  ADObject g = Fetch(b, group);
  if (g.isNull()) return false;
  b.getAttributeValues(g, "member");
  if (!g.attributeExists("member", true)) return false;
  for (const std::string& m : g["member"])
    if (strcasecmp(m.c_str(), dn.c_str()) == 0) return true;
  return false;
}

TEST_F(DirmodifyDc, GroupMembersAndFields) {
  InHost([&] {
    auto b = Admin();
    const std::string tag = std::to_string(getpid());
    const std::string g = "gm" + tag, renamed = "gn" + tag, gid = std::to_string(40001 + getpid() % 20000);
    const std::string adGroup = "CN=" + g + "," + kUsers;
    const std::string alice = torvic::DLU::FindFirst(*b, "(sAMAccountName=alice)", "").dn();
    ASSERT_FALSE(alice.empty());
    Result add = RunProgram(DIRMODIFY, As("add", "group", {"-G", g, "-C", "-c", "example.test/Users", "-g", gid, g}));
    ASSERT_EQ(add.status, 0) << add.err;
    const std::string profile = "CN=" + g + ",CN=Groups," + kZone;
    EXPECT_TRUE(Words(*b, profile).count("gid:" + gid));

    struct Case {
      std::vector<std::string> args;
      int status;
      std::string err;
      bool aliceMember;
    } cases[] = {
        // A zone name or an account name; twice is a warning only.
        {As("modify", "group", {"-m", "alice", g}), 0, "", true},
        {As("modify", "group", {"-m", "alice", g}), 0, "Warning: alice is already a member of " + g + "\n", true},
        {As("modify", "group", {"-r", "alice", g}), 0, "", false},
        {As("modify", "group", {"-r", "alice", g}), 0, "Warning: alice is not a member of " + g + "\n", false},
        {As("modify", "group", {"-m", "nosuchmember", "-m", "alice", g}), 178,
         "Error: Can't find user or group nosuchmember\n", false},
        // bigteam has 10100 in the zone; the group's own gid is no duplicate.
        {As("modify", "group", {"-g", "10100", g}), 175, "Error: Duplicate group bigteam with gid 10100\n", false},
        {As("modify", "group", {"-g", gid, "-R", "on", g}), 0, "", false},
        {As("modify", "group", {"-n", "bigteam", g}), 178, "Error: bigteam already exists in the zone\n", false},
        {As("modify", "group", {"-s", g}), 7, "", false},
        {As("modify", "group", {"-R", "off", "nosuchgroup"}), 36,
         "Error: dirmodify can't find the group in the zone.\n", false},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(DIRMODIFY, c.args);
      std::string what;
      for (size_t i = 8; i < c.args.size(); ++i) what += c.args[i] + " ";
      EXPECT_EQ(r.status, c.status) << what << ": " << r.err;
      if (c.status != 7) {
        EXPECT_EQ(r.err, c.err) << what;
      }
      EXPECT_EQ(Member(*b, adGroup, alice), c.aliceMember) << what;
    }
    std::set<std::string> words = Words(*b, profile);
    EXPECT_TRUE(words.count("required:True"));
    EXPECT_TRUE(words.count("gid:" + gid));
    EXPECT_FALSE(words.count("required:False"));

    Result ren = RunProgram(DIRMODIFY, As("modify", "group", {"-n", renamed, g}));
    EXPECT_EQ(ren.status, 0) << ren.err;
    EXPECT_TRUE(Fetch(*b, profile).isNull());
    EXPECT_TRUE(Words(*b, "CN=" + renamed + ",CN=Groups," + kZone).count("gid:" + gid));

    Result del = RunProgram(DIRMODIFY, As("delete", "group", {"-r", renamed}));
    EXPECT_EQ(del.status, 0) << del.err;
    EXPECT_TRUE(Fetch(*b, adGroup).isNull());
    EXPECT_TRUE(Fetch(*b, "CN=" + renamed + ",CN=Groups," + kZone).isNull());
  });
}

// The time action's report, the clock being the test's stand-in: the step
// the domain's time asks for, and a refused step.
TEST_F(DirmodifyDc, ClockFromTheDomain) {
  InHost([&] {
    {
      HostClock clock(-300);
      syncTimeOptions st;
      int rc = -1;
      std::string out = Capture(std::cout, [&] { rc = dirmodify::syncTime(st); });
      EXPECT_EQ(rc, 0);
      ASSERT_EQ(clock.steps().size(), 1u);
      ASSERT_EQ(out.compare(0, 17, "Adjusted time by "), 0) << out;
      long moved = std::stol(out.substr(17));
      EXPECT_GE(moved, 298);
      EXPECT_LE(moved, 302);
      EXPECT_EQ(out.substr(out.size() - 9), " seconds\n");
      EXPECT_LE(std::labs(clock.offset()), 2);
    }
    {
      HostClock clock(-300);
      clock.refuse(true);
      syncTimeOptions st;
      int rc = -1;
      std::string out = Capture(std::cout, [&] { rc = dirmodify::syncTime(st); });
      EXPECT_EQ(rc, 168);
      EXPECT_EQ(out, "Time sync failed. check log file for details.\n");
      EXPECT_EQ(clock.offset(), -300);
    }
  });
}

}  // namespace
