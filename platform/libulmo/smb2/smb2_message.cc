#include "platform/libulmo/smb2/smb2_message.h"

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr uint16_t kNegotiateRequestSize = 36;
constexpr uint16_t kNegotiateResponseSize = 65;
constexpr uint16_t kSessionSetupRequestSize = 25;
constexpr uint16_t kSessionSetupResponseSize = 9;
constexpr uint16_t kTreeConnectRequestSize = 9;
constexpr uint16_t kTreeConnectResponseSize = 16;
constexpr uint16_t kCreateRequestSize = 57;
constexpr uint16_t kCreateResponseSize = 89;
constexpr uint16_t kCloseRequestSize = 24;
constexpr uint16_t kReadRequestSize = 49;
constexpr uint16_t kReadResponseSize = 17;
constexpr uint16_t kWriteRequestSize = 49;
constexpr uint16_t kWriteResponseSize = 17;
constexpr uint16_t kIoctlRequestSize = 57;
constexpr uint16_t kIoctlResponseSize = 49;
constexpr uint16_t kEmptySize = 4;

constexpr uint16_t kPreauthContext = 0x0001;
constexpr size_t kContextHeaderSize = 8;
constexpr uint32_t kIoctlIsFsctl = 0x00000001;
// Read and write data, attributes and extended attributes, read control,
// synchronize: what a client of a pipe asks for.
constexpr uint32_t kPipeAccess = 0x0012019F;
constexpr uint32_t kShareReadWrite = 0x00000003;
constexpr uint32_t kFileOpen = 0x00000001;
constexpr uint32_t kImpersonation = 0x00000002;

[[noreturn]] void Bad(const char* what) {
  TORVIC_THROW(torvic::BadDataException, 0, "SMB2 answer: %s", what);
}

void Put8(std::string& s, uint32_t v) { s += static_cast<char>(v & 0xFF); }
void Put16(std::string& s, uint32_t v) {
  Put8(s, v);
  Put8(s, v >> 8);
}
void Put32(std::string& s, uint32_t v) {
  Put16(s, v & 0xFFFF);
  Put16(s, v >> 16);
}
void Put64(std::string& s, uint64_t v) {
  Put32(s, static_cast<uint32_t>(v));
  Put32(s, static_cast<uint32_t>(v >> 32));
}

uint64_t GetLe(const std::string& m, uint64_t at, size_t n) {
  if (at > m.size() || n > m.size() - at) Bad("cut short");
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(m[at + i])) << (8 * i);
  return v;
}
uint8_t Get8(const std::string& m, uint64_t at) { return static_cast<uint8_t>(GetLe(m, at, 1)); }
uint16_t Get16(const std::string& m, uint64_t at) { return static_cast<uint16_t>(GetLe(m, at, 2)); }
uint32_t Get32(const std::string& m, uint64_t at) { return static_cast<uint32_t>(GetLe(m, at, 4)); }

// `length` bytes at `offset` from the header's start, all within the
// message and past the fixed part of the body (`bodyFixed` bytes).
std::string Slice(const std::string& m, uint64_t offset, uint64_t length, size_t bodyFixed) {
  if (length == 0) return std::string();
  if (offset < kSmb2HeaderSize + bodyFixed) Bad("buffer inside the fixed part");
  if (offset > m.size() || length > m.size() - offset) Bad("buffer beyond the message");
  return m.substr(static_cast<size_t>(offset), static_cast<size_t>(length));
}

// The body's structure size checked, and its fixed part within the message.
void CheckBody(const std::string& m, uint16_t structureSize) {
  size_t fixed = structureSize & ~1u;
  if (m.size() < kSmb2HeaderSize + fixed) Bad("body cut short");
  if (Get16(m, kSmb2HeaderSize) != structureSize) Bad("wrong structure size");
}

std::string BodyStart(uint16_t structureSize) {
  std::string b;
  Put16(b, structureSize);
  return b;
}

