// The SMB2 client against the test domain controller: anonymous and signed
// sessions on 2.1 and 3.1.1, a DCE/RPC bind carried over the samr pipe both
// by transceive and by write and read, the DC's refusals, and answers whose
// signature was tampered with on the way; the port probe.
#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "platform/libulmo/msrpc/rpc_pdu.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "platform/libulmo/smb2/smb2_client.h"
#include "platform/libulmo/smb2/smb_port.h"
#include "tests/platform/libulmo/dc/smb2_editing_relay.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr uint32_t kNtStatusLogonFailure = 0xC000006Du;
constexpr uint32_t kNtStatusObjectNameNotFound = 0xC0000034u;
// Unicode, request target, sign, NTLM, always sign, extended session
// security, target info, version, 128-bit, key exchange, 56-bit.
constexpr uint32_t kNtlmFlags = 0xE2888215u;

struct Dialects {
  const char* name;
  std::vector<uint16_t> offered;
  uint16_t chosen;
};
const Dialects kDialects[] = {
    {"2.1", {torvic::kSmb2Dialect21}, torvic::kSmb2Dialect21},
    {"3.1.1", {torvic::kSmb2Dialect311}, torvic::kSmb2Dialect311},
    {"both", {torvic::kSmb2Dialect21, torvic::kSmb2Dialect311}, torvic::kSmb2Dialect311},
};

torvic::RpcSyntax Samr() { return {torvic::RpcUuid("12345778-1234-abcd-ef00-0123456789ac"), 1}; }

std::string SamrBind() { return torvic::WriteRpcBind(torvic::RPC_BIND, 1, 0, Samr(), 0, nullptr); }

void ExpectBindAck(const std::string& fragment) {
  torvic::RpcPdu pdu = torvic::ReadRpcPdu(fragment);
  ASSERT_EQ(torvic::RPC_BIND_ACK, pdu.header.type);
  EXPECT_EQ(0, torvic::ReadRpcBindAck(pdu).result);
}

// `f` throws SMBException with the NT status `status`.
template <typename F>
void ExpectRefusal(uint32_t status, F f) {
  try {
    f();
    ADD_FAILURE() << "not refused";
  } catch (const torvic::SMBException& e) {
    EXPECT_EQ(static_cast<int>(status), e.rc()) << e.what();
  }
}

// A session of `user` set up by relaying our own NTLM client's messages,
// with its key when `withKey`.
void RelayedSession(torvic::Smb2Client& smb, const std::string& user, const std::string& password,
                    bool withKey) {
  torvic::NtlmSSP ntlm("EXAMPLE", "WS1", user, Shredder(password.c_str()), kNtlmFlags, 2, false);
  std::string negotiate, authenticate;
  ntlm.getMsgType1(negotiate);
  ntlm.setMsgType2(smb.sessionSetupNegotiate(negotiate));
  ntlm.getMsgType3(authenticate);
  smb.sessionSetupAuthenticate(authenticate, withKey ? ntlm.sessionKey() : torvic::SecretView());
}

TEST(Smb2DcTest, AnonymousSessionTransceivesABindOnEachDialect) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  for (const Dialects& d : kDialects) {
    SCOPED_TRACE(d.name);
    torvic::Smb2Client smb("127.0.0.1", torvic::kSmbPort, 10, d.offered);
    EXPECT_EQ(d.chosen, smb.dialect());
    smb.sessionSetupAnonymous();
    EXPECT_FALSE(smb.signing());
    smb.treeConnect("IPC$");
    std::string pipe = smb.openPipe("samr");
    bool more = true;
    ExpectBindAck(smb.transceive(pipe, SamrBind(), 4280, &more));
    EXPECT_FALSE(more);
    smb.close(pipe);
    smb.treeDisconnect();
    smb.logoff();
    EXPECT_FALSE(smb.broken());
  }
}

