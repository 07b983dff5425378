// The DCE/RPC client against the test domain controller: the endpoint
// mapper names Netlogon's TCP port, a bind there is accepted, and a call of
// an operation the interface lacks comes back as the DC's fault.
#include <gtest/gtest.h>

#include <string>

#include "dc/test_dc.h"
#include "platform/libulmo/msrpc/rpc_client.h"
#include "ulmo/torvic_exception.h"

namespace {

TEST(RpcDcTest, EndpointMapperNamesNetlogonsPortWhereABindIsAccepted) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  uint16_t port = torvic::RpcMapTcpPort("127.0.0.1", torvic::RpcNetlogonInterface(), 10);
  EXPECT_NE(0, port);
  EXPECT_NE(135, port);
  torvic::RpcConnection netlogon("127.0.0.1", port, 10);
  netlogon.bind(torvic::RpcNetlogonInterface());
  try {
    netlogon.call(250, std::string(8, '\0'));
    ADD_FAILURE() << "opnum 250 answered";
  } catch (const torvic::RPCException& e) {
    EXPECT_EQ(static_cast<int>(torvic::kRpcFaultOpRangeError), e.rc()) << e.what();
  }
}

TEST(RpcDcTest, UnknownInterfaceIsRefused) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  torvic::RpcSyntax unknown{torvic::RpcUuid("01234567-89ab-cdef-0123-456789abcdef"), 1};
  EXPECT_THROW(torvic::RpcMapTcpPort("127.0.0.1", unknown, 10), torvic::RPCException);
  uint16_t port = torvic::RpcMapTcpPort("127.0.0.1", torvic::RpcNetlogonInterface(), 10);
  torvic::RpcConnection c("127.0.0.1", port, 10);
  EXPECT_THROW(c.bind(unknown), torvic::RPCException);
}

}  // namespace