std::string Buffer16(const std::string& data, const char* what) {
  if (data.size() > 0xFFFF) {
    TORVIC_THROW(torvic::BadDataException, 0, "SMB2 request: %s of %zu bytes", what, data.size());
  }
  return data;
}

void CheckFileId(const std::string& fileId) {
  if (fileId.size() != kSmb2FileIdSize) {
    TORVIC_THROW(torvic::LogicException, 0, "SMB2 file id of %zu bytes", fileId.size());
  }
}

}  // namespace

std::string WriteSmb2Message(const Smb2Header& h, const std::string& body) {
  std::string m("\xFESMB", 4);
  Put16(m, kSmb2HeaderSize);
  Put16(m, h.creditCharge);
  Put32(m, h.status);
  Put16(m, h.command);
  Put16(m, h.credits);
  Put32(m, h.flags);
  Put32(m, h.nextCommand);
  Put64(m, h.messageId);
  if (h.flags & SMB2_FLAGS_ASYNC_COMMAND) {
    Put64(m, h.asyncId);
  } else {
    Put32(m, 0);
    Put32(m, h.treeId);
  }
  Put64(m, h.sessionId);
  m.append(kSmb2SignatureSize, '\0');
  return m + body;
}

Smb2Header ReadSmb2Header(const std::string& m) {
  if (m.size() < kSmb2HeaderSize) Bad("header cut short");
  if (m.compare(0, 4, "\xFESMB", 4) != 0) Bad("not SMB2");
  if (Get16(m, 4) != kSmb2HeaderSize) Bad("wrong header size");
  Smb2Header h;
  h.creditCharge = Get16(m, 6);
  h.status = Get32(m, 8);
  h.command = Get16(m, 12);
  h.credits = Get16(m, 14);
  h.flags = Get32(m, 16);
  h.nextCommand = Get32(m, 20);
  h.messageId = GetLe(m, 24, 8);
  if (h.flags & SMB2_FLAGS_ASYNC_COMMAND) {
    h.asyncId = GetLe(m, 32, 8);
  } else {
    h.treeId = Get32(m, 36);
  }
  h.sessionId = GetLe(m, 40, 8);
  if (h.nextCommand != 0) Bad("compound answer");
  return h;
}

std::string Smb2TransportHeader(size_t size) {
  std::string t(1, '\0');
  t += static_cast<char>((size >> 16) & 0xFF);
  t += static_cast<char>((size >> 8) & 0xFF);
  t += static_cast<char>(size & 0xFF);
  return t;
}

size_t ReadSmb2TransportLength(const std::string& t) {
  if (t.size() != kSmb2TransportHeaderSize || t[0] != '\0') Bad("not a Direct TCP frame");
  size_t n = static_cast<size_t>(static_cast<uint8_t>(t[1])) << 16 |
             static_cast<size_t>(static_cast<uint8_t>(t[2])) << 8 | static_cast<uint8_t>(t[3]);
  if (n < kSmb2HeaderSize) Bad("frame shorter than a header");
  return n;
}

std::string WriteSmb2NegotiateRequest(const std::vector<uint16_t>& dialects, uint16_t securityMode,
                                      const std::string& clientGuid, const std::string& salt) {
  bool v311 = false;
  for (uint16_t d : dialects) v311 = v311 || d == kSmb2Dialect311;
  std::string b = BodyStart(kNegotiateRequestSize);
  Put16(b, static_cast<uint32_t>(dialects.size()));
  Put16(b, securityMode);
  Put16(b, 0);
  Put32(b, 0);  // capabilities
  b += clientGuid;
  const size_t contextsAt = (kSmb2HeaderSize + kNegotiateRequestSize + 2 * dialects.size() + 7) & ~size_t{7};
  Put32(b, v311 ? static_cast<uint32_t>(contextsAt) : 0);
  Put16(b, v311 ? 1 : 0);
  Put16(b, 0);
  for (uint16_t d : dialects) Put16(b, d);
  if (v311) {
    b.append(contextsAt - kSmb2HeaderSize - b.size(), '\0');
    Put16(b, kPreauthContext);
    Put16(b, static_cast<uint32_t>(6 + salt.size()));
    Put32(b, 0);
    Put16(b, 1);  // one hash algorithm
    Put16(b, static_cast<uint32_t>(salt.size()));
    Put16(b, kSmb2PreauthSha512);
    b += salt;
  }
  return b;
}

