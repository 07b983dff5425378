#include "authz/brulo/rules/right.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"
#include "tests/authz/brulo/rules/rules_objects.h"

namespace brulo {
namespace {

using namespace brulo::testing;

class RightTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    SetBruloClock([] { return static_cast<time_t>(At(3, 10)); });
  }
  void TearDown() override {
    Role::ReleaseAssociations(roles_);
    SetBruloClock(nullptr);
  }
  RolePtr MakeRole(const std::string& name, const std::string& hours) {
    roles_.push_back(std::make_shared<Role>(name, "", Data(hours)));
    return roles_.back();
  }
  std::vector<RolePtr> roles_;
};

RightPtr Make(unsigned int op, const std::string& payload = "") {
  return Right::CreateRightPtr(payload.empty() ? ApplicationData::GetPermissiveDataPtr()
                                               : Data(EveryHour(), 0, 0, payload),
                               op, "desc", "name");
}

TEST_F(RightTest, KindsFromTheTypeByte) {
  struct Case {
    unsigned int op;
    bool command, pam, group;
    bool shell, rolerun;
  } cases[] = {
      {0x00000007u, false, false, false, false, false},
      {0x01000001u, true, false, false, false, true},
      {0x02000001u, false, true, false, false, false},
      {0x03000001u, false, false, true, false, false},
      {0x04000001u, true, false, false, true, false},
      {0x05000001u, true, false, false, false, false},  // no run-as lists
  };
  for (const Case& c : cases) {
    RightPtr r = Make(c.op, c.pam || c.group ? PayloadString("sshd") : "");
    EXPECT_EQ(c.op >> 24, r->type());
    EXPECT_EQ(c.command, Command::FromRightPtr(r) != nullptr) << std::hex << c.op;
    EXPECT_EQ(c.pam, Pam::FromRightPtr(r) != nullptr) << std::hex << c.op;
    EXPECT_EQ(c.group, Group::FromRightPtr(r) != nullptr) << std::hex << c.op;
    EXPECT_EQ(c.shell, r->usableByRoleshell()) << std::hex << c.op;
    EXPECT_EQ(c.rolerun, r->usableByRolerun()) << std::hex << c.op;
  }
  try {
    Make(0x06000010u);
    ADD_FAILURE();
  } catch (const BruloException& e) {
    EXPECT_STREQ("Unknown operation type 6 (full: 100663312 [0x06000010])", e.what());
  }
  EXPECT_THROW(Make(0xFF000000u), BruloException);
  // A PAM right read from a payload without a string item.
  EXPECT_THROW(Make(0x02000001u), BruloOutOfBoundsException);
  unsigned char raw[39] = {};
  EXPECT_TRUE(Right::CreateRightPtr(raw, 39, 0x00000001u, "d", "n"));
  EXPECT_THROW(Right::CreateRightPtr(raw, 38, 0x00000001u, "d", "n"), BruloException);
}

TEST_F(RightTest, BothRunAsListsForTypeFive) {
  RightPtr r = Make(0x05000001u);
  Command::FromRightPtr(r)->props().fill("/bin/ls", 0, "*", "", 500, 0, 0, "", "", "", "", "",
                                         "", "");
  EXPECT_TRUE(r->usableByRolerun());
  EXPECT_FALSE(r->usableByRoleshell());
  Command::FromRightPtr(r)->props().fill("/bin/ls", 0, "", "$", 500, 0, 0, "", "", "", "", "", "",
                                         "");
  EXPECT_FALSE(r->usableByRolerun());
  EXPECT_TRUE(r->usableByRoleshell());
}

TEST_F(RightTest, RestrictedOnlyWhenEveryRoleIs) {
  RightPtr r = Make(0x01000001u);
  EXPECT_TRUE(r->isRestricted());  // no role
  RolePtr off = MakeRole("off", HourBits({{1, 1}}));
  Role::AssociateRight(r, off, true);
  EXPECT_TRUE(r->isRestricted());
  RolePtr on = MakeRole("on", EveryHour());
  Role::AssociateRight(r, on, true);
  EXPECT_FALSE(r->isRestricted());
  EXPECT_TRUE(r->isInRole("on"));
  EXPECT_FALSE(r->isInRole("ON"));
  EXPECT_FALSE(r->isAddedToRshRole());
  on->setRsh("rs");
  EXPECT_TRUE(r->isAddedToRshRole());
}