TEST(Smb2DcTest, RelayedSessionWithItsKeyIsSignedOnEachDialect) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  const harness::DcAccount* alice = dc.user("alice");
  ASSERT_NE(nullptr, alice);
  for (const Dialects& d : kDialects) {
    SCOPED_TRACE(d.name);
    torvic::Smb2Client smb("127.0.0.1", torvic::kSmbPort, 10, d.offered);
    RelayedSession(smb, "alice", alice->password, true);
    EXPECT_TRUE(smb.signing());
    smb.treeConnect("IPC$");
    // A refusal on a signed session is signed too, and carries its status.
    ExpectRefusal(kNtStatusObjectNameNotFound, [&] { smb.openPipe("nosuchpipe"); });
    std::string pipe = smb.openPipe("samr");
    smb.write(pipe, SamrBind());
    // The bind ack read in two pieces, the first no longer than asked.
    bool more = false;
    std::string ack = smb.read(pipe, torvic::kRpcHeaderSize, &more);
    EXPECT_EQ(torvic::kRpcHeaderSize, ack.size());
    ack += smb.read(pipe, 4280, &more);
    ExpectBindAck(ack);
    smb.close(pipe);
    smb.treeDisconnect();
    smb.logoff();
    EXPECT_FALSE(smb.broken());
  }
}

TEST(Smb2DcTest, TheDcsRefusalsCarryItsStatus) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  {
    torvic::Smb2Client smb("127.0.0.1", torvic::kSmbPort, 10);
    ExpectRefusal(kNtStatusLogonFailure, [&] { RelayedSession(smb, "alice", "not-her-password", true); });
    EXPECT_FALSE(smb.signing());
  }
  torvic::Smb2Client smb("127.0.0.1", torvic::kSmbPort, 10);
  smb.sessionSetupAnonymous();
  smb.treeConnect("IPC$");
  ExpectRefusal(kNtStatusObjectNameNotFound, [&] { smb.openPipe("nosuchpipe"); });
  // The session is still good after a refusal.
  smb.close(smb.openPipe("samr"));
}

// A relay that flips one bit of the signature of the first signed answer
// to `command` (one connection).
class TamperingRelay : public Smb2EditingRelay {
 public:
  explicit TamperingRelay(uint16_t command)
      : Smb2EditingRelay([command](std::string* frame, bool*) {
          if (frame->size() < 4 + 64 || static_cast<uint8_t>((*frame)[4 + 12]) != command ||
              !(static_cast<uint8_t>((*frame)[4 + 16]) & torvic::SMB2_FLAGS_SIGNED)) {
            return false;
          }
          (*frame)[4 + torvic::kSmb2SignatureOffset + 5] ^= 0x10;
          return true;
        }) {}
};

TEST(Smb2DcTest, AnAnswerWhoseSignatureFailsDoesNotCount) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  const harness::DcAccount* alice = dc.user("alice");
  ASSERT_NE(nullptr, alice);
  const uint16_t kCommands[] = {torvic::SMB2_SESSION_SETUP, torvic::SMB2_TREE_CONNECT};
  for (const Dialects& d : kDialects) {
    for (uint16_t command : kCommands) {
      SCOPED_TRACE(std::string(d.name) + " command " + std::to_string(command));
      TamperingRelay relay(command);
      torvic::Smb2Client smb("127.0.0.1", relay.port(), 10, d.offered);
      EXPECT_THROW(
          {
            RelayedSession(smb, "alice", alice->password, true);
            smb.treeConnect("IPC$");
          },
          torvic::BadDataException);
      EXPECT_TRUE(relay.tampered());
      EXPECT_TRUE(smb.broken());
    }
  }
}

// An AUTHENTICATE message with a MIC makes the DC ask for the mechanism
// list's MIC, which only the client's key makes.
TEST(Smb2DcTest, ARelayWithoutTheClientsKeyGetsNoSession) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  const harness::DcAccount* alice = dc.user("alice");
  ASSERT_NE(nullptr, alice);
  for (const Dialects& d : kDialects) {
    SCOPED_TRACE(d.name);
    torvic::Smb2Client smb("127.0.0.1", torvic::kSmbPort, 10, d.offered);
    ExpectRefusal(torvic::kNtStatusMoreProcessingRequired,
                  [&] { RelayedSession(smb, "alice", alice->password, false); });
    EXPECT_FALSE(smb.signing());
  }
}

}  // namespace

// The port probe of the diagnostics: the DC's SMB2 server answers.
TEST(Smb2DcTest, PortProbeOfTheDcIsGood) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(torvic::kSmbPort);
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  std::string error;
  EXPECT_EQ(torvic::TestSmbPort(addr, error), 0) << error;
}
