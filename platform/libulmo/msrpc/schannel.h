// Netlogon's own security provider for DCE/RPC (auth type 68, MS-NRPC
// 3.3.4.2) with AES: the bind carries an NL_AUTH_MESSAGE naming the domain
// and the computer (NetBIOS names), and every request and response carries
// an NL_AUTH_SHA2_SIGNATURE (56 bytes):
//   @0 signature algorithm 0x0013 (HMAC-SHA256), @2 seal algorithm 0x001A
//   (AES-128) or 0xFFFF, @4 FF FF, @6 flags 0, @8 sequence number
//   (encrypted), @16 checksum (8), @24 confounder (8, encrypted), 24 zeros
// The checksum is the first 8 bytes of HMAC-SHA256 under the session key of
// the first 8 bytes, the confounder (when sealed) and the stub with its
// padding. Sealing is AES-128-CFB8 under the session key XOR F0 with the
// sequence number twice as IV, over the confounder and then the stub; the
// sequence number is AES-128-CFB8 under the session key with the checksum
// twice as IV. The 8-byte sequence number is the counter's low 32 bits then
// its high 32 bits, both big-endian, with 0x80 added to byte 4 by the
// client. One counter counts every PDU of either direction.
//
// A response whose signature, sequence number or checksum does not check
// out throws torvic::RPCException with kRpcFaultSecPkgError.
#ifndef OSTREL_PLATFORM_LIBULMO_SCHANNEL_H
#define OSTREL_PLATFORM_LIBULMO_SCHANNEL_H

#include <stdint.h>

#include <string>

#include "platform/libulmo/msrpc/rpc_client.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

constexpr uint8_t kRpcAuthSchannel = 68;
constexpr uint8_t kRpcAuthLevelIntegrity = 5;
constexpr uint8_t kRpcAuthLevelPrivacy = 6;

class SchannelSecurity : public RpcSecurity {
 public:
  // `level`: kRpcAuthLevelIntegrity or kRpcAuthLevelPrivacy.
  SchannelSecurity(SecretView sessionKey, const std::string& domain, const std::string& computer,
                   uint8_t level);

  uint8_t authType() const override { return kRpcAuthSchannel; }
  uint8_t authLevel() const override { return level_; }
  std::string bindToken() override;
  std::string bindAckToken(const std::string& token) override;
  size_t requestAuthSize() const override;
  void protectRequest(RpcRequestLayout& layout) override;
  void verifyResponse(const std::string& fragment, RpcPdu& pdu) override;

 private:
  std::string sequenceBytes(bool fromClient) const;

  Shredder2 sessionKey_;
  std::string domain_;
  std::string computer_;
  uint8_t level_;
  uint64_t sequence_ = 0;
};

}  // namespace torvic

#endif
