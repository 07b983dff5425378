// The name rules of authorization objects and the trustee and role-name
// helpers, without a directory.
#include <gtest/gtest.h>

#include <string>

#include "pj/pj_scope.h"
#include "pj/pj_store.h"
#include "ulmo/torvic_exception.h"

namespace {

std::string Refusal(const std::function<void()>& f) {
  try {
    f();
  } catch (const torvic::BadDataException& e) {
    return e.what();
  }
  return "";
}

TEST(PjNames, Rules) {
  const std::string hier = "Only alphanumeric, space, '.', '_' and '-' is valid in the name";
  const std::string chars = "These characters are not allowed in the name: [\\/:*?\"<>|[tab]+=,;#]";
  const std::string empty = "name cannot be empty or contains spaces only.";
  struct Case {
    std::string name;
    std::string hierarchical, classic58;
  } cases[] = {
      {"web-01 ops_x.y", "", ""},
      {"a#b", hier, chars},
      {"tab\there", hier, chars},
      {"   ", empty, empty},
      {"", empty, empty},
      {std::string(58, 'r'), "", ""},
      {std::string(59, 'r'), "", "Length of the name cannot be greater than 58"},
      {"caf\xc3\xa9", hier, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.hierarchical, Refusal([&] { CheckHierarchicalName(c.name); })) << c.name;
    EXPECT_EQ(c.classic58, Refusal([&] { CheckClassicName(c.name, 58); })) << c.name;
  }
  for (char ch : std::string("\\/:*?\"<>|\t+=,;#"))
    EXPECT_EQ(chars, Refusal([&] { CheckClassicName(std::string("x") + ch, 60); })) << ch;
  EXPECT_EQ("The environment string cannot contains character [=]", Refusal([] { CheckEnvString("A=B"); }));
  EXPECT_EQ("", Refusal([] { CheckEnvString(""); }));
  EXPECT_EQ("", Refusal([] { CheckEnvString("PATH"); }));
}

TEST(PjNames, LocalTrusteesAndRoleNames) {
  EXPECT_TRUE(IsLocalTrusteeName("bob@localhost"));
  EXPECT_FALSE(IsLocalTrusteeName("bob@LOCALHOST"));
  EXPECT_FALSE(IsLocalTrusteeName("localhost"));
  EXPECT_FALSE(IsLocalTrusteeName("bob@example.test"));
  Assignment a(true);
  EXPECT_EQ("", a.getRoleName());
  a.role = "CN=role-ops,CN=AzTaskObjectContainer-g,CN=g,CN=Authorization,CN=z1,OU=Zones,DC=example,DC=test";
  EXPECT_EQ("ops/z1", a.getRoleName());
  a.assignee = "bob@localhost";
  EXPECT_EQ("Role is not allowed to be assigned to local user/group", Refusal([&] { a.setRole("CN=role-x", false); }));
  a.assignee = "";
  a.ptype = "x";
  EXPECT_EQ("Role is not allowed to be assigned to local user/group", Refusal([&] { a.setRole("CN=role-x", false); }));
  EXPECT_EQ("", Refusal([&] { a.setRole("CN=role-x", true); }));
  EXPECT_EQ("CN=role-x", a.role);
  EXPECT_EQ("a,b", CnFromDn("CN=a\\,b,DC=x"));
}

}  // namespace
