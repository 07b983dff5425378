#include "platform/libulmo/msrpc/rpc_pdu.h"

#include <stdio.h>
#include <string.h>

#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kStubAlignment = 16;

[[noreturn]] void Malformed(const char* what) {
  TORVIC_THROW(torvic::BadDataException, 0, "Malformed RPC PDU: %s", what);
}

void Append16(std::string& s, uint32_t v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}

void Append32(std::string& s, uint32_t v) {
  Append16(s, v & 0xFFFF);
  Append16(s, v >> 16);
}

void Put16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

uint16_t Get16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t Get32(const unsigned char* p) {
  return static_cast<uint32_t>(Get16(p)) | static_cast<uint32_t>(Get16(p + 2)) << 16;
}

std::string Header(uint8_t type, uint8_t flags, uint32_t callId) {
  std::string s;
  s += '\x05';
  s += '\x00';
  s += static_cast<char>(type);
  s += static_cast<char>(flags);
  s.append("\x10\x00\x00\x00", 4);
  Append16(s, 0);  // fragment length, set by Finish
  Append16(s, 0);  // auth length
  Append32(s, callId);
  return s;
}

void AppendSyntax(std::string& s, const RpcSyntax& syntax) {
  s += syntax.uuid;
  Append32(s, syntax.version);
}

// Appends the trailer and auth value, pad bytes first, and sets both
// lengths.
void Finish(std::string& pdu, const RpcAuth* auth) {
  if (auth != nullptr) {
    pdu.append(auth->padLength, '\0');
    pdu += static_cast<char>(auth->type);
    pdu += static_cast<char>(auth->level);
    pdu += static_cast<char>(auth->padLength);
    pdu += '\0';
    Append32(pdu, auth->contextId);
    pdu += auth->value;
    Put16(pdu, 10, static_cast<uint32_t>(auth->value.size()));
  }
  Put16(pdu, 8, static_cast<uint32_t>(pdu.size()));
}

}  // namespace

std::string RpcUuid(const char* text) {
  unsigned a, b, c, d[8];
  sscanf(text, "%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x", &a, &b, &c, &d[0], &d[1], &d[2], &d[3],
         &d[4], &d[5], &d[6], &d[7]);
  std::string u;
  Append32(u, a);
  Append16(u, b);
  Append16(u, c);
  for (unsigned byte : d) u += static_cast<char>(byte);
  return u;
}

RpcSyntax RpcNdrSyntax() { return {RpcUuid("8a885d04-1ceb-11c9-9fe8-08002b104860"), 2}; }

RpcHeader ReadRpcHeader(const void* data, size_t size) {
  const unsigned char* p = static_cast<const unsigned char*>(data);
  if (size < kRpcHeaderSize) Malformed("header cut short");
  if (p[0] != 5 || p[1] != 0) Malformed("not version 5.0");
  if ((p[4] & 0xF0) != 0x10) Malformed("not little-endian");
  RpcHeader h;
  h.type = p[2];
  h.flags = p[3];
  h.fragLength = Get16(p + 8);
  h.authLength = Get16(p + 10);
  h.callId = Get32(p + 12);
  if (h.fragLength < kRpcHeaderSize) Malformed("fragment shorter than its header");
  return h;
}

std::string WriteRpcBind(uint8_t type, uint32_t callId, uint16_t contextId,
                         const RpcSyntax& interface, uint32_t assocGroup, const RpcAuth* auth) {
  std::string pdu = Header(type, RPC_PFC_FIRST_FRAG | RPC_PFC_LAST_FRAG, callId);
  Append16(pdu, kRpcMaxFragment);
  Append16(pdu, kRpcMaxFragment);
  Append32(pdu, assocGroup);
  pdu += '\x01';  // one context
  pdu.append(3, '\0');
  Append16(pdu, contextId);
  pdu += '\x01';  // one transfer syntax
  pdu += '\0';
  AppendSyntax(pdu, interface);
  AppendSyntax(pdu, RpcNdrSyntax());
  Finish(pdu, auth);
  return pdu;
}

std::string WriteRpcAuth3(uint32_t callId, const RpcAuth& auth) {
  std::string pdu = Header(RPC_AUTH3, RPC_PFC_FIRST_FRAG | RPC_PFC_LAST_FRAG, callId);
  pdu.append(4, '\0');  // pad
  Finish(pdu, &auth);
  return pdu;
}

