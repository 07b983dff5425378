#include "platform/libulmo/ntlm/ntlm_message.h"

#include <string.h>

#include <algorithm>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};

// Fixed parts that every sender writes, before the optional version and MIC.
constexpr size_t kNegotiateFixedSize = 32;
constexpr size_t kChallengeFixedSize = 48;
constexpr size_t kAuthenticateFixedSize = 64;

[[noreturn]] void Malformed(const char* what) {
  TORVIC_THROW(torvic::NTLMException, static_cast<int>(kNtStatusInvalidNetworkResponse),
               "Malformed NTLM message: %s", what);
}

uint16_t Get16(const std::string& m, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(m[at]) | static_cast<uint8_t>(m[at + 1]) << 8);
}

uint32_t Get32(const std::string& m, size_t at) {
  return static_cast<uint32_t>(Get16(m, at)) | static_cast<uint32_t>(Get16(m, at + 2)) << 16;
}

void Put16(std::string& m, size_t at, uint32_t v) {
  m[at] = static_cast<char>(v & 0xFF);
  m[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& m, size_t at, uint32_t v) {
  Put16(m, at, v & 0xFFFF);
  Put16(m, at + 2, v >> 16);
}

void Append16(std::string& m, uint32_t v) {
  m += static_cast<char>(v & 0xFF);
  m += static_cast<char>((v >> 8) & 0xFF);
}

// A message under construction: the header of `headerSize` bytes, then the
// payload of each field in the order they are added.
class Builder {
 public:
  Builder(uint32_t type, size_t headerSize) : m_(headerSize, '\0') {
    memcpy(&m_[0], kSignature, sizeof kSignature);
    Put32(m_, 8, type);
  }
  void field(size_t at, const std::string& value) {
    Put16(m_, at, static_cast<uint32_t>(value.size()));
    Put16(m_, at + 2, static_cast<uint32_t>(value.size()));
    Put32(m_, at + 4, static_cast<uint32_t>(m_.size()));
    m_ += value;
  }
  void put32(size_t at, uint32_t v) { Put32(m_, at, v); }
  void bytes(size_t at, const std::string& value, size_t size) {
    if (value.size() == size) memcpy(&m_[at], value.data(), size);
  }
  std::string take() { return std::move(m_); }

 private:
  std::string m_;
};

// A received message: signature and type checked, descriptors read against
// its size in 64-bit arithmetic.
class Parser {
 public:
  Parser(const std::string& m, uint32_t type, size_t fixedSize) : m_(m), fixed_(fixedSize) {
    if (m.size() < fixedSize) Malformed("cut short");
    if (memcmp(m.data(), kSignature, sizeof kSignature) != 0) Malformed("no signature");
    if (Get32(m, 8) != type) Malformed("wrong message type");
    headerEnd_ = m.size();
  }
  // Reads the descriptor at `at`; the header ends before the first payload.
  void field(size_t at, std::string* out) {
    uint64_t length = Get16(m_, at);
    uint64_t offset = Get32(m_, at + 4);
    if (length == 0) {
      out->clear();
      return;
    }
    if (offset < fixed_ || offset + length > m_.size()) Malformed("field outside the message");
    out->assign(m_, static_cast<size_t>(offset), static_cast<size_t>(length));
    headerEnd_ = std::min<uint64_t>(headerEnd_, offset);
  }
  uint32_t u32(size_t at) const { return Get32(m_, at); }
  std::string bytes(size_t at, size_t size) const { return m_.substr(at, size); }
  // The optional part at `at` of `size` bytes when the header has room.
  std::string optional(size_t at, size_t size) const {
    return headerEnd_ >= at + size ? m_.substr(at, size) : std::string();
  }

 private:
  const std::string& m_;
  size_t fixed_;
  uint64_t headerEnd_;
};

}  // namespace

std::vector<NtlmAvPair> ReadNtlmAvPairs(const std::string& block) {
  std::vector<NtlmAvPair> pairs;
  if (block.empty()) return pairs;
  size_t at = 0;
  for (;;) {
    if (block.size() - at < 4) Malformed("AV pair cut short");
    uint16_t id = Get16(block, at);
    uint64_t length = Get16(block, at + 2);
    at += 4;
    if (length > block.size() - at) Malformed("AV pair longer than its block");
    if (id == MSV_AV_EOL) return pairs;
    NtlmAvPair pair;
    pair.id = id;
    pair.value.assign(block, at, static_cast<size_t>(length));
    pairs.push_back(std::move(pair));
    at += static_cast<size_t>(length);
  }
}

