// The legacy authentication requests answered by a connection without a
// directory agent: where each puts a failure (status block, failure block or
// the dispatcher's reply) and the renewal's privilege check.
#include <gtest/gtest.h>

#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"
#include "ulmo/torvic_exception.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Show;
using legacytest::WithLegacy;

// How many log lines written so far hold `text`.
int Logged(const std::string& text) {
  return schedtest::CountLines(schedtest::LogLines(), text);
}

// `text` ends in `tail`.
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() &&
         text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(LegacyAuth, ValidatePlainPutsTheRefusalInTheStatusBlock) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::IPCRequest request(IPC_VALIDATE_PLAIN);
    request += std::string("alice");
    request += std::string("Secret-Pw.1");
    request += 7;
    torvic::IPCReply reply;
    l.Call(request, &reply);
    // The request as a whole succeeds; the status block tells the refusal.
    EXPECT_EQ(IPC_SUCCESS, reply.getResult());
    Block status = torvic::ReadStatus(reply);
    EXPECT_EQ(torvic::VALIDATION_FAILED, status.result);
    EXPECT_EQ(BE_NOT_JOINED, status.code);
    EXPECT_TRUE(EndsWith(status.text, ": Validate plain text user: alice")) << status.text;
    EXPECT_EQ(Show(l.conn_->healthBlock()), Show(torvic::ReadStatus(reply)));
    EXPECT_TRUE(reply.atEnd());
    EXPECT_EQ(0, Logged("Secret-Pw.1"));
    EXPECT_EQ(1, Logged("IPCClient1::doValidatePlain=alice createKrb5Cache=1"));

    // Without its flag the request fails as a whole; the connection serves on.
    torvic::IPCRequest shortened(IPC_VALIDATE_PLAIN);
    shortened += std::string("alice");
    shortened += std::string("Secret-Pw.1");
    torvic::IPCReply failed;
    l.Call(shortened, &failed);
    EXPECT_FALSE(failed.success());
    l.ExpectPingWorks();
  });
}

TEST(LegacyAuth, ValidateKerberosFailuresAreFailureBlocksWithNothingAfter) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    int items;  // of ticket and service, in order
    int code;   // of the failure block
  } cases[] = {{"both (no agent)", 2, BE_NOT_JOINED}, {"no service", 1, 0}, {"nothing", 0, 0}};
  WithLegacy([&](Legacy& l) {
    for (const Case& c : cases) {
      torvic::IPCRequest request(IPC_VALIDATE_KERBEROS);
      if (c.items > 0) request += std::string("\x6e\x03\x02\x01\x05", 5);
      if (c.items > 1) request += std::string("host");
      torvic::IPCReply reply;
      l.Call(request, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << c.what;
      Block status = torvic::ReadStatus(reply);
      EXPECT_EQ(torvic::OPERATION_FAILED, status.result) << c.what;
      EXPECT_EQ(c.code, status.code) << c.what;
      EXPECT_FALSE(status.text.empty()) << c.what;
      EXPECT_EQ(Show(l.conn_->healthBlock()), Show(torvic::ReadStatus(reply))) << c.what;
      EXPECT_TRUE(reply.atEnd()) << c.what;
    }
    l.ExpectPingWorks();
  });
}

TEST(LegacyAuth, RenewIsForTheSuperuserOnly) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    // Root, but without the auth request: refused, the name not read.
    torvic::IPCRequest request(IPC_RENEW_CREDENTIALS);
    request += std::string("alice");
    torvic::IPCReply refused;
    l.Call(request, &refused);
    EXPECT_EQ(IPC_SUCCESS, refused.getResult());
    EXPECT_EQ(Show({torvic::VALIDATION_NO_PRIVILEGE, 0, 0, ""}),
              Show(torvic::ReadStatus(refused)));
    torvic::ReadStatus(refused);
    EXPECT_EQ("Client lacks privilege", refused.getString());
    EXPECT_TRUE(refused.atEnd());
    EXPECT_EQ(1, Logged("doRenewUserCredentials: client unknown or lacks privilege"));

    // After it, the renewal is tried: without an agent it fails in the
    // dispatcher's reply.
    l.Authenticate();
    torvic::IPCRequest again(IPC_RENEW_CREDENTIALS);
    again += std::string("alice");
    torvic::IPCReply failed;
    l.Call(again, &failed);
    EXPECT_EQ(IPC_UNSUCCESSFUL, failed.getResult());
    l.ExpectPingWorks();
  });
}

}  // namespace
