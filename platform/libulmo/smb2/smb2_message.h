// SMB2 messages (MS-SMB2 2.2) of a client of named pipes: the writers of the
// requests it sends and the bounds-checked readers of the answers. Every
// integer is little-endian; every offset in a body counts from the start of
// the 64-byte header.
//
// Header, 64 bytes:
//   @0 FE 'S' 'M' 'B', @4 structure size 64, @6 credit charge, @8 status,
//   @12 command, @14 credits asked or granted, @16 flags, @20 next command,
//   @24 message id (64 bits), @32 reserved (or async id, 64 bits, with
//   SMB2_FLAGS_ASYNC_COMMAND), @36 tree id, @40 session id (64 bits),
//   @48 signature (16)
// On the wire each message follows a 4-byte Direct TCP header: zero, then
// its length in 24 bits, big-endian.
//
// Readers throw torvic::BadDataException for a message cut short, of the
// wrong structure size, or whose offsets and lengths lie (reckoned in 64
// bits, so no sum wraps); they never read past the bytes given.
#ifndef OSTREL_PLATFORM_LIBULMO_SMB2_MESSAGE_H
#define OSTREL_PLATFORM_LIBULMO_SMB2_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace torvic {

enum Smb2Command : uint16_t {
  SMB2_NEGOTIATE = 0x0000,
  SMB2_SESSION_SETUP = 0x0001,
  SMB2_LOGOFF = 0x0002,
  SMB2_TREE_CONNECT = 0x0003,
  SMB2_TREE_DISCONNECT = 0x0004,
  SMB2_CREATE = 0x0005,
  SMB2_CLOSE = 0x0006,
  SMB2_READ = 0x0008,
  SMB2_WRITE = 0x0009,
  SMB2_IOCTL = 0x000B,
};

constexpr uint32_t SMB2_FLAGS_SERVER_TO_REDIR = 0x00000001;
constexpr uint32_t SMB2_FLAGS_ASYNC_COMMAND = 0x00000002;
constexpr uint32_t SMB2_FLAGS_SIGNED = 0x00000008;

constexpr uint16_t SMB2_NEGOTIATE_SIGNING_ENABLED = 0x0001;
constexpr uint16_t SMB2_NEGOTIATE_SIGNING_REQUIRED = 0x0002;

constexpr uint16_t SMB2_SESSION_FLAG_IS_GUEST = 0x0001;
constexpr uint16_t SMB2_SESSION_FLAG_IS_NULL = 0x0002;

constexpr uint16_t kSmb2Dialect21 = 0x0210;
constexpr uint16_t kSmb2Dialect311 = 0x0311;

constexpr uint32_t kFsctlPipeTransceive = 0x0011C017;

constexpr uint32_t kNtStatusPending = 0x00000103u;
constexpr uint32_t kNtStatusBufferOverflow = 0x80000005u;
constexpr uint32_t kNtStatusMoreProcessingRequired = 0xC0000016u;

constexpr size_t kSmb2HeaderSize = 64;
constexpr size_t kSmb2SignatureOffset = 48;
constexpr size_t kSmb2SignatureSize = 16;
constexpr size_t kSmb2TransportHeaderSize = 4;
// The largest message this client reads (a Direct TCP length has 24 bits).
constexpr size_t kSmb2MaxMessage = (1u << 24) - 1;
// The 16-byte handle of an open file or pipe (persistent, volatile).
constexpr size_t kSmb2FileIdSize = 16;
// Hash algorithm id of the pre-authentication integrity context.
constexpr uint16_t kSmb2PreauthSha512 = 0x0001;

struct Smb2Header {
  uint16_t creditCharge = 0;
  uint32_t status = 0;
  uint16_t command = 0;
  uint16_t credits = 0;
  uint32_t flags = 0;
  uint32_t nextCommand = 0;
  uint64_t messageId = 0;
  uint64_t asyncId = 0;  // with SMB2_FLAGS_ASYNC_COMMAND
  uint32_t treeId = 0;
  uint64_t sessionId = 0;
};

// The header, zero signature, followed by `body`.
std::string WriteSmb2Message(const Smb2Header& header, const std::string& body);
// The header of a message without its transport header: protocol id and
// structure size checked, next command zero (this client sends no compound
// requests, so it takes no compound answers).
Smb2Header ReadSmb2Header(const std::string& message);
// The Direct TCP header of a message of `size` bytes.
// REQUIRES: size <= kSmb2MaxMessage.
std::string Smb2TransportHeader(size_t size);
// The length a Direct TCP header announces, checked to hold at least an
// SMB2 header. REQUIRES: 4 bytes.
size_t ReadSmb2TransportLength(const std::string& transportHeader);

// Request bodies. `clientGuid` and `salt` are 16 and 32 bytes; the
// pre-authentication integrity context (SHA-512) goes only with 3.1.1.
std::string WriteSmb2NegotiateRequest(const std::vector<uint16_t>& dialects, uint16_t securityMode,
                                      const std::string& clientGuid, const std::string& salt);
std::string WriteSmb2SessionSetupRequest(uint16_t securityMode, const std::string& token);
std::string WriteSmb2TreeConnectRequest(const std::string& pathUtf16);
// Opens an existing named pipe for reading and writing.
std::string WriteSmb2CreatePipeRequest(const std::string& nameUtf16);
std::string WriteSmb2CloseRequest(const std::string& fileId);
std::string WriteSmb2ReadRequest(const std::string& fileId, uint32_t length);
std::string WriteSmb2WriteRequest(const std::string& fileId, const std::string& data);
std::string WriteSmb2IoctlRequest(uint32_t ctlCode, const std::string& fileId,
                                  const std::string& input, uint32_t maxOutput);
// LOGOFF and TREE_DISCONNECT: structure size 4, nothing else.
std::string WriteSmb2EmptyRequest();

struct Smb2NegotiateResult {
  uint16_t securityMode = 0;
  uint16_t dialect = 0;
  uint32_t capabilities = 0;
  uint32_t maxTransactSize = 0;
  uint32_t maxReadSize = 0;
  uint32_t maxWriteSize = 0;
  std::string securityBuffer;
  // 3.1.1 only: whether the answer has a pre-authentication integrity
  // context naming SHA-512 (a 3.1.1 answer without one is refused).
  bool preauthSha512 = false;
};

struct Smb2SessionSetupResult {
  uint16_t sessionFlags = 0;
  std::string securityBuffer;
};

// Answer bodies, read from the whole message (header included).
Smb2NegotiateResult ReadSmb2NegotiateResponse(const std::string& message);
Smb2SessionSetupResult ReadSmb2SessionSetupResponse(const std::string& message);
// The share type (1 disk, 2 pipe, 3 printer).
uint8_t ReadSmb2TreeConnectResponse(const std::string& message);
// The file id.
std::string ReadSmb2CreateResponse(const std::string& message);
// The data.
std::string ReadSmb2ReadResponse(const std::string& message);
// The count written.
uint32_t ReadSmb2WriteResponse(const std::string& message);
// The output.
std::string ReadSmb2IoctlResponse(const std::string& message);
// CLOSE (structure size 60), LOGOFF and TREE_DISCONNECT (4).
void ReadSmb2FixedResponse(const std::string& message, uint16_t structureSize);

}  // namespace torvic

#endif