RpcRequestLayout LayRpcRequest(uint32_t callId, uint16_t contextId, uint16_t opnum,
                               const std::string& stub, uint8_t authType, uint8_t authLevel,
                               uint32_t authContextId, size_t authValueSize) {
  RpcRequestLayout out;
  out.pdu = Header(RPC_REQUEST, RPC_PFC_FIRST_FRAG | RPC_PFC_LAST_FRAG, callId);
  Append32(out.pdu, static_cast<uint32_t>(stub.size()));
  Append16(out.pdu, contextId);
  Append16(out.pdu, opnum);
  out.stubOffset = out.pdu.size();
  out.pdu += stub;
  RpcAuth auth;
  auth.type = authType;
  auth.level = authLevel;
  auth.contextId = authContextId;
  auth.padLength = static_cast<uint8_t>((kStubAlignment - stub.size() % kStubAlignment) % kStubAlignment);
  auth.value.assign(authValueSize, '\0');
  out.stubLength = stub.size() + auth.padLength;
  Finish(out.pdu, &auth);
  out.authValueOffset = out.pdu.size() - authValueSize;
  return out;
}

std::string WriteRpcRequest(uint32_t callId, uint16_t contextId, uint16_t opnum,
                            const std::string& stub, const RpcAuth* auth) {
  if (auth != nullptr) {
    RpcRequestLayout l = LayRpcRequest(callId, contextId, opnum, stub, auth->type, auth->level,
                                       auth->contextId, auth->value.size());
    memcpy(&l.pdu[l.authValueOffset], auth->value.data(), auth->value.size());
    return l.pdu;
  }
  std::string pdu = Header(RPC_REQUEST, RPC_PFC_FIRST_FRAG | RPC_PFC_LAST_FRAG, callId);
  Append32(pdu, static_cast<uint32_t>(stub.size()));
  Append16(pdu, contextId);
  Append16(pdu, opnum);
  pdu += stub;
  Finish(pdu, nullptr);
  return pdu;
}

RpcPdu ReadRpcPdu(const std::string& fragment) {
  RpcPdu pdu;
  pdu.header = ReadRpcHeader(fragment.data(), fragment.size());
  if (pdu.header.fragLength != fragment.size()) Malformed("fragment length is not the data's");
  size_t end = fragment.size();
  if (pdu.header.authLength != 0) {
    uint64_t authPart = static_cast<uint64_t>(pdu.header.authLength) + kRpcSecurityTrailerSize;
    if (authPart > end - kRpcHeaderSize) Malformed("auth length beyond the fragment");
    size_t trailer = end - static_cast<size_t>(authPart);
    const unsigned char* t = reinterpret_cast<const unsigned char*>(fragment.data()) + trailer;
    pdu.hasAuth = true;
    pdu.auth.type = t[0];
    pdu.auth.level = t[1];
    pdu.auth.padLength = t[2];
    pdu.auth.contextId = Get32(t + 4);
    pdu.auth.value.assign(fragment, trailer + kRpcSecurityTrailerSize, pdu.header.authLength);
    if (pdu.auth.padLength > trailer - kRpcHeaderSize) Malformed("auth padding beyond the body");
    end = trailer - pdu.auth.padLength;
  }
  pdu.body.assign(fragment, kRpcHeaderSize, end - kRpcHeaderSize);
  return pdu;
}

RpcBindResult ReadRpcBindAck(const RpcPdu& pdu) {
  NdrReader r(pdu.body.data(), pdu.body.size());
  RpcBindResult out;
  out.maxXmitFrag = r.u16();
  out.maxRecvFrag = r.u16();
  out.assocGroup = r.u32();
  // The secondary address: a counted string, then padding to 4 counted
  // from the PDU's start (the body starts at 16, itself a multiple of 4).
  uint16_t addressLength = r.u16();
  r.skip(addressLength);
  r.align(4);
  uint8_t results = r.u8();
  r.skip(3);
  if (results < 1) Malformed("bind ack without a result");
  out.result = r.u16();
  out.reason = r.u16();
  r.skip(20);  // the transfer syntax
  return out;
}

uint16_t ReadRpcBindNak(const RpcPdu& pdu) {
  NdrReader r(pdu.body.data(), pdu.body.size());
  return r.u16();
}

std::string ReadRpcResponseStub(const RpcPdu& pdu) {
  if (pdu.body.size() < kRpcResponseHeaderSize - kRpcHeaderSize) Malformed("response cut short");
  return pdu.body.substr(kRpcResponseHeaderSize - kRpcHeaderSize);
}

uint32_t ReadRpcFaultStatus(const RpcPdu& pdu) {
  NdrReader r(pdu.body.data(), pdu.body.size());
  r.skip(8);
  return r.u32();
}

}  // namespace torvic
