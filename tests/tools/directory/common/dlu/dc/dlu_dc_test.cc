// The update engine's zone writes against the test domain controller, in a
// classic zone of the test's own: new ids from the zone's counter or the
// refusal without one, and the profile writes with their failures.
#include <unistd.h>

#include <functional>
#include <set>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "tests/tools/directory/common/dlu/stderr_capture.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "tools/directory/common/dlu/dlu_group_add.h"
#include "tools/directory/common/dlu/dlu_user_add.h"
#include "tools/directory/common/dlu/dlu_user_modify.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

std::string gProgramName = "dlu_dc_tests";

namespace {

using torvic::ADObject;
using torvic::ExtSchema;
namespace DLU = torvic::DLU;
using dlutest::Stderr;

class DluDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  // `body` with the engine's zone binding set and a zone of its own whose
  // description is `props`.
  void InZone(const std::vector<std::string>& props, const std::function<void(ExtSchema&)>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      torvictest::StoreAdminCredentials(dc_, "FILE:/tmp/admin.cc");
      auto b = std::make_shared<ADBinding>("example.test", "FILE:/tmp/admin.cc", false, dc_.host());
      b->connect();
      DLU::domainBind = DLU::zoneBind = b;
      ADObject zone("CN=dluz" + std::to_string(getpid()) + ",CN=Program Data," + dc_.baseDn());
      zone["objectClass"] = "container";
      zone["displayName"] = "$TorvicZoneVersion4";
      for (const std::string& p : props) zone["description"].addVal(p);
      b->add(zone);
      for (const char* cn : {"Users", "Groups"}) {
        ADObject c = LDAPBinding::createChild(zone, cn, "CN");
        c["objectClass"] = "container";
        b->add(c);
      }
      ExtSchema schema(torvic::GetZoneObject(zone.dn(), "", b.get(), "", "", false));
      DLU::zoneSchema = &schema;
      try {
        body(schema);
      } catch (...) {
        b->remove(zone, true);
        throw;
      }
      b->remove(zone, true);
      DLU::zoneSchema = nullptr;
      DLU::domainBind.reset();
      DLU::zoneBind.reset();
    }));
  }

  harness::TestDc dc_;
};

TEST_F(DluDc, NewIdsFromTheCounterOrGiven) {
  InZone({"uidnext:50000", "gidnext:50000"}, [](ExtSchema& schema) {
    struct Case {
      bool user;
      std::string given, id;
    } cases[] = {
        {true, "", "50000"}, {true, "", "50001"}, {true, "1234", "1234"},
        {false, "", "50000"}, {false, "77", "77"},
    };
    for (const Case& c : cases) {
      std::string id;
      EXPECT_EQ(DLU::NewZoneId(&schema, c.user, c.given, &id), 0);
      EXPECT_EQ(id, c.id) << c.user << " " << c.given;
    }
    EXPECT_EQ(ExtSchema(DLU::zoneBind->fetch(schema.zoneObject().dn(), nullptr, AD_ALL_OBJECTS))
                  .zoneProperty("uidnext"),
              "50002");
  });
}

// Without a counter and without an id nothing is written: usage error 7.
TEST_F(DluDc, NoCounterRefused) {
  InZone({"defaulthome:/home/${user}"}, [](ExtSchema& schema) {
    for (bool user : {true, false}) {
      std::string id = "unset";
      int rc = 0;
      std::string err = Stderr([&] { rc = DLU::NewZoneId(&schema, user, "", &id); });
      EXPECT_EQ(rc, 7);
      EXPECT_EQ(id, "unset");
      EXPECT_EQ(err, user ? "Error: The zone has no next uid; specify --uid\n"
                          : "Error: The zone has no next gid; specify --gid\n");
    }
    // A given id needs no counter.
    std::string id;
    EXPECT_EQ(DLU::NewZoneId(&schema, true, "4242", &id), 0);
    EXPECT_EQ(id, "4242");
  });
}

