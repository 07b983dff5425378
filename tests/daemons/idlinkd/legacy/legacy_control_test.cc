// The legacy control and status requests answered by a connection without a
// directory agent: their status blocks, the items after them and the
// refusals of peers that did not prove to be root.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/fips_helper.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"
#include "ulmo/torvic_exception.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Show;
using legacytest::WithLegacy;

TEST(LegacyControl, StatusRequestsAnswerTheirBlockAndItems) {
  ISOLATED_OR_SKIP();
  struct Case {
    IPC_OPCODE opcode;
    bool authenticated;
    Block status;
    std::function<void(torvic::IPCReply&)> rest;  // reads what follows the health block
  } cases[] = {
      {IPC_USER_LOGIN, false, {13, 0, 0, ""}, nullptr},
      {IPC_ZONE_MFA_ENABLED, false, {0, 0, 0, ""},
       [](torvic::IPCReply& r) { EXPECT_EQ(0, r.getInt()); }},
      {IPC_FIPS_MODE, false, {0, 0, 0, ""},
       [](torvic::IPCReply& r) {
         EXPECT_EQ(torvic::FIPSHelper::isStarted() ? 1 : 0, r.getInt());
       }},
      // The auth request stays for the rest of the connection: last.
      {IPC_USER_LOGOUT, true, {13, 0, 0, ""}, nullptr},
  };
  WithLegacy([&](Legacy& l) {
    Block health = l.conn_->healthBlock();
    for (const Case& c : cases) {
      if (c.authenticated) l.Authenticate();
      torvic::IPCReply reply;
      l.Call(c.opcode, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.opcode;
      EXPECT_EQ(Show(c.status), Show(torvic::ReadStatus(reply))) << c.opcode;
      EXPECT_EQ(Show(health), Show(torvic::ReadStatus(reply))) << c.opcode;
      if (c.rest) c.rest(reply);
      EXPECT_TRUE(reply.atEnd()) << c.opcode;
    }
  });
}

// Root is known from the socket: its network change needs no auth request
// and is answered by a single int 0, without status blocks.
TEST(LegacyControl, NetworkChangeFromRootWithoutTheAuthRequest) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::IPCReply reply;
    l.Call(IPC_NETWORK_CHANGED, &reply);
    EXPECT_EQ(IPC_SUCCESS, reply.getResult());
    EXPECT_EQ(0, reply.getInt());
    EXPECT_TRUE(reply.atEnd());
    EXPECT_EQ(0, legacytest::Logged("Only root is allowed to report a network change."));
    l.ExpectPingWorks();
  });
}

TEST(LegacyControl, CloudConnectionInformationWithoutAgentIsAnErrorReply) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::IPCReply reply;
    l.Call(IPC_HLX_INFO, &reply);
    EXPECT_EQ(IPC_SUCCESS, reply.getResult());
    Block status = torvic::ReadStatus(reply);
    EXPECT_EQ(torvic::VALIDATION_FAILED, status.result);
    const std::string context = "Can not get ADAgent: Get HLX info";
    ASSERT_GE(status.text.size(), context.size()) << status.text;
    EXPECT_EQ(context, status.text.substr(status.text.size() - context.size()));
    EXPECT_EQ(Show(l.conn_->healthBlock()), Show(torvic::ReadStatus(reply)));
    EXPECT_TRUE(reply.atEnd());
    l.ExpectPingWorks();
  });
}

TEST(LegacyControl, CurrentDcWithoutAgentIsAnErrorReply) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::IPCReply reply;
    l.Call(IPC_CURRENT_DC, &reply);
    EXPECT_EQ(IPC_SUCCESS, reply.getResult());
    Block status = torvic::ReadStatus(reply);
    EXPECT_EQ(torvic::VALIDATION_FAILED, status.result);
    EXPECT_EQ(torvic::QHN_ERR_DIRECTORY, status.subsystem);
    EXPECT_EQ(BE_NOT_JOINED, status.code);
    const std::string context = ": Get Current DC";
    ASSERT_GT(status.text.size(), context.size()) << status.text;
    EXPECT_EQ(context, status.text.substr(status.text.size() - context.size()));
    EXPECT_EQ(Show(l.conn_->healthBlock()), Show(torvic::ReadStatus(reply)));
    EXPECT_TRUE(reply.atEnd());
    l.ExpectPingWorks();
  });
}

}  // namespace
