// The update engine's zone writes against the test domain controller, in a
// classic zone of the test's own: new ids from the zone's counter or the
// refusal without one, and the profile writes with their failures.
#include <unistd.h>

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "tests/platform/libulmo/admin_credentials.h"
#include "tools/directory/common/dlu/dlu.h"
#include "ulmo/ad_names.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_exception.h"

std::string gProgramName = "dlu_dc_tests";

namespace {

using torvic::ADObject;
using torvic::ExtSchema;
namespace DLU = torvic::DLU;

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
      ADObject users = LDAPBinding::createChild(zone, "Users", "CN");
      users["objectClass"] = "container";
      b->add(users);
      ExtSchema schema(torvic::GetZoneObject(zone.dn(), "", b.get(), "", "", false));
      try {
        body(schema);
      } catch (...) {
        b->remove(zone, true);
        throw;
      }
      b->remove(zone, true);
      DLU::domainBind.reset();
      DLU::zoneBind.reset();
    }));
  }

  harness::TestDc dc_;
};

// Standard error while `f` runs.
std::string Stderr(const std::function<void()>& f) {
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  f();
  std::cerr.rdbuf(old);
  return err.str();
}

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

}  // namespace
