// The legacy password changes (37, 38) answered by a connection without a
// directory agent: the failure of the call is the error reply of its
// context, and the exit line keeps the starting status (the changes
// themselves are in dc/ntlm_dc_test.cc).
#include <gtest/gtest.h>

#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"
#include "ulmo/torvic_exception.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Logged;
using legacytest::WithLegacy;

TEST(LegacyMsRpc, PasswordChangesThatFailAreErrorRepliesWithTheStartingStatusLogged) {
  ISOLATED_OR_SKIP();
  const std::string hash(32, 'c');
  WithLegacy([&](Legacy& l) {
    for (IPC_OPCODE opcode : {IPC_MSRPC_CHANGE_PASSWORD_MSCHAP, IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2}) {
      torvic::IPCRequest request(opcode);
      request += std::string("bob");
      for (int i = 0; i < 4; ++i) request += hash;
      torvic::IPCReply reply;
      l.Call(request, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << opcode;
      Block status = torvic::ReadStatus(reply);
      EXPECT_EQ(torvic::VALIDATION_FAILED, status.result) << opcode;
      EXPECT_EQ(BE_NOT_JOINED, status.code) << opcode;
      EXPECT_NE(std::string::npos, status.text.find("Vaz Change Password")) << status.text;
      torvic::ReadStatus(reply);
      EXPECT_TRUE(reply.atEnd()) << opcode;
    }
    EXPECT_EQ(1, Logged("O:doVazChangeUserPassword - user=bob (ntStatus=0xc0000022)"));
    EXPECT_EQ(1, Logged("O:doVazChangeUserPassword2 - user=bob (ntStatus=0xc0000022)"));
    // Only 38 logs its entry.
    EXPECT_EQ(1, Logged("I:doVazChangeUserPassword2 - user=bob"));
    EXPECT_EQ(0, Logged("I:doVazChangeUserPassword -"));
    EXPECT_EQ(0, Logged(hash));
  });
}

}  // namespace
