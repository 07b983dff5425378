// The legacy authorization and policy requests answered by a connection
// without a directory agent: the group policy settings and failures, the
// privilege rules of the role requests, and where look-ups fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/gp/group_policy_processor.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Show;
using legacytest::WithLegacy;

// Opcode 17 with the kind and, when given, a user name.
void UpdatePolicy(Legacy& l, int kind, const char* user, torvic::IPCReply* reply) {
  torvic::IPCRequest request(IPC_UPDATE_GP);
  request += kind;
  if (user != nullptr) request += std::string(user);
  l.Call(request, reply);
}

TEST(LegacyPolicy, UpdateBySettingsAndFailures) {
  ISOLATED_OR_SKIP();
  const struct {
    const char* conf;
    int kind;
    const char* user;
    bool processor;
    Block expected;
  } cases[] = {
      {"gp.all.disabled: true\n", 0, nullptr, true,
       {0, 0, 0, "Group Policy disabled on this machine."}},
      {"gp.all.disabled: true\n", 7, nullptr, true,  // the kind is not read
       {0, 0, 0, "Group Policy disabled on this machine."}},
      {"", 1, nullptr, true, {0, 0, 0, "User Policy disabled on this machine."}},
      {"gp.machine.disabled: true\n", 0, nullptr, true,
       {0, 0, 0, "Machine Policy disabled on this machine."}},
      {"gp.user.disabled: false\n", 1, "bob", false, {9, 8, 3, "GP is not ready."}},
      // The machine's update needs the agent first.
      {"", 0, nullptr, true, {9, 8, 12, ""}},
  };
  for (const auto& c : cases) {
    WithLegacy([&](Legacy& l) {
      l.Authenticate();
      if (c.processor) torvic::GroupPolicyProcessor::CreateGPP();
      torvic::IPCReply reply;
      UpdatePolicy(l, c.kind, c.user, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.conf << c.kind;
      Block got = torvic::ReadStatus(reply);
      if (c.expected.text.empty()) got.text.clear();
      EXPECT_EQ(Show(c.expected), Show(got)) << c.conf << c.kind;
      torvic::ReadStatus(reply);
      EXPECT_TRUE(reply.atEnd());
      torvic::GroupPolicyProcessor::DeleteGPP();
      l.ExpectPingWorks();
    }, c.conf);
  }
}

TEST(LegacyPolicy, UpdatesOnlyForRootOrTheUserHimself) {
  ISOLATED_OR_SKIP();
  const struct {
    int kind;
    const char* user;
    bool denied;
  } cases[] = {
      {0, nullptr, true},
      {1, "bob", true},    // without a directory nobody is bob
      {1, nullptr, false},  // user policy disabled: nothing to refuse
  };
  for (const auto& c : cases) {
    WithLegacy([&](Legacy& l) {
      torvic::GroupPolicyProcessor::CreateGPP();
      torvic::IPCReply reply;
      UpdatePolicy(l, c.kind, c.user, &reply);
      Block got = torvic::ReadStatus(reply);
      EXPECT_EQ(c.denied ? torvic::VALIDATION_NO_PRIVILEGE : 0, got.result) << c.kind;
      torvic::ReadStatus(reply);
      if (c.denied) {
        EXPECT_EQ("Client lacks privilege", reply.getString());
      }
      EXPECT_TRUE(reply.atEnd());
      EXPECT_EQ(c.denied ? 1 : 0,
                legacytest::Logged("doUpdatePolicy denied: client unknown or lacks privilege"));
      torvic::GroupPolicyProcessor::DeleteGPP();
    }, c.user != nullptr ? "gp.user.disabled: false\n" : "");
  }
}

TEST(LegacyPolicy, BadRequests) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::IPCReply kind;
    UpdatePolicy(l, 2, nullptr, &kind);
    EXPECT_EQ(IPC_BAD_REQUEST, kind.getResult());
    torvic::IPCRequest group(IPC_VALIDATE_USER_GROUP);
    group += std::string("bob");
    group += std::vector<std::string>{"unixusers"};
    group += 0;
    group += 3;  // no such group-name kind
    torvic::IPCReply form;
    l.Call(group, &form);
    EXPECT_EQ(IPC_BAD_REQUEST, form.getResult());
    // Without a directory the sandbox test fails in the dispatcher.
    torvic::IPCRequest sandbox(IPC_BRULO_SANDBOX);
    sandbox += std::string("bob");
    torvic::IPCReply failed;
    l.Call(sandbox, &failed);
    EXPECT_EQ(IPC_UNSUCCESSFUL, failed.getResult());
    l.ExpectPingWorks();
  });
}

TEST(LegacyPolicy, RolesOfAllUsersForRootOnly) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    auto allUsers = [&](torvic::IPCReply* reply) {
      torvic::IPCRequest request(IPC_BRULO_GET_ROLES_LOCAL);
      request += std::string("all users");
      l.Call(request, reply);
      EXPECT_EQ(IPC_SUCCESS, reply->getResult());
      Block b = torvic::ReadStatus(*reply);
      torvic::ReadStatus(*reply);
      return b.result;
    };
    torvic::IPCReply refused;
    EXPECT_EQ(torvic::VALIDATION_NO_PRIVILEGE, allUsers(&refused));
    EXPECT_EQ("Client lacks privilege", refused.getString());
    EXPECT_EQ(1, legacytest::Logged(
                     "doBruloGetRolesLocal denied: client unknown or lacks privilege"));
    l.Authenticate();
    torvic::IPCReply roles;
    EXPECT_EQ(0, allUsers(&roles));
    // No rules read from the directory and no rules cache: the header
    // alone, offline.
    torvic::ADObjectList list = roles.getADObjectList();
    ASSERT_EQ(1u, list.size());
    EXPECT_TRUE(list.begin()->getBool("offline", false));
    EXPECT_TRUE(roles.atEnd());

    // A user's roles need the directory: the brulo failure.
    torvic::IPCRequest named(IPC_BRULO_GET_ROLES);
    named += std::string("bob");
    torvic::IPCReply failed;
    l.Call(named, &failed);
    EXPECT_EQ(Show({1, 0, 0, "error during brulo request"}), Show(torvic::ReadStatus(failed)));

    torvic::IPCReply enabled;
    l.Call(IPC_BRULO_ENABLED, &enabled);
    torvic::ReadStatus(enabled);
    torvic::ReadStatus(enabled);
    EXPECT_EQ(0, enabled.getInt());
  });
}

}  // namespace