TEST_F(RightTest, SortFindAndRoleLists) {
  std::vector<RightPtr> rights{Make(0x05000003u), Make(0x01000002u), Make(0x05000001u),
                               Make(0x01000002u)};
  RightPtr secondOfTwo = rights[3];
  RolePtr role = MakeRole("r", EveryHour());
  Role::AssociateRights(rights, role, true);
  std::vector<RightPtr> sorted;
  role->getRights(sorted);
  ASSERT_EQ(4u, sorted.size());
  EXPECT_EQ(0x01000002u, sorted[0]->operation());
  EXPECT_EQ(secondOfTwo, sorted[1]);  // equal words keep their order
  EXPECT_EQ(0x05000001u, sorted[2]->operation());
  EXPECT_EQ(0x05000003u, sorted[3]->operation());
  EXPECT_EQ(rights[1], Right::Find(rights, 0x01000002u));
  EXPECT_FALSE(Right::Find(rights, 0x01000009u));
  std::vector<RolePtr> owners;
  sorted[0]->getRoles(owners);
  ASSERT_EQ(1u, owners.size());
  EXPECT_EQ(role, owners[0]);

  std::vector<Command*> commands;
  int prio[] = {20, 10, 20, 10};
  for (int i = 0; i < 4; ++i) {
    Command* c = Command::FromRightPtr(rights[i]);
    c->props().fill("x", 0, "*", "", prio[i], 0, 0, "", "", "", "", "", "", "");
    commands.push_back(c);
  }
  Command::Sort(commands);
  EXPECT_EQ(Command::FromRightPtr(rights[1]), commands[0]);
  EXPECT_EQ(Command::FromRightPtr(rights[3]), commands[1]);
  EXPECT_EQ(Command::FromRightPtr(rights[0]), commands[2]);
  EXPECT_EQ(Command::FromRightPtr(rights[2]), commands[3]);

  std::string text = role->toString(0, true);
  EXPECT_NE(std::string::npos,
            text.find(" Rights: \n     Name: name\n     Description: desc\n"
                      "     Operation Number: 01000002 (16777218)\n     Roles: [r] \n"))
      << text;
}

TEST_F(RightTest, PamMatchAndTexts) {
  struct Case {
    std::string app;
    bool sshd;
  } cases[] = {{"*", true}, {"sshd", true}, {"ss*", true}, {"s?hd", true},
               {"login", false}, {"sshd2", false}, {"[", false}};
  for (const Case& c : cases) {
    Pam p(ApplicationData::GetPermissiveDataPtr(), 0x02000001u, "d", "n", c.app);
    EXPECT_EQ(c.sshd, p.match("sshd")) << c.app;
  }
  RightPtr r = Make(0x02000005u, PayloadString("sshd"));
  EXPECT_EQ("sshd", Pam::FromRightPtr(r)->application());
  EXPECT_EQ(
      " Name: name\n Description: desc\n Operation Number: 02000005 (33554437)\n"
      " Application: sshd\n",
      r->toString(0));
  std::string p = "X", s = ":";
  EXPECT_EQ(
      "X:Name:name\nX:Description:desc\nX:Operation Number:02000005 (33554437)\n"
      "X:Application:sshd\n",
      r->OutPutString(p, s));
  RightPtr g = Make(0x03000001u, PayloadString("wheel"));
  EXPECT_EQ("    Name: name\n    Description: desc\n    Operation Number: 03000001 (50331649)\n"
            "    Group: wheel\n",
            g->toString(4));
}

TEST_F(RightTest, CommandTexts) {
  RightPtr r = Make(0x05000002u);
  RolePtr role = MakeRole("web", EveryHour());
  Role::AssociateRight(r, role, false);
  Command* c = Command::FromRightPtr(r);
  c->props().fill("/bin/ls *", 1, "*", "$", 10, 022, 0x22 | 0x10, "", "A,B", "X=1", "USERPATH",
                  "", "", "sha256:abc");
  // The base slots print the base text only.
  EXPECT_EQ(std::string::npos, r->toString(0).find("Command:"));
  EXPECT_EQ(
      " Name: name\n Description: desc\n Operation Number: 05000002 (83886082)\n Roles: [web] \n"
      " Command: /bin/ls *\n Form: Regex\n No Exec: False\n Disable Path Traverse: False\n"
      " Auth Required: True\n    as: Self&Cloud\n"
      " Quorvane MFA Service authentication: Required\n"
      " Priority: 0x000a (10)\n Preserve Groups: False\n Mask: 022 (18)\n"
      " Search Path: USERPATH\n Reset Env vars: True\n Keep Env vars:\n Delete Env vars:\n"
      "    A\n    B\n Add Env vars:\n    X=1\n SELinux role: \n SELinux type: \n"
      " Digest: sha256:abc\n",
      c->toString(0, 2));
  EXPECT_EQ(std::string::npos, c->toString(0, 1).find("Quorvane"));
  std::string p = "X", s = "|";
  EXPECT_EQ(
      "X|Name|name\nX|Description|desc\nX|Operation Number|05000002 (83886082)\nX|Roles|web\n"
      "X|Command|/bin/ls *\nX|Form|regex\nX|No Exec|false\nX|Disable Path Traverse|false\n"
      "X|Auth Required|true\nX|Auth Required as|self&cloud\n"
      "X|Quorvane MFA Service Authentication|required\n"
      "X|Priority|0x000a (10)\nX|Preserve Groups|false\nX|Mask|022 (18)\n"
      "X|Search Path|USERPATH\nX|Reset Env vars|true\nX|Keep Env vars|\n"
      "X|Delete Env vars|A\nX|Delete Env vars|B\nX|Add Env vars|X=1\n"
      "X|SELinux role|\nX|SELinux type|\nX|Digest|sha256:abc\n",
      c->OutPutString(p, s, 2));
}

}  // namespace
}  // namespace brulo
