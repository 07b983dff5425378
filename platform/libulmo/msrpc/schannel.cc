#include "platform/libulmo/msrpc/schannel.h"

#include <openssl/crypto.h>
#include <string.h>

#include "platform/libulmo/msrpc/netlogon_crypto.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kSignatureSize = 56;
constexpr size_t kSignatureMinimum = 32;  // all but the reserved bytes
constexpr size_t kChecksumOffset = 16;
constexpr size_t kConfounderOffset = 24;
constexpr uint32_t kNlAuthNegotiateRequest = 0;
constexpr uint32_t kNlAuthNegotiateResponse = 1;
constexpr uint32_t kNlAuthNetbiosDomain = 0x1;
constexpr uint32_t kNlAuthNetbiosComputer = 0x2;

[[noreturn]] void Refused(const char* what) {
  TORVIC_THROW(torvic::RPCException, static_cast<int>(kRpcFaultSecPkgError),
               "Secure channel answer refused: %s", what);
}

void Append32(std::string& s, uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The first 8 bytes of the HMAC-SHA256 of header, confounder and data.
std::string Checksum(SecretView key, const std::string& header, const std::string& confounder,
                     const char* data, size_t size) {
  std::string input = header + confounder;
  input.append(data, size);
  unsigned char mac[32];
  HmacSha256(key.data(), key.size(), input.data(), input.size(), mac);
  return std::string(reinterpret_cast<const char*>(mac), 8);
}

std::string Twice(const std::string& eight) { return eight + eight; }

}  // namespace

SchannelSecurity::SchannelSecurity(SecretView sessionKey, const std::string& domain,
                                   const std::string& computer, uint8_t level)
    : sessionKey_(sessionKey), domain_(domain), computer_(computer), level_(level) {}

std::string SchannelSecurity::bindToken() {
  std::string token;
  Append32(token, kNlAuthNegotiateRequest);
  Append32(token, kNlAuthNetbiosDomain | kNlAuthNetbiosComputer);
  token += domain_;
  token += '\0';
  token += computer_;
  token += '\0';
  return token;
}

std::string SchannelSecurity::bindAckToken(const std::string& token) {
  if (token.size() < 8 || static_cast<uint8_t>(token[0]) != kNlAuthNegotiateResponse ||
      token[1] != 0 || token[2] != 0 || token[3] != 0) {
    Refused("no NL_AUTH_MESSAGE response in the bind ack");
  }
  return std::string();
}

size_t SchannelSecurity::requestAuthSize() const { return kSignatureSize; }

std::string SchannelSecurity::sequenceBytes(bool fromClient) const {
  std::string s(8, '\0');
  uint32_t low = static_cast<uint32_t>(sequence_);
  uint32_t high = static_cast<uint32_t>(sequence_ >> 32);
  for (int i = 0; i < 4; ++i) {
    s[i] = static_cast<char>((low >> (24 - 8 * i)) & 0xFF);
    s[4 + i] = static_cast<char>((high >> (24 - 8 * i)) & 0xFF);
  }
  if (fromClient) s[4] = static_cast<char>(static_cast<uint8_t>(s[4]) | 0x80);
  return s;
}

void SchannelSecurity::protectRequest(RpcRequestLayout& layout) {
  const bool seal = level_ == kRpcAuthLevelPrivacy;
  std::string header("\x13\x00\xff\xff\xff\xff\x00\x00", 8);
  if (seal) header[2] = '\x1a', header[3] = '\0';
  std::string confounder;
  if (seal) {
    confounder.assign(8, '\0');
    Random::Fill(&confounder[0], confounder.size());
  }
  char* stub = &layout.pdu[layout.stubOffset];
  std::string checksum = Checksum(sessionKey_.view(), header, confounder, stub, layout.stubLength);
  std::string sequence = sequenceBytes(true);
  ++sequence_;
  if (seal) {
    Shredder2::string_type sealKey(sessionKey_.data(), sessionKey_.size());
    for (char& c : sealKey) c = static_cast<char>(c ^ 0xF0);
    std::string iv = Twice(sequence);
    // One stream over the confounder and then the stub.
    std::string plain = confounder;
    plain.append(stub, layout.stubLength);
    std::string sealed(plain.size(), '\0');
    AesCfb8(sealKey.data(), iv.data(), plain.data(), plain.size(), &sealed[0], true);
    WipeBytes(&sealKey[0], sealKey.size());
    confounder = sealed.substr(0, 8);
    memcpy(stub, sealed.data() + 8, layout.stubLength);
  }
  std::string encryptedSequence(8, '\0');
  AesCfb8(sessionKey_.data(), Twice(checksum).data(), sequence.data(), 8, &encryptedSequence[0], true);
  std::string signature = header + encryptedSequence + checksum + confounder;
  signature.resize(kSignatureSize, '\0');
  memcpy(&layout.pdu[layout.authValueOffset], signature.data(), signature.size());
}

void SchannelSecurity::verifyResponse(const std::string& fragment, RpcPdu& pdu) {
  const bool seal = level_ == kRpcAuthLevelPrivacy;
  if (!pdu.hasAuth || pdu.auth.type != kRpcAuthSchannel || pdu.auth.level != level_) {
    Refused("the response is not protected as the request was");
  }
  const std::string& sig = pdu.auth.value;
  if (sig.size() < kSignatureMinimum) Refused("signature cut short");
  std::string header = sig.substr(0, 8);
  if (header[0] != '\x13' || header[1] != '\0') Refused("not an HMAC-SHA256 signature");
  if (seal != (header[2] == '\x1a' && header[3] == '\0')) Refused("sealed otherwise than asked");
  std::string checksum = sig.substr(kChecksumOffset, 8);
  std::string sequence(8, '\0');
  AesCfb8(sessionKey_.data(), Twice(checksum).data(), sig.data() + 8, 8, &sequence[0], false);
  if (sequence != sequenceBytes(false)) Refused("wrong sequence number");
  ++sequence_;

  // The stub with its padding: from the response header's end to the trailer.
  const size_t start = kRpcResponseHeaderSize;
  const size_t trailer = fragment.size() - pdu.header.authLength - kRpcSecurityTrailerSize;
  if (trailer < start) Refused("no stub");
  std::string region = fragment.substr(start, trailer - start);
  std::string confounder;
  if (seal) {
    Shredder2::string_type sealKey(sessionKey_.data(), sessionKey_.size());
    for (char& c : sealKey) c = static_cast<char>(c ^ 0xF0);
    std::string sealed = sig.substr(kConfounderOffset, 8) + region;
    std::string plain(sealed.size(), '\0');
    AesCfb8(sealKey.data(), Twice(sequence).data(), sealed.data(), sealed.size(), &plain[0], false);
    WipeBytes(&sealKey[0], sealKey.size());
    confounder = plain.substr(0, 8);
    region = plain.substr(8);
  }
  std::string expected = Checksum(sessionKey_.view(), header, confounder, region.data(), region.size());
  if (CRYPTO_memcmp(expected.data(), checksum.data(), 8) != 0) Refused("wrong checksum");
  if (pdu.auth.padLength > region.size()) Refused("padding beyond the stub");
  pdu.body = pdu.body.substr(0, start - kRpcHeaderSize) + region.substr(0, region.size() - pdu.auth.padLength);
}

}  // namespace torvic