std::string WriteSmb2SessionSetupRequest(uint16_t securityMode, const std::string& token) {
  std::string b = BodyStart(kSessionSetupRequestSize);
  Put8(b, 0);  // flags
  Put8(b, securityMode);
  Put32(b, 0);  // capabilities
  Put32(b, 0);  // channel
  Put16(b, kSmb2HeaderSize + 24);
  Put16(b, static_cast<uint32_t>(Buffer16(token, "security token").size()));
  Put64(b, 0);  // previous session
  return b + token;
}

std::string WriteSmb2TreeConnectRequest(const std::string& pathUtf16) {
  std::string b = BodyStart(kTreeConnectRequestSize);
  Put16(b, 0);
  Put16(b, kSmb2HeaderSize + 8);
  Put16(b, static_cast<uint32_t>(Buffer16(pathUtf16, "share path").size()));
  return b + pathUtf16;
}

std::string WriteSmb2CreatePipeRequest(const std::string& nameUtf16) {
  std::string b = BodyStart(kCreateRequestSize);
  Put8(b, 0);  // security flags
  Put8(b, 0);  // no oplock
  Put32(b, kImpersonation);
  Put64(b, 0);  // create flags
  Put64(b, 0);
  Put32(b, kPipeAccess);
  Put32(b, 0);  // attributes
  Put32(b, kShareReadWrite);
  Put32(b, kFileOpen);
  Put32(b, 0);  // options
  Put16(b, kSmb2HeaderSize + 56);
  Put16(b, static_cast<uint32_t>(Buffer16(nameUtf16, "pipe name").size()));
  Put32(b, 0);  // no create contexts
  Put32(b, 0);
  // The buffer holds at least one byte even for an empty name.
  return b + (nameUtf16.empty() ? std::string(1, '\0') : nameUtf16);
}

std::string WriteSmb2CloseRequest(const std::string& fileId) {
  CheckFileId(fileId);
  std::string b = BodyStart(kCloseRequestSize);
  Put16(b, 0);
  Put32(b, 0);
  return b + fileId;
}

std::string WriteSmb2ReadRequest(const std::string& fileId, uint32_t length) {
  CheckFileId(fileId);
  std::string b = BodyStart(kReadRequestSize);
  Put8(b, kSmb2HeaderSize + 16);  // where the answer's data should start
  Put8(b, 0);
  Put32(b, length);
  Put64(b, 0);  // offset
  b += fileId;
  Put32(b, 0);  // minimum count
  Put32(b, 0);  // channel
  Put32(b, 0);  // remaining
  Put16(b, 0);
  Put16(b, 0);
  Put8(b, 0);  // one byte of buffer
  return b;
}

std::string WriteSmb2WriteRequest(const std::string& fileId, const std::string& data) {
  CheckFileId(fileId);
  std::string b = BodyStart(kWriteRequestSize);
  Put16(b, kSmb2HeaderSize + 48);
  Put32(b, static_cast<uint32_t>(data.size()));
  Put64(b, 0);  // offset
  b += fileId;
  Put32(b, 0);  // channel
  Put32(b, 0);  // remaining
  Put16(b, 0);
  Put16(b, 0);
  Put32(b, 0);  // flags
  return b + data;
}

std::string WriteSmb2IoctlRequest(uint32_t ctlCode, const std::string& fileId,
                                  const std::string& input, uint32_t maxOutput) {
  CheckFileId(fileId);
  std::string b = BodyStart(kIoctlRequestSize);
  Put16(b, 0);
  Put32(b, ctlCode);
  b += fileId;
  Put32(b, kSmb2HeaderSize + 56);
  Put32(b, static_cast<uint32_t>(input.size()));
  Put32(b, 0);  // max input response
  Put32(b, 0);  // no output sent
  Put32(b, 0);
  Put32(b, maxOutput);
  Put32(b, kIoctlIsFsctl);
  Put32(b, 0);
  return b + input;
}

