// The classic zone's stored form written through ExtSchema against the test
// domain controller, in a zone of the test's own: profiles added, changed
// and removed, and the zone's id counter taken by writers at once.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "platform/libulmo/zone/ext_schema.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;
using torvic::ExtSchema;

const char kCache[] = "FILE:/tmp/admin.cc";

class ExtSchemaDc : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root for mount namespaces";
    TEST_DC_OR_SKIP(dc_);
  }

  // Runs `body` with a binding and a classic zone of this run's own (with
  // the description `props`), removed with its profiles at the end.
  void InZone(const std::vector<std::string>& props,
              const std::function<void(ADBinding&, ADObject&)>& body) {
    harness::Isolated iso;
    dc_.isolate(iso);
    iso.tmpfs("/tmp");
    EXPECT_TRUE(iso.run([&] {
      dc_.exportEnv();
      torvictest::StoreAdminCredentials(dc_, kCache);
      ADBinding b("example.test", kCache, false, dc_.host());
      b.connect();
      ADObject zone("CN=extz" + std::to_string(getpid()) + ",CN=Program Data," + dc_.baseDn());
      zone["objectClass"] = "container";
      zone["displayName"] = "$TorvicZoneVersion4";
      for (const std::string& p : props) zone["description"].addVal(p);
      b.add(zone);
      for (const char* cn : {"Users", "Groups"}) {
        ADObject c = LDAPBinding::createChild(zone, cn, "cn");
        c["objectClass"] = "container";
        b.add(c);
      }
      try {
        body(b, zone);
      } catch (...) {
        b.remove(zone, true);
        throw;
      }
      b.remove(zone, true);
    }));
  }

  static std::string Counter(ADBinding& b, const ADObject& zone, const std::string& key) {
    ExtSchema fresh(b.fetch(zone.dn(), nullptr, AD_ALL_OBJECTS));
    return fresh.zoneProperty(key);
  }

  harness::TestDc dc_;
};

ADObject Profile(int kind, const std::string& name) {
  ADObject o;
  o[ExtSchema::KIND] = kind;
  o[TORVIC_UNIXNAME] = name;
  return o;
}

std::set<std::string> Keywords(ADBinding& b, const std::string& dn) {
  std::set<std::string> out;
  ADObject o;
  try {
    o = b.fetch(dn, nullptr, AD_ALL_OBJECTS);
  } catch (const LDAPNoSuchObjectException&) {
    return out;
  }
  if (!o.isNull() && o.attributeExists("keywords", true))
    out.insert(o["keywords"].begin(), o["keywords"].end());
  return out;
}

TEST_F(ExtSchemaDc, ProfilesAddedChangedRemoved) {
  InZone({"uidnext:50000"}, [&](ADBinding& b, ADObject& zone) {
    ExtSchema schema(torvic::GetZoneObject(zone.dn(), "", &b, "", "", false));
    ADObject user = Profile(ExtSchema::USER, "pat");
    user[TORVIC_UID] = "50000";
    user[TORVIC_GID] = "10000";
    user[TORVIC_HOMEDIR] = "/home/pat";
    user[TORVIC_SHELL] = "/bin/sh";
    schema.add(user, &b, 1);
    std::string dn = "CN=pat,CN=Users," + zone.dn();
    EXPECT_EQ(schema.getExtObject(user, &b).dn(), dn);
    EXPECT_EQ(Keywords(b, dn), (std::set<std::string>{"unix_enabled:True", "uid:50000", "gid:10000",
                                                      "home:/home/pat", "shell:/bin/sh"}));
    ADObject again = b.fetch(dn, nullptr, AD_ALL_OBJECTS);
    EXPECT_EQ(again.getString("displayName", ""), "$TorvicUserVersion2");

    // -1 sets the fields given and keeps the others.
    ADObject change = Profile(ExtSchema::USER, "pat");
    change[TORVIC_SHELL] = "/bin/bash";
    schema.modify(change, &b, -1);
    EXPECT_EQ(Keywords(b, dn), (std::set<std::string>{"unix_enabled:True", "uid:50000", "gid:10000",
                                                      "home:/home/pat", "shell:/bin/bash"}));
    // A second add of the same profile is refused by the directory.
    try {
      schema.add(user, &b, 1);
      ADD_FAILURE() << "second add succeeded";
    } catch (const LDAPException& e) {
      EXPECT_EQ(e.rc(), 68);
    }
    schema.remove(change, &b);
    EXPECT_TRUE(Keywords(b, dn).empty());

    // A group profile keeps its gid.
    ADObject group = Profile(ExtSchema::GROUP, "crew");
    group[TORVIC_GID] = "5000";
    schema.add(group, &b, 1);
    EXPECT_EQ(Keywords(b, "CN=crew,CN=Groups," + zone.dn()),
              (std::set<std::string>{"required:False", "gid:5000"}));
    // No kind, no name: refused before any write.
    EXPECT_THROW(schema.add(ADObject(), &b, 1), torvic::BadDataException);
    EXPECT_THROW(schema.add(Profile(ExtSchema::USER, ""), &b, 1), torvic::BadDataException);
  });
}

