// Chunks of long group member lists, described by the connection's position
// in the list, and the group-policy gate of a login, without a directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "daemons/idlinkd/group_policy.h"
#include "idlinkd/login_driver.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::ADObject;

ADObject Group(const std::string& name, int members, int nameLen) {
  ADObject g("CN=" + name + ",DC=example,DC=test");
  g[AD_OBJECT_CLASS].addVal("group");
  g[TORVIC_GROUPNAME] = name;
  for (int i = 0; i < members; ++i) {
    g[TORVIC_GROUP_MEMBERS].addVal(std::string(nameLen, static_cast<char>('a' + i % 26)));
  }
  return g;
}

class LoginGroups : public ::testing::Test {
 protected:
  void SetUp() override {
    fd_ = logintest::LocalPair(&peer_);
    ASSERT_GE(fd_, 0);
    client_.reset(new logintest::DriverClient(fd_, nullptr));
    torvic::Props().setProperty(torvic::PN::NSS_SPLIT_GROUPS, "true");
  }
  void TearDown() override { close(peer_); }
  int& last() { return client_->sessionData().m_lastMember; }
  int fd_ = -1, peer_ = -1;
  std::unique_ptr<logintest::DriverClient> client_;
};

TEST_F(LoginGroups, ChunkLimitsTable) {
  struct Case {
    int members, nameLen;
    bool iterate;
    int before, after;
  } cases[] = {
      {99, 40, false, 7, 0},    // 99 members are never split
      {100, 1, false, 3, 3},    // 23 + 100 * 10 fits: position left alone
      {100, 1, true, 3, 0},     // ...and an iteration that reaches the end ends
      {100, 2, false, 0, 91},   // 100 members split once the names pass the budget
      {200, 8, false, 0, 58},   // 23 + 58 * 17 = 1009; the 59th would pass 1024
      {200, 8, false, 90, 58},  // a lookup counts from the first member
      {200, 8, true, 58, 116},  // the next chunk starts where the last ended
      {200, 8, true, 174, 0},   // the last chunk ends the list
  };
  for (const Case& c : cases) {
    ADObject g = Group("staff", c.members, c.nameLen);
    last() = c.before;
    client_->checkGroupMembership(g, true, true, c.iterate, torvic::COPS_NOCACHE);
    EXPECT_EQ(last(), c.after) << c.members << " " << c.before;
    EXPECT_EQ(g[TORVIC_GROUP_MEMBERS].size(), static_cast<unsigned>(c.members));
  }
}

TEST_F(LoginGroups, SplitOffAndPurge) {
  torvic::Props().setProperty(torvic::PN::NSS_SPLIT_GROUPS, "false");
  ADObject big = Group("huge", 5000, 8);
  last() = 4;
  client_->checkGroupMembership(big, true, true, true, torvic::COPS_NOCACHE);
  EXPECT_EQ(last(), 4);
  EXPECT_EQ(big[TORVIC_GROUP_MEMBERS].size(), 5000u);

  ADObject g = Group("staff", 3, 8);
  client_->checkGroupMembership(g, false, false, false, torvic::COPS_NOCACHE);
  EXPECT_FALSE(g.attributeExists(TORVIC_GROUP_MEMBERS, false));
  // Objects of other kinds pass unchanged.
  ADObject host("CN=h,DC=example,DC=test");
  host[AD_OBJECT_CLASS].addVal("ipHost");
  host[TORVIC_GROUP_MEMBERS].addVal("x");
  client_->checkGroupMembership(host, false, false, false, torvic::COPS_NOCACHE);
  EXPECT_TRUE(host.attributeExists(TORVIC_GROUP_MEMBERS, true));
}

}  // namespace

namespace {

TEST(LoginPolicy, UserPolicyAtLoginNeedsMachinePolicy) {
  int peer = -1;
  logintest::DriverClient client(logintest::LocalPair(&peer), nullptr);
  client.userLogin("alice");  // user policy is off by default: nothing
  torvic::Props().setProperty(torvic::PN::GP_USER_DISABLED, "false");
  auto code = [&] {
    try {
      client.userLogin("alice");
      return 0;
    } catch (const TORVICException& e) {
      return e.rc();
    }
  };
  torvic::GroupPolicyProcessor::DeleteGPP();
  EXPECT_EQ(3, code());  // no processor yet
  torvic::GroupPolicyProcessor::CreateGPP();
  EXPECT_EQ(-1, code());  // machine policy not applied yet
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_DISABLED, "true");
  EXPECT_EQ(0, code());
  torvic::Props().setProperty(torvic::PN::GP_ALL_DISABLED, "true");
  torvic::GroupPolicyProcessor::DeleteGPP();
  EXPECT_EQ(0, code());
  close(peer);
}

}  // namespace
