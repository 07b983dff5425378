// Local account profiles read from their directory objects and rendered as
// passwd and group lines (LocalAccountHandler).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/libulmo/objects/local_accounts.h"
#include "ulmo/ad_object.h"

namespace {

using torvic::ADObject;
using torvic::LocalAccountHandler;

typedef std::vector<std::pair<std::string, std::vector<std::string>>> Attrs;

ADObject Make(const Attrs& attrs) {
  ADObject o;
  o.dn("CN=p,CN=LocalUsers,CN=z1,CN=Program Data,DC=example,DC=test");
  for (const auto& a : attrs) {
    for (const std::string& v : a.second) o[a.first].addVal(v);
  }
  return o;
}

struct UserCase {
  const char* what;
  Attrs attrs;
  const char* line;  // nullptr: refused
  int kind, state;
};

TEST(LocalProfiles, UserObjectsGiveTheirPasswdLineKindAndState) {
  const UserCase cases[] = {
      {"keywords layout",
       {{"cn", {"p"}},
        {"keywords",
         {"login:ann", "uid:20001", "gid:20000", "gecos:Ann B", "home:/home/ann", "shell:/bin/sh",
          "profileflag:1"}}},
       "ann:x:20001:20000:Ann B:/home/ann:/bin/sh", 1, 1},
      {"rfc attributes win over keys",
       {{"cn", {"p"}},
        {"uid", {"bea"}},
        {"uidNumber", {"7"}},
        {"gidNumber", {"8"}},
        {"loginShell", {"/bin/zsh"}},
        {"unixHomeDirectory", {"/h/bea"}},
        {"gecos", {"Bea"}},
        {"keywords", {"uid:99", "login:other", "profileflag:3"}}},
       "bea:x:7:8:Bea:/h/bea:/bin/zsh", 1, 3},
      {"cn when no name is stored, unset fields empty", {{"cn", {"cid"}}}, "cid:x:::::", 0, 0},
      {"a value without a colon is keyed by itself, the last repeated key wins",
       {{"cn", {"dee"}}, {"keywords", {"profileflag", "uid:1", "uid:2"}}},
       "dee:x:2::::", 1, 0},
      {"state code outside the table",
       {{"cn", {"eve"}}, {"keywords", {"profileflag:4"}}}, "eve:x:::::", 1, 0},
      {"empty state code: no state", {{"cn", {"fay"}}, {"keywords", {"profileflag:"}}},
       "fay:x:::::", 0, 0},
      {"largest id", {{"cn", {"gil"}}, {"keywords", {"uid:4294967295"}}}, "gil:x:4294967295::::",
       0, 0},
      {"id beyond 32 bits", {{"cn", {"x"}}, {"keywords", {"uid:4294967296"}}}, nullptr, 0, 0},
      {"id not decimal", {{"cn", {"x"}}, {"keywords", {"gid:-1"}}}, nullptr, 0, 0},
      {"colon in a field", {{"cn", {"x"}}, {"keywords", {"home:/a:b"}}}, nullptr, 0, 0},
      {"newline in the name", {{"cn", {"x"}}, {"keywords", {"login:a\nroot"}}}, nullptr, 0, 0},
      {"no name at all", {{"keywords", {"uid:1"}}}, nullptr, 0, 0},
  };
  for (const UserCase& c : cases) {
    LocalAccountHandler::LocalUserPtr u = LocalAccountHandler::UserFromObject(Make(c.attrs));
    if (c.line == nullptr) {
      EXPECT_EQ(nullptr, u) << c.what;
      continue;
    }
    ASSERT_NE(nullptr, u) << c.what;
    EXPECT_EQ(c.line, LocalAccountHandler::MarshalPasswdEntry(*u)) << c.what;
    EXPECT_EQ(c.kind, u->kind) << c.what;
    EXPECT_EQ(c.state, u->state) << c.what;
  }
}

TEST(LocalProfiles, GroupObjectsGiveTheirGroupLineKindAndState) {
  const UserCase cases[] = {
      {"members of several values joined in order",
       {{"cn", {"staff"}}, {"keywords", {"gid:300", "member:a,b", "member:c", "profileflag:1"}}},
       "staff:x:300:a,b,c", 1, 1},
      {"login key names the group", {{"cn", {"cn1"}}, {"keywords", {"login:ops", "profileflag:3"}}},
       "ops:x::", 1, 3},
      {"groups cannot be disabled", {{"cn", {"two"}}, {"keywords", {"profileflag:2"}}}, "two:x::",
       1, 0},
      {"rfc gid", {{"cn", {"g"}}, {"gidNumber", {"42"}}}, "g:x:42:", 0, 0},
      {"control character in a member", {{"cn", {"g"}}, {"keywords", {"member:a\tb"}}}, nullptr,
       0, 0},
      {"gid not decimal", {{"cn", {"g"}}, {"keywords", {"gid:x"}}}, nullptr, 0, 0},
  };
  for (const UserCase& c : cases) {
    LocalAccountHandler::LocalGroupPtr g = LocalAccountHandler::GroupFromObject(Make(c.attrs));
    if (c.line == nullptr) {
      EXPECT_EQ(nullptr, g) << c.what;
      continue;
    }
    ASSERT_NE(nullptr, g) << c.what;
    EXPECT_EQ(c.line, LocalAccountHandler::MarshalGroupEntry(*g)) << c.what;
    EXPECT_EQ(c.kind, g->kind) << c.what;
    EXPECT_EQ(c.state, g->state) << c.what;
  }
}

}  // namespace