std::string WriteNtlmAvPairs(const std::vector<NtlmAvPair>& pairs) {
  std::string block;
  for (const NtlmAvPair& pair : pairs) {
    Append16(block, pair.id);
    Append16(block, static_cast<uint32_t>(pair.value.size()));
    block += pair.value;
  }
  block.append(4, '\0');
  return block;
}

const std::string* FindNtlmAvPair(const std::vector<NtlmAvPair>& pairs, uint16_t id) {
  for (const NtlmAvPair& pair : pairs) {
    if (pair.id == id) return &pair.value;
  }
  return nullptr;
}

uint32_t NtlmMessageType(const std::string& message) {
  if (message.size() < 12 || memcmp(message.data(), kSignature, sizeof kSignature) != 0) return 0;
  return Get32(message, 8);
}

std::string WriteNtlmNegotiate(const NtlmNegotiateMessage& m) {
  Builder b(1, kNtlmNegotiateHeaderSize);
  b.put32(12, m.flags);
  b.field(16, m.domain);
  b.field(24, m.workstation);
  b.bytes(32, m.version, kNtlmVersionSize);
  return b.take();
}

std::string WriteNtlmChallenge(const NtlmChallengeMessage& m) {
  Builder b(2, kNtlmChallengeHeaderSize);
  b.put32(20, m.flags);
  b.bytes(24, m.serverChallenge, kNtlmChallengeSize);
  b.bytes(48, m.version, kNtlmVersionSize);
  b.field(12, m.targetName);
  b.field(40, m.targetInfo);
  return b.take();
}

std::string WriteNtlmAuthenticate(const NtlmAuthenticateMessage& m) {
  Builder b(3, kNtlmAuthenticateHeaderSize);
  b.put32(60, m.flags);
  b.bytes(64, m.version, kNtlmVersionSize);
  b.bytes(kNtlmMicOffset, m.mic, kNtlmMicSize);
  b.field(12, m.lmResponse);
  b.field(20, m.ntResponse);
  b.field(28, m.domain);
  b.field(36, m.user);
  b.field(44, m.workstation);
  b.field(52, m.encryptedRandomSessionKey);
  return b.take();
}

NtlmNegotiateMessage ReadNtlmNegotiate(const std::string& message) {
  Parser p(message, 1, kNegotiateFixedSize);
  NtlmNegotiateMessage m;
  m.flags = p.u32(12);
  p.field(16, &m.domain);
  p.field(24, &m.workstation);
  if (m.flags & NTLMSSP_NEGOTIATE_VERSION) m.version = p.optional(32, kNtlmVersionSize);
  return m;
}

NtlmChallengeMessage ReadNtlmChallenge(const std::string& message) {
  Parser p(message, 2, kChallengeFixedSize);
  NtlmChallengeMessage m;
  p.field(12, &m.targetName);
  m.flags = p.u32(20);
  m.serverChallenge = p.bytes(24, kNtlmChallengeSize);
  p.field(40, &m.targetInfo);
  if (m.flags & NTLMSSP_NEGOTIATE_VERSION) m.version = p.optional(48, kNtlmVersionSize);
  return m;
}

NtlmAuthenticateMessage ReadNtlmAuthenticate(const std::string& message) {
  Parser p(message, 3, kAuthenticateFixedSize);
  NtlmAuthenticateMessage m;
  p.field(12, &m.lmResponse);
  p.field(20, &m.ntResponse);
  p.field(28, &m.domain);
  p.field(36, &m.user);
  p.field(44, &m.workstation);
  p.field(52, &m.encryptedRandomSessionKey);
  m.flags = p.u32(60);
  if (m.flags & NTLMSSP_NEGOTIATE_VERSION) m.version = p.optional(64, kNtlmVersionSize);
  m.mic = p.optional(kNtlmMicOffset, kNtlmMicSize);
  return m;
}

}  // namespace torvic
