// DCE/RPC over a named pipe of the test domain controller: an anonymous
// \samr pipe carries a SAMR bind and calls the DC answers; an unknown pipe
// gives the DC's status; a DC that goes away mid-association gives the
// transport's error.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "dc/test_dc.h"
#include "platform/libulmo/msrpc/ndr_writer.h"
#include "platform/libulmo/msrpc/rpc_client.h"
#include "platform/libulmo/smb2/smb2_pipe.h"
#include "tests/platform/libulmo/dc/tcp_relay.h"
#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace {

constexpr uint16_t kSamrCloseHandle = 1;
constexpr uint16_t kSamrConnect5 = 64;
constexpr uint32_t kMaximumAllowed = 0x02000000u;
constexpr uint32_t kNtStatusObjectNameNotFound = 0xC0000034u;
constexpr size_t kHandleSize = 20;

torvic::RpcSyntax Samr() { return {torvic::RpcUuid("12345778-1234-abcd-ef00-0123456789ac"), 1}; }

// SamrConnect5: no server name, revision 3 in version 1 of the revision
// information; returns the server handle.
std::string SamrConnect5(torvic::RpcConnection& samr) {
  torvic::NdrWriter w;
  w.nullPointer();
  w.u32(kMaximumAllowed);
  w.u32(1);  // in version
  w.u32(1);  // union arm
  w.u32(3);  // revision
  w.u32(0);  // supported features
  std::string stub = samr.call(kSamrConnect5, w.take());
  torvic::NdrReader r(stub.data(), stub.size());
  EXPECT_EQ(1u, r.u32());  // out version
  EXPECT_EQ(1u, r.u32());  // union arm
  EXPECT_EQ(3u, r.u32());  // revision
  r.u32();
  std::string handle = r.bytes(kHandleSize);
  EXPECT_EQ(0u, r.u32()) << "SamrConnect5 status";
  EXPECT_EQ(0u, r.left());
  return handle;
}

TEST(Smb2PipeDcTest, SamrOverAnAnonymousPipeConnectsAndCloses) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  torvic::RpcConnection samr(std::make_unique<torvic::Smb2PipeStream>("127.0.0.1", "\\samr", 10));
  samr.bind(Samr());
  std::string handle = SamrConnect5(samr);
  ASSERT_EQ(kHandleSize, handle.size());
  EXPECT_NE(std::string(kHandleSize, '\0'), handle);

  torvic::NdrWriter w;
  w.bytes(handle);
  std::string stub = samr.call(kSamrCloseHandle, w.take());
  torvic::NdrReader r(stub.data(), stub.size());
  EXPECT_EQ(std::string(kHandleSize, '\0'), r.bytes(kHandleSize));
  EXPECT_EQ(0u, r.u32()) << "SamrCloseHandle status";
  // The association goes on after the handle is closed.
  SamrConnect5(samr);
}

TEST(Smb2PipeDcTest, AnUnknownPipeGivesTheDcsStatus) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  try {
    torvic::Smb2PipeStream pipe("127.0.0.1", "\\nosuchpipe", 10);
    ADD_FAILURE() << "an unknown pipe opened";
  } catch (const torvic::SMBException& e) {
    EXPECT_EQ(static_cast<int>(kNtStatusObjectNameNotFound), e.rc()) << e.what();
  }
}

TEST(Smb2PipeDcTest, ADcThatVanishesGivesTheTransportsError) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  {
    TcpRelay relay(torvic::kSmbPort);
    torvic::RpcConnection samr(std::make_unique<torvic::Smb2PipeStream>(
        "127.0.0.1", "samr", 10, static_cast<uint16_t>(relay.port())));
    samr.bind(Samr());
    relay.down();
    EXPECT_THROW(SamrConnect5(samr), torvic::BSDSocketsException);
    // Later calls fail the same way, and the connection goes without a hang.
    EXPECT_THROW(SamrConnect5(samr), torvic::BSDSocketsException);
  }
  // A DC that takes the connection and never answers.
  TcpRelay silent(torvic::kSmbPort, true);
  EXPECT_THROW(torvic::Smb2PipeStream("127.0.0.1", "samr", 1, static_cast<uint16_t>(silent.port())),
               torvic::BSDSocketsException);
}

}  // namespace
