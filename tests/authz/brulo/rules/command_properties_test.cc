#include "authz/brulo/rules/command_properties.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "authz/brulo/rules/account_names.h"
#include "tests/harness/isolated.h"

namespace brulo {
namespace {

typedef std::vector<std::string> V;

CommandProperties Props(const std::string& rolerun, int flags, const std::string& keep = "",
                        const std::string& del = "", const std::string& add = "") {
  CommandProperties p;
  p.fill("/bin/ls", 0, rolerun, "", 500, 0, flags, keep, del, add, "", "", "", "");
  return p;
}

TEST(CommandProperties, ConstructorDefaults) {
  CommandProperties p;
  EXPECT_TRUE(p.selfAuth());
  EXPECT_TRUE(p.authRequired());
  EXPECT_EQ("Self", p.getAuthMethod(false));
  EXPECT_EQ(500, p.priority());
  EXPECT_EQ(0, p.commandForm());
  EXPECT_FALSE(p.negated());
  EXPECT_EQ("(none)", p.getCmdEnvStr());
}

TEST(CommandProperties, AuthMethod) {
  const int self = 1 << 1, target = 1 << 2, cloud = 1 << 5;
  struct Case {
    int flags;
    std::string upper, lower;
    bool required;
  } cases[] = {
      {0, "", "", false},
      {self, "Self", "self", true},
      {self | target, "Self", "self", true},
      {target, "As", "as", true},
      {target | cloud, "As&Cloud", "as&cloud", true},
      {self | target | cloud, "Self&Cloud", "self&cloud", true},
      {cloud, "Cloud", "cloud", true},
  };
  for (const Case& c : cases) {
    CommandProperties p = Props("*", c.flags);
    EXPECT_EQ(c.upper, p.getAuthMethod(false)) << c.flags;
    EXPECT_EQ(c.lower, p.getAuthMethod(true)) << c.flags;
    EXPECT_EQ(c.required, p.authRequired()) << c.flags;
  }
}

TEST(CommandProperties, EnvironmentText) {
  struct Case {
    std::string keep, del, add, text;
  } cases[] = {
      {"", "", "", "(none)"},
      {"", "A,B", "X=1", "add(X=1):del(A,B)"},
      {"HOME", "", "", "keep(HOME)"},
      {"K", "D", "A", "add(A):keep(K):del(D)"},
      {"K,,L", "", "", "keep(K,L)"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.text, Props("*", 0, c.keep, c.del, c.add).getCmdEnvStr()) << c.text;
  EXPECT_TRUE(Props("*", 0, "", "", "X=1").addListPresent());
  EXPECT_FALSE(Props("*", 0).addListPresent());
}

TEST(CommandProperties, RunAsSplitting) {
  const int root = static_cast<int>(0x80000000u);
  struct Case {
    std::string text;
    int flags;
    std::string users;
    V userList, groupList;
  } cases[] = {
      {"*,$:ANY", 0, "*,$", {"*", "$"}, {"ANY"}},
      {"*:$:ANY", 0, "*:$:ANY", {"*:$:ANY"}, {}},
      {"", root, "root", {"root"}, {}},
      {"", 0, "", {}, {}},
      {":", 0, "", {}, {}},
      {"*", root, "*", {"*"}, {}},
  };
  for (const Case& c : cases) {
    CommandProperties p;
    p.fill("x", 0, c.text, "", 1, 0, c.flags, "", "", "", "", "", "", "");
    EXPECT_EQ(c.users, p.runAsUsersText()) << c.text;
    EXPECT_EQ(c.userList, p.runAsUsers()) << c.text;
    EXPECT_EQ(c.groupList, p.runAsGroups()) << c.text;
    EXPECT_EQ(c.text, p.doRunAsList());
  }
  CommandProperties neg;
  neg.fill("!/bin/su", 0, "", "*", 1, 0, 0, "", "", "", "", "", "", "");
  EXPECT_TRUE(neg.negated());
  V sh;
  neg.shRunAs(sh);
  EXPECT_EQ(V{"*"}, sh);
  CommandProperties copy;
  copy = neg;
  EXPECT_EQ("!/bin/su", copy.command());
  EXPECT_FALSE(copy.selfAuth());
}

TEST(AccountNames, IdForms) {
  struct Case {
    const char* text;
    bool ok;
    int id;
  } cases[] = {{"#0", true, 0},   {"#1500", true, 1500}, {"#", false, -7}, {"0", false, -7},
               {"#1x", false, -7}, {"#-1", false, -7},  {"", false, -7},  {nullptr, false, -7},
               {"12", false, -7},  {"#99999999999", false, -7}};
  for (const Case& c : cases) {
    int id = -7;
    EXPECT_EQ(c.ok, IS_UID(c.text, &id)) << (c.text ? c.text : "null");
    EXPECT_EQ(c.id, id);
    EXPECT_EQ(c.ok, IS_GID(c.text, nullptr));
  }
}

std::string Members(int n) {
  std::string m;
  for (int i = 0; i < n; ++i) m += (i ? ",member" : "member") + std::to_string(i);
  return m;
}

TEST(AccountNames, RunAsNamesFromTheAccountFiles) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs()
      .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\n")
      .file("/etc/passwd", "toor:x:0:0:root:/root:/bin/sh\nalice:x:1500:1500::/home/a:/bin/sh\n")
      .file("/etc/group", "wheel:x:10:alice\nlocalbig:x:2000:" + Members(150) + "\n");
  EXPECT_TRUE(iso.run([] {
    struct Case {
      std::string entry, user, group;
    } cases[] = {
        {"#0", "toor", "#0"},
        {"#10", "#10", "wheel"},
        {"alice", "alice", "alice"},
        {"nobody-here", "nobody-here", "nobody-here"},
        {"*", "*", "*"},
        {"ANY", "ANY", "ANY"},
        {"$", "$", "$"},
        {"", "", ""},
        {"%wheel", "%wheel", "%wheel"},  // a group named "%wheel" is looked up, not found
        {"localbig", "localbig", "localbig"},
        {"#1x", "#1x", "#1x"},
    };
    for (const Case& c : cases) {
      EXPECT_EQ(c.user, getUserName(c.entry)) << c.entry;
      EXPECT_EQ(c.group, getGrpName(c.entry)) << c.entry;
    }
    // A group of 150 members does not fit the first 1024 bytes.
    struct group gr;
    std::vector<char> buf;
    ASSERT_EQ(0, LookupGroup("localbig", &gr, buf));
    EXPECT_GT(buf.size(), 1024u);
    int n = 0;
    while (gr.gr_mem[n] != nullptr) ++n;
    EXPECT_EQ(150, n);
    std::vector<char> small(1024);
    EXPECT_EQ(ERANGE, GET_GRNAM("localbig", &gr, small.data(), small.size()));
    EXPECT_EQ(2, LookupGroup("nothere", &gr, buf));
    struct passwd pw;
    EXPECT_EQ(0, GET_PWNAM("#1500", &pw, small.data(), small.size()));
    EXPECT_STREQ("alice", pw.pw_name);
  }));
}

}  // namespace
}  // namespace brulo
