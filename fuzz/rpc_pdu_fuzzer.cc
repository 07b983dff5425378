// The DCE/RPC PDUs a server sends: one fragment, its auth part, and the
// bodies of a bind ack or nak, a response and a fault.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/libulmo/msrpc/rpc_pdu.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string fragment(reinterpret_cast<const char*>(data), size);
  try {
    // As the client reads it: the header first, then exactly its length.
    torvic::RpcHeader h = torvic::ReadRpcHeader(fragment.data(), fragment.size());
    if (h.fragLength < fragment.size()) fragment.resize(h.fragLength);
    torvic::RpcPdu pdu = torvic::ReadRpcPdu(fragment);
    switch (pdu.header.type) {
      case torvic::RPC_BIND_ACK:
      case torvic::RPC_ALTER_CONTEXT_RESP:
        torvic::ReadRpcBindAck(pdu);
        break;
      case torvic::RPC_BIND_NAK:
        torvic::ReadRpcBindNak(pdu);
        break;
      case torvic::RPC_RESPONSE:
        torvic::ReadRpcResponseStub(pdu);
        break;
      case torvic::RPC_FAULT:
        torvic::ReadRpcFaultStatus(pdu);
        break;
      default:
        break;
    }
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