std::string WriteSmb2EmptyRequest() {
  std::string b = BodyStart(kEmptySize);
  Put16(b, 0);
  return b;
}

Smb2NegotiateResult ReadSmb2NegotiateResponse(const std::string& m) {
  CheckBody(m, kNegotiateResponseSize);
  const size_t body = kSmb2HeaderSize;
  Smb2NegotiateResult r;
  r.securityMode = Get16(m, body + 2);
  r.dialect = Get16(m, body + 4);
  uint16_t contexts = Get16(m, body + 6);
  r.capabilities = Get32(m, body + 24);
  r.maxTransactSize = Get32(m, body + 28);
  r.maxReadSize = Get32(m, body + 32);
  r.maxWriteSize = Get32(m, body + 36);
  r.securityBuffer = Slice(m, Get16(m, body + 56), Get16(m, body + 58), 64);
  if (r.dialect != kSmb2Dialect311) return r;
  uint64_t at = Get32(m, body + 60);
  for (uint16_t i = 0; i < contexts; ++i) {
    at = (at + 7) & ~uint64_t{7};
    if (i == 0 && at < kSmb2HeaderSize + 64) Bad("negotiate context inside the fixed part");
    uint16_t type = Get16(m, at);
    uint16_t length = Get16(m, at + 2);
    std::string data = Slice(m, at + kContextHeaderSize, length, 64);
    if (length != data.size()) Bad("negotiate context beyond the message");
    if (type == kPreauthContext) {
      uint16_t algorithms = Get16(data, 0);
      uint16_t saltLength = Get16(data, 2);
      if (4 + 2 * uint64_t{algorithms} + saltLength > data.size()) Bad("integrity context lies");
      for (uint16_t a = 0; a < algorithms; ++a) {
        if (Get16(data, 4 + 2 * a) == kSmb2PreauthSha512) r.preauthSha512 = true;
      }
    }
    at += kContextHeaderSize + length;
  }
  if (!r.preauthSha512) Bad("3.1.1 without SHA-512 integrity");
  return r;
}

Smb2SessionSetupResult ReadSmb2SessionSetupResponse(const std::string& m) {
  CheckBody(m, kSessionSetupResponseSize);
  Smb2SessionSetupResult r;
  r.sessionFlags = Get16(m, kSmb2HeaderSize + 2);
  r.securityBuffer = Slice(m, Get16(m, kSmb2HeaderSize + 4), Get16(m, kSmb2HeaderSize + 6), 8);
  return r;
}

uint8_t ReadSmb2TreeConnectResponse(const std::string& m) {
  CheckBody(m, kTreeConnectResponseSize);
  return Get8(m, kSmb2HeaderSize + 2);
}

std::string ReadSmb2CreateResponse(const std::string& m) {
  CheckBody(m, kCreateResponseSize);
  return m.substr(kSmb2HeaderSize + 64, kSmb2FileIdSize);
}

std::string ReadSmb2ReadResponse(const std::string& m) {
  CheckBody(m, kReadResponseSize);
  return Slice(m, Get8(m, kSmb2HeaderSize + 2), Get32(m, kSmb2HeaderSize + 4), 16);
}

uint32_t ReadSmb2WriteResponse(const std::string& m) {
  CheckBody(m, kWriteResponseSize);
  return Get32(m, kSmb2HeaderSize + 4);
}

std::string ReadSmb2IoctlResponse(const std::string& m) {
  CheckBody(m, kIoctlResponseSize);
  return Slice(m, Get32(m, kSmb2HeaderSize + 32), Get32(m, kSmb2HeaderSize + 36), 48);
}

void ReadSmb2FixedResponse(const std::string& m, uint16_t structureSize) {
  CheckBody(m, structureSize);
}

}  // namespace torvic
