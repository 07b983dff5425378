// Writes through LdapConnection against the test domain controller, bound
// as a computer account of its own ("modhost": the shared host account must
// not gain write access, or the daemon tests would rewrite its supported
// encryption types under the other tests): replaced and removed values, and
// the refusals a caller tells apart (no right to write, no such entry, no
// controller).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/host_port.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/dc/bound_dc.h"
#include "tests/platform/libulmo/failure.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;
using torvic::LdapConnection;

using torvictest::Failure;

class LdapModifyTest : public torvictest::BoundDcTest {};

TEST_F(LdapModifyTest, ReplacesAndRemovesValuesOfTheMachinesOwnObject) {
  Bound([&](LdapConnection& conn) {
    const std::string self = "CN=MODHOST,CN=Computers," + dc_.baseDn();
    // The machine may write its own object once an administrator lets SELF
    // write; no other test writes the attribute used here.
    ASSERT_EQ(0, torvictest::RunTool({"samba-tool", "dsacl", "set", "-H", "ldap://" + dc_.host(),
                                      "-U", "Administrator%" + dc_.adminPassword(),
                                      "--objectdn=" + self, "--sddl=(A;;WP;;;PS)"},
                                     ""));
    auto read = [&] {
      std::vector<ADObject> found = conn.search(self, 0, "(objectClass=*)", {"networkAddress"});
      EXPECT_EQ(1u, found.size());
      const torvic::ADAttribute& values = found.front()["networkAddress"];
      return std::vector<std::string>(values.begin(), values.end());
    };
    ADObject values(self);
    values["networkAddress"].addVal("ldapmod.a");
    values["networkAddress"].addVal("ldapmod.b");
    conn.modify(self, values, {"networkAddress"});
    std::vector<std::string> got = read();
    EXPECT_EQ((std::vector<std::string>{"ldapmod.a", "ldapmod.b"}), got);
    ADObject none(self);
    conn.modify(self, none, {"networkAddress"});
    EXPECT_TRUE(read().empty());
  });
}

TEST_F(LdapModifyTest, RefusalsKeepTheirKind) {
  Bound([&](LdapConnection& conn) {
    LdapConnection unbound(HostPort(dc_.host(), LdapConnection::kDefaultPort),
                           torvic::LdapTimeouts());
    std::vector<ADObject> alice = conn.search(conn.defaultNamingContext(), 2, "(sAMAccountName=alice)", {"cn"});
    ASSERT_EQ(1u, alice.size());
    ADObject text(alice.front().dn());
    text["description"] = "written by the machine";
    struct Case {
      const char* what;
      std::function<void()> call;
      std::string kind;
      int code;
    } cases[] = {
        {"another account's object", [&] { conn.modify(alice.front().dn(), text, {"description"}); },
         "LDAPException", 50},
        {"no such entry",
         [&] { conn.modify("CN=nosuch,CN=Computers," + dc_.baseDn(), text, {"description"}); },
         "LDAPNoSuchObjectException", 32},
        {"not bound", [&] { unbound.modify(alice.front().dn(), text, {"description"}); },
         "LDAPException", -1},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(std::make_pair(c.kind, c.code), Failure(c.call)) << c.what;
    }
    try {
      conn.modify(alice.front().dn(), text, {"description"});
    } catch (const TORVICException& e) {
      EXPECT_EQ(0u, std::string(e.what()).find("Update of " + alice.front().dn() + " refused"))
          << e.what();
    }
    EXPECT_TRUE(conn.isConnected());  // a refusal keeps the connection
    // A controller without a name is unreachable, before any ticket is used.
    LdapConnection nameless{HostPort(), torvic::LdapTimeouts()};
    try {
      nameless.bind(nullptr);
      ADD_FAILURE() << "bound without a controller";
    } catch (const std::exception& e) {
      EXPECT_TRUE(torvic::IsServerUnavailable(e)) << e.what();
    }
  });
}

}  // namespace