TEST_F(ExtSchemaDc, CounterReservedOnceEach) {
  InZone({"uidnext:50000", "gidnext:7"}, [&](ADBinding& b, ADObject& zone) {
    ExtSchema schema(b.fetch(zone.dn(), nullptr, AD_ALL_OBJECTS));
    EXPECT_EQ(schema.reserveNextId(&b, "uidnext"), 50000u);
    EXPECT_EQ(Counter(b, zone, "uidnext"), "50001");
    // A schema holding an old read takes the next id all the same.
    ExtSchema stale(schema);
    EXPECT_EQ(schema.reserveNextId(&b, "uidnext"), 50001u);
    EXPECT_EQ(stale.reserveNextId(&b, "uidnext"), 50002u);
    EXPECT_EQ(Counter(b, zone, "gidnext"), "7");
    // The old way's delete of a value read before another writer moved it
    // fails: the counter is never moved by a stale read.
    ADObject del;
    del[ExtSchema::KIND] = ExtSchema::ZONE;
    del[ExtSchema::UID_NEXT] = "50000";
    try {
      schema.modify(del, &b, 1);
      ADD_FAILURE() << "delete of a stale value succeeded";
    } catch (const LDAPException& e) {
      EXPECT_EQ(e.rc(), 16);
    }
    // A zone without the counter, or with a value that is no id.
    EXPECT_THROW(schema.reserveNextId(&b, "nonext"), torvic::NotFoundException);

    // Writers at once, each with its own connection: every id once, and the
    // counter moved by exactly their number.
    const int kWriters = 6, kEach = 4;
    std::vector<pid_t> kids;
    for (int w = 0; w < kWriters; ++w) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int rc = 0;
        try {
          ADBinding mine("example.test", kCache, false, dc_.host());
          mine.connect();
          ExtSchema s(mine.fetch(zone.dn(), nullptr, AD_ALL_OBJECTS));
          std::ofstream out("/tmp/ids." + std::to_string(w));
          for (int i = 0; i < kEach; ++i) out << s.reserveNextId(&mine, "uidnext", 50) << "\n";
        } catch (const std::exception& e) {
          std::ofstream("/tmp/err." + std::to_string(w)) << e.what();
          rc = 1;
        }
        _exit(rc);
      }
      kids.push_back(pid);
    }
    for (pid_t pid : kids) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    std::set<unsigned long> ids;
    size_t total = 0;
    for (int w = 0; w < kWriters; ++w) {
      std::ifstream in("/tmp/ids." + std::to_string(w));
      unsigned long id;
      while (in >> id) {
        ids.insert(id);
        ++total;
      }
    }
    EXPECT_EQ(total, static_cast<size_t>(kWriters * kEach));
    EXPECT_EQ(ids.size(), total);
    EXPECT_EQ(*ids.begin(), 50003u);
    EXPECT_EQ(*ids.rbegin(), 50003u + kWriters * kEach - 1);
    EXPECT_EQ(Counter(b, zone, "uidnext"), std::to_string(50003 + kWriters * kEach));
  });
}

TEST_F(ExtSchemaDc, ZoneObjectRead) {
  InZone({"uidnext:1"}, [&](ADBinding& b, ADObject& zone) {
    ADObject z = torvic::GetZoneObject(zone.dn(), "", &b, "", "", false);
    EXPECT_EQ(z.getString("displayName", ""), "$TorvicZoneVersion4");
    EXPECT_EQ(ExtSchema(z).zoneProperty("uidnext"), "1");
    EXPECT_EQ(ExtSchema(z).zoneProperty("gidnext"), "");
    EXPECT_THROW(torvic::GetZoneObject("CN=nosuchzone,CN=Program Data," + dc_.baseDn(), "", &b,
                                       "", "", false),
                 torvic::NotFoundException);
  });
}

}  // namespace