TEST_F(DluDc, ProfileWritesAndTheirFailures) {
  InZone({"uidnext:1"}, [](ExtSchema& schema) {
    ADObject user;
    user[ExtSchema::KIND] = ExtSchema::USER;
    user[TORVIC_UNIXNAME] = "quinn";
    user[TORVIC_UID] = "60000";
    EXPECT_EQ(DLU::AddExtObj(user, &schema), 0);
    // A second add: the LDAP code with its standard text.
    try {
      DLU::AddExtObj(user, &schema);
      ADD_FAILURE() << "second add succeeded";
    } catch (const LDAPException& e) {
      EXPECT_EQ(e.rc(), 68);
      EXPECT_STREQ(e.what(), "Already exists");
    }
    user[TORVIC_UID] = "60001";
    EXPECT_EQ(DLU::UpdateExtObj(user, &schema), 0);
    ADObject stored = DLU::zoneBind->fetch(schema.getExtObject(user, nullptr).dn(), nullptr,
                                           AD_ALL_OBJECTS);
    EXPECT_TRUE(stored["keywords"].contains("uid:60001"));
    EXPECT_FALSE(stored["keywords"].contains("uid:60000"));
    EXPECT_EQ(DLU::ADDelete(user, false, &schema), 0);
    try {
      DLU::ADDelete(user, false, &schema);
      ADD_FAILURE() << "second delete succeeded";
    } catch (const LDAPException& e) {
      EXPECT_EQ(e.rc(), 32);
      EXPECT_STREQ(e.what(), "No such object");
    }
    try {
      DLU::UpdateExtObj(user, &schema);
      ADD_FAILURE() << "update of a removed profile succeeded";
    } catch (const LDAPException& e) {
      EXPECT_EQ(e.rc(), 32);
    }
  });
}

// A directory account of this run's own with a profile in the zone.
std::string MakeAccount(ExtSchema& schema, const std::string& name, bool user,
                        const std::string& home, const std::string& uid = "60100") {
  ADObject a("CN=" + name + ",CN=" + "Users" + "," +
             DLU::domainBind->fetch("", nullptr, AD_ALL_OBJECTS).getString("defaultNamingContext", ""));
  a["objectClass"] = user ? "user" : "group";
  a["sAMAccountName"] = name;
  DLU::domainBind->add(a);
  ADObject p;
  p[ExtSchema::KIND] = user ? ExtSchema::USER : ExtSchema::GROUP;
  p[TORVIC_UNIXNAME] = name;
  p[TORVIC_UID] = uid;
  p[TORVIC_GID] = "60100";
  if (!home.empty()) p[TORVIC_HOMEDIR] = home;
  schema.add(p, DLU::domainBind.get(), 1);
  return a.dn();
}

bool Gone(const std::string& dn) {
  try {
    return DLU::domainBind->fetch(dn, nullptr, AD_ALL_OBJECTS).isNull();
  } catch (const LDAPNoSuchObjectException&) {
    return true;
  }
}

