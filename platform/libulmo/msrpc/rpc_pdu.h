// Connection-oriented DCE/RPC PDUs (C706 chapter 12, MS-RPCE 2.2.2): the
// writers of what a client sends (bind, alter context, auth3, request) and
// the bounds-checked readers of what a server answers (bind ack and nak,
// alter context response, response, fault). Little-endian data
// representation only (drep 10 00 00 00).
//
// Common header, 16 bytes:
//   @0 version 5, @1 minor version 0, @2 PDU type, @3 flags, @4 drep (4),
//   @8 fragment length (16 bits), @10 auth length (16 bits), @12 call id
// When the auth length is not zero, the fragment ends with the security
// trailer (8 bytes: auth type, auth level, pad length, reserved, context
// id) and the auth value of that length; the pad bytes stand before the
// trailer.
//
// Readers throw torvic::BadDataException for a PDU that is cut short or
// whose lengths lie (fragment length beyond the bytes, auth length or pad
// beyond the fragment, counts beyond their data); they never read past the
// bytes given.
#ifndef OSTREL_PLATFORM_LIBULMO_RPC_PDU_H
#define OSTREL_PLATFORM_LIBULMO_RPC_PDU_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace torvic {

enum RpcPduType : uint8_t {
  RPC_REQUEST = 0,
  RPC_RESPONSE = 2,
  RPC_FAULT = 3,
  RPC_BIND = 11,
  RPC_BIND_ACK = 12,
  RPC_BIND_NAK = 13,
  RPC_ALTER_CONTEXT = 14,
  RPC_ALTER_CONTEXT_RESP = 15,
  RPC_AUTH3 = 16,
};

enum RpcPduFlag : uint8_t {
  RPC_PFC_FIRST_FRAG = 0x01,
  RPC_PFC_LAST_FRAG = 0x02,
  RPC_PFC_SUPPORT_HEADER_SIGN = 0x04,
};

constexpr size_t kRpcHeaderSize = 16;
constexpr size_t kRpcSecurityTrailerSize = 8;
constexpr size_t kRpcRequestHeaderSize = 24;   // header, alloc hint, context, opnum
constexpr size_t kRpcResponseHeaderSize = 24;  // header, alloc hint, context, cancel count
// The fragment size this client offers and uses.
constexpr uint16_t kRpcMaxFragment = 4280;

// An interface or transfer syntax: a UUID in its NDR byte order (the first
// three fields little-endian) and a version (major in the low 16 bits).
struct RpcSyntax {
  std::string uuid;  // 16 bytes
  uint32_t version = 0;
};
// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" into the 16 bytes of
// RpcSyntax::uuid. REQUIRES: the text has that form.
std::string RpcUuid(const char* text);
// The NDR transfer syntax 8a885d04-1ceb-11c9-9fe8-08002b104860 version 2.
RpcSyntax RpcNdrSyntax();

struct RpcHeader {
  uint8_t type = 0;
  uint8_t flags = 0;
  uint16_t fragLength = 0;
  uint16_t authLength = 0;
  uint32_t callId = 0;
};

// The auth part of a PDU: the trailer's fields and the auth value.
struct RpcAuth {
  uint8_t type = 0;
  uint8_t level = 0;
  uint8_t padLength = 0;
  uint32_t contextId = 0;
  std::string value;
};

// The fragment length of the PDU that `data` starts with, after checking
// its first 16 bytes (version 5.0, little-endian drep, a fragment length of
// at least 16). REQUIRES: size >= 16.
RpcHeader ReadRpcHeader(const void* data, size_t size);

// Writers. A bind or alter context offers one presentation context
// (`contextId`, the interface, NDR); `auth` (may be null) is appended with
// its trailer. A request's stub is sent as one fragment; `auth` is
// appended after the stub padded to 16 bytes (the pad length is set here).
std::string WriteRpcBind(uint8_t type, uint32_t callId, uint16_t contextId,
                         const RpcSyntax& interface, uint32_t assocGroup, const RpcAuth* auth);
std::string WriteRpcAuth3(uint32_t callId, const RpcAuth& auth);
std::string WriteRpcRequest(uint32_t callId, uint16_t contextId, uint16_t opnum,
                            const std::string& stub, const RpcAuth* auth);
// The request's fragment with `authValueSize` bytes reserved for the auth
// value, and where the parts that an auth value covers lie: the header
// and body (everything before the trailer's auth value) and the stub
// (with its padding). Used by the signers, which fill the auth value in.
struct RpcRequestLayout {
  std::string pdu;
  size_t stubOffset = 0;
  size_t stubLength = 0;  // the stub and its padding
  size_t authValueOffset = 0;
};
RpcRequestLayout LayRpcRequest(uint32_t callId, uint16_t contextId, uint16_t opnum,
                               const std::string& stub, uint8_t authType, uint8_t authLevel,
                               uint32_t authContextId, size_t authValueSize);

// A received PDU, its header read and its auth part taken off.
struct RpcPdu {
  RpcHeader header;
  std::string body;  // after the common header, before any auth padding
  bool hasAuth = false;
  RpcAuth auth;
};
// Reads one whole fragment. REQUIRES: size == the header's fragment length.
RpcPdu ReadRpcPdu(const std::string& fragment);

// What a bind ack or alter context response says of the one context.
struct RpcBindResult {
  uint16_t maxXmitFrag = 0;
  uint16_t maxRecvFrag = 0;
  uint32_t assocGroup = 0;
  uint16_t result = 0;  // 0 accepted
  uint16_t reason = 0;
};
RpcBindResult ReadRpcBindAck(const RpcPdu& pdu);
// A bind nak's reject reason.
uint16_t ReadRpcBindNak(const RpcPdu& pdu);
// A response's stub data (after its 8-byte body header).
std::string ReadRpcResponseStub(const RpcPdu& pdu);
// A fault's status.
uint32_t ReadRpcFaultStatus(const RpcPdu& pdu);

}  // namespace torvic

#endif