TEST_F(DluDc, DeleteUsersAndGroups) {
  InZone({"uidnext:1"}, [](ExtSchema& schema) {
    const std::string tag = std::to_string(getpid());
    // The profile and the account go; a home of "/" is refused.
    std::string dn = MakeAccount(schema, "du" + tag, true, "/");
    std::string name = "du" + tag;
    userDelOptions del;
    del.login = name.c_str();
    del.remove = true;
    del.removeHome = true;
    int rc = -1;
    std::string err = Stderr([&] { rc = DLU::doUserDelete(del); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(err, "Error: Can't delete /\n");
    EXPECT_TRUE(Gone(dn));
    EXPECT_TRUE(Gone("CN=" + name + ",CN=Users," + schema.zoneObject().dn()));
    // Not there any more: not found, with either text.
    for (bool remove : {true, false}) {
      del.remove = remove;
      err = Stderr([&] { rc = DLU::doUserDelete(del); });
      EXPECT_EQ(rc, 35);
      EXPECT_EQ(err, remove ? "Error: Can't find user object.\n"
                            : "Error: dirmodify can't find the user in the zone.\n");
    }

    // Without remove the group account stays, only its profile goes.
    std::string gname = "dg" + tag;
    std::string gdn = MakeAccount(schema, gname, false, "");
    groupDelOptions gdel;
    gdel.name = gname.c_str();
    EXPECT_EQ(DLU::doGroupDelete(gdel), 0);
    EXPECT_FALSE(Gone(gdn));
    EXPECT_TRUE(Gone("CN=" + gname + ",CN=Groups," + schema.zoneObject().dn()));
    // Now it has no profile: not in the zone, though the account exists.
    err = Stderr([&] { rc = DLU::doGroupDelete(gdel); });
    EXPECT_EQ(rc, 36);
    EXPECT_EQ(err, "Error: dirmodify can't find the group in the zone.\n");
    gdel.remove = true;
    EXPECT_EQ(DLU::doGroupDelete(gdel), 0);
    EXPECT_TRUE(Gone(gdn));
  });
}

std::set<std::string> ProfileWords(ExtSchema& schema, const std::string& name) {
  std::set<std::string> out;
  try {
    ADObject p = DLU::zoneBind->fetch("CN=" + name + ",CN=Groups," + schema.zoneObject().dn(),
                                      nullptr, AD_ALL_OBJECTS);
    if (!p.isNull()) out.insert(p["keywords"].begin(), p["keywords"].end());
  } catch (const LDAPNoSuchObjectException&) {
  }
  return out;
}

TEST_F(DluDc, GroupAdd) {
  InZone({"gidnext:50000"}, [](ExtSchema& schema) {
    const std::string tag = std::to_string(getpid());
    const std::string made = "ng" + tag, dist = "dl" + tag;
    // A distribution group of this run's own.
    ADObject d("CN=" + dist + ",CN=Users," + DLU::domainBind->fetch("", nullptr, AD_ALL_OBJECTS)
                                                 .getString("defaultNamingContext", ""));
    d["objectClass"] = "group";
    d["sAMAccountName"] = dist;
    d["groupType"] = 2;
    DLU::domainBind->add(d);

    struct Case {
      const char* group;
      const char* name;
      const char* gid;
      bool allowDuplicate, create;
      const char* container;
      int rc;
      std::string err;
    } cases[] = {
        {"admins", "admins", "5000", false, false, nullptr, 0, ""},
        {"unixusers", "uxu", "5000", false, false, nullptr, 175,
         "Error: Duplicate group admins with gid 5000\n"},
        {"unixusers", "uxu", "5000", true, false, nullptr, 0, ""},
        {"admins", "admins", "5001", false, false, nullptr, 173,
         "Error: admins already exists in the zone\n"},
        {"admins", "adm2", "5001", false, false, nullptr, 173,
         "Error: admins already exists in the zone as admins\n"},
        {"nosuchgroup", "nsg", "5002", false, false, nullptr, 36,
         "Error: Cannot find Active Directory group object nosuchgroup\n"},
        {dist.c_str(), "dist", "5003", false, false, nullptr, 7,
         "Error: " + dist + " is a distribution group.  Only security groups can be added to the "
         "zone\n"},
        {"bigteam", "bt", "5004", false, true, nullptr, 174,
         "Error: Active Directory group CN=bigteam,CN=Users,DC=example,DC=test already exists\n"},
        {made.c_str(), made.c_str(), nullptr, false, true, nullptr, 163,
         "Error: Please specify the container for the AD group object\n"},
        {made.c_str(), made.c_str(), nullptr, false, true, "example.test/NoSuchUnit", 26,
         "Error: Invalid container 'example.test/NoSuchUnit' specified in argument\n"},
        // Created in the Users container; its gid is the zone's next.
        {made.c_str(), made.c_str(), nullptr, false, true, "example.test/Users", 0, ""},
    };
    for (const Case& c : cases) {
      groupAddOptions o;
      o.adGroup = c.group;
      o.name = c.name;
      o.gid = c.gid;
      o.allowDuplicate = c.allowDuplicate;
      o.create = c.create;
      o.container = c.container;
      int rc = -1;
      std::string err = Stderr([&] { rc = DLU::doGroupAdd(o); });
      EXPECT_EQ(rc, c.rc) << c.group << " " << c.name;
      EXPECT_EQ(err, c.err) << c.group << " " << c.name;
    }
    std::set<std::string> words = ProfileWords(schema, "admins");
    EXPECT_TRUE(words.count("gid:5000"));
    EXPECT_TRUE(words.count("required:False"));
    bool linked = false;
    for (const std::string& w : words) linked |= w.compare(0, 13, "parentLink:S-") == 0;
    EXPECT_TRUE(linked) << "no parentLink";
    EXPECT_TRUE(ProfileWords(schema, made).count("gid:50000"));
    EXPECT_EQ(ExtSchema(DLU::zoneBind->fetch(schema.zoneObject().dn(), nullptr, AD_ALL_OBJECTS))
                  .zoneProperty("gidnext"),
              "50001");
    ADObject group = DLU::domainBind->fetch("CN=" + made + ",CN=Users," +
                                                DLU::domainBind->fetch("", nullptr, AD_ALL_OBJECTS)
                                                    .getString("defaultNamingContext", ""),
                                            nullptr, AD_ALL_OBJECTS);
    EXPECT_EQ(group.getString("groupType", ""), "-2147483646");
    DLU::domainBind->remove(group, false);
    DLU::domainBind->remove(d, false);
  });
}

TEST_F(DluDc, GroupAddWithoutCounterRefused) {
  InZone({"uidnext:1"}, [](ExtSchema& schema) {
    groupAddOptions o;
    o.adGroup = "admins";
    o.name = "admins";
    int rc = -1;
    std::string err = Stderr([&] { rc = DLU::doGroupAdd(o); });
    EXPECT_EQ(rc, 7);
    EXPECT_EQ(err, "Error: The zone has no next gid; specify --gid\n");
    EXPECT_TRUE(ProfileWords(schema, "admins").empty());
  });
}

TEST(DluGroupType, SecurityGroupTypes) {
  EXPECT_EQ(DLU::GroupTypeFor(0), -2147483644);
  EXPECT_EQ(DLU::GroupTypeFor(1), -2147483646);
  EXPECT_EQ(DLU::GroupTypeFor(2), -2147483640);
  EXPECT_EQ(DLU::GroupTypeFor(7), static_cast<int>(0x80000000u));
}

std::set<std::string> UserWords(ExtSchema& schema, const std::string& name) {
  ADObject p = DLU::zoneBind->fetch("CN=" + name + ",CN=Users," + schema.zoneObject().dn(), nullptr,
                                    AD_ALL_OBJECTS);
  return std::set<std::string>(p["keywords"].begin(), p["keywords"].end());
}

unsigned int Control(const std::string& dn) {
  return DLU::domainBind->fetch(dn, nullptr, AD_ALL_OBJECTS).getUInt("userAccountControl", 0);
}

TEST_F(DluDc, UserModify) {
  InZone({"uidnext:1"}, [](ExtSchema& schema) {
    const std::string tag = std::to_string(getpid());
    const std::string mu = "mu" + tag, mv = "mv" + tag;
    std::string dn = MakeAccount(schema, mu, true, "/home/" + mu, "60100");
    std::string other = MakeAccount(schema, mv, true, "/home/" + mv, "60200");
    struct Case {
      const char* uid;
      bool allowDuplicate;
      const char* shell;
      int rc;
      std::string err, word;
    } cases[] = {
        // The user's own uid again is no duplicate.
        {"60100", false, nullptr, 0, "", "uid:60100"},
        {"60200", false, nullptr, 160, "Error: Found duplicate uid for user " + mv + "\n",
         "uid:60100"},
        {"60200", true, nullptr, 0, "", "uid:60200"},
        {nullptr, false, "/bin/zsh", 0, "", "shell:/bin/zsh"},
    };
    for (const Case& c : cases) {
      userModOptions o;
      o.login = mu.c_str();
      o.uid = c.uid;
      o.allowDuplicate = c.allowDuplicate;
      o.shell = c.shell;
      int rc = -1;
      std::string err = Stderr([&] { rc = DLU::doUserModify(o); });
      EXPECT_EQ(rc, c.rc) << (c.uid ? c.uid : c.shell);
      EXPECT_EQ(err, c.err);
      EXPECT_TRUE(UserWords(schema, mu).count(c.word)) << c.word;
    }
    EXPECT_TRUE(UserWords(schema, mu).count("home:/home/" + mu));

    // Lock on sets the disabled bit and keeps the others; off clears it.
    unsigned int before = Control(dn) & ~0x2u;
    userModOptions lock;
    lock.login = mu.c_str();
    lock.lock = true;
    EXPECT_EQ(DLU::doUserModify(lock), 0);
    EXPECT_EQ(Control(dn), before | 0x2u);
    lock.lock = false;
    EXPECT_EQ(DLU::doUserModify(lock), 0);
    EXPECT_EQ(Control(dn), before);

    userModOptions none;
    none.login = "nosuchuser";
    int rc = -1;
    std::string err = Stderr([&] { rc = DLU::doUserModify(none); });
    EXPECT_EQ(rc, 35);
    EXPECT_EQ(err, "Error: nosuchuser is not found in the current zone.\n    Use \"dirmodify add "
                   "user\" to add existing AD users to the current zone.\n");
    for (const std::string& d : {dn, other}) {
      ADObject o(d);
      DLU::domainBind->remove(o, false);
    }
  });
}

TEST(DluHome, TemplateFirstUserOnly) {
  EXPECT_EQ(DLU::HomeFromTemplate("/home/${user}", "pat"), "/home/pat");
  EXPECT_EQ(DLU::HomeFromTemplate("/h/${user}/${user}", "pat"), "/h/pat/${user}");
  EXPECT_EQ(DLU::HomeFromTemplate("/srv/home", "pat"), "/srv/home");
}

// A user created with a generated password: enabled (512), the zone's
// next uid, the counter moved on, the template home, and the password
// good for a Kerberos login.
TEST_F(DluDc, UserAddCreates) {
  InZone({"uidnext:50000", "defaulthome:/home/${user}", "defaultgid:-1", "defaultshell:/bin/bash"},
         [&](ExtSchema& schema) {
    const std::string name = "nu" + std::to_string(getpid());
    userAddOptions o;
    o.adUser = name.c_str();
    o.login = name.c_str();
    o.create = true;
    o.container = "example.test/Users";
    o.showPassword = true;
    int rc = -1;
    std::string err = Stderr([&] { rc = DLU::doUserAdd(o); });
    ASSERT_EQ(rc, 0) << err;
    ASSERT_FALSE(o.newPassword.empty());
    EXPECT_EQ(err, std::string("Generated password:\n") + o.newPassword.c_str() + "\n");
    std::string dn = "CN=" + name + ",CN=Users,DC=example,DC=test";
    EXPECT_EQ(Control(dn), 512u);
    std::set<std::string> words = UserWords(schema, name);
    for (const std::string& w : {std::string("uid:50000"), std::string("gid:50000"),
                                 "home:/home/" + name, std::string("shell:/bin/bash")})
      EXPECT_TRUE(words.count(w)) << w;
    EXPECT_EQ(ExtSchema(DLU::zoneBind->fetch(schema.zoneObject().dn(), nullptr, AD_ALL_OBJECTS))
                  .zoneProperty("uidnext"),
              "50001");
    {
      KerberosContext ctx;
      KerberosCredentials creds(ctx.get());
      EXPECT_NO_THROW(torvic::GetPasswordCredentials(ctx.get(), name + "@" + dc_.realm(),
                                                     o.newPassword.view(), "", &creds));
    }
    // Again: the login is in the zone; the account exists.
    struct Case {
      const char* login;
      bool create;
      int rc;
      std::string err;
    } again[] = {
        {name.c_str(), false, 158, "Error: User " + name + " already exists in the zone\n"},
        {"other", false, 158,
         "Error: User " + name + " already exists in the zone as " + name +
             "\nYou can specify --allow-duplicate to add the AD user to the zone again with a "
             "different unix name.\n"},
    };
    for (const Case& c : again) {
      userAddOptions a;
      a.adUser = name.c_str();
      a.login = c.login;
      a.create = c.create;
      err = Stderr([&] { rc = DLU::doUserAdd(a); });
      EXPECT_EQ(rc, c.rc);
      EXPECT_EQ(err, c.err);
    }
    ADObject u(dn);
    DLU::domainBind->remove(u, false);
  });
}

TEST_F(DluDc, UserAddRefusals) {
  InZone({"defaulthome:/home/${user}"}, [&](ExtSchema& schema) {
    struct Case {
      const char* adUser;
      const char* uid;
      const char* group;
      bool create;
      const char* container;
      int rc;
      std::string err;
    } cases[] = {
        {"nosuchuser", "5", "5", false, nullptr, 35,
         "Error: Can't find user nosuchuser in Active Directory\n"},
        {"alice", "5", "5", true, nullptr, 159, "Error: User alice already exists in Active Directory\n"},
        {"alice", "5", nullptr, false, nullptr, 162,
         "Error: Default group not specified in zone. Please specify initial group\n"},
        {"alice", nullptr, "5", false, nullptr, 7, "Error: The zone has no next uid; specify --uid\n"},
        {"newbie", "5", "5", true, nullptr, 163,
         "Error: Please specify the container for the AD user object\n"},
        {"newbie", "5", "5", true, "example.test/NoSuch", 26,
         "Error: Invalid container 'example.test/NoSuch' specified in argument\n"},
    };
    for (const Case& c : cases) {
      userAddOptions o;
      o.adUser = c.adUser;
      o.uid = c.uid;
      o.group = c.group;
      o.create = c.create;
      o.container = c.container;
      int rc = -1;
      std::string err = Stderr([&] { rc = DLU::doUserAdd(o); });
      EXPECT_EQ(rc, c.rc) << c.adUser;
      EXPECT_EQ(err, c.err) << c.adUser;
    }
    // Nothing was written by a refusal.
    ADObject users = DLU::zoneBind->fetch("CN=Users," + schema.zoneObject().dn(), nullptr,
                                          AD_ALL_OBJECTS);
    EXPECT_TRUE(DLU::FindFirst(*DLU::zoneBind, "(objectClass=serviceConnectionPoint)", users.dn())
                    .isNull());
    // An existing user with a given uid: a profile, and the uid is then taken.
    userAddOptions ok;
    ok.adUser = "alice";
    ok.uid = "7001";
    ok.group = "10000";
    EXPECT_EQ(DLU::doUserAdd(ok), 0);
    EXPECT_TRUE(UserWords(schema, "alice").count("uid:7001"));
    userAddOptions dup;
    dup.adUser = "bob";
    dup.uid = "7001";
    dup.group = "10000";
    std::string err = Stderr([&] { EXPECT_EQ(DLU::doUserAdd(dup), 160); });
    EXPECT_EQ(err, "Error: Found duplicate uid for user alice\n");
  });
}

}  // namespace
