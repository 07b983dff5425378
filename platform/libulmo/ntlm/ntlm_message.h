// The three NTLM messages (MS-NLMP 2.2.1) and the AV pairs of a target
// information block (2.2.2.1): writers and bounds-checked readers side by
// side. All integers are little-endian.
//
// Every message opens with the signature "NTLMSSP\0" and a 32-bit type. A
// variable field is a descriptor (16-bit length, 16-bit maximum length,
// 32-bit offset from the message's start) in the fixed header and its bytes
// in the payload after the header. Fixed headers:
//   NEGOTIATE (1):    flags @12, domain @16, workstation @24, version @32; 40 bytes
//   CHALLENGE (2):    target name @12, flags @20, server challenge (8) @24,
//                     reserved (8) @32, target info @40, version @48; 56 bytes
//   AUTHENTICATE (3): LM response @12, NT response @20, domain @28, user @36,
//                     workstation @44, encrypted random session key @52,
//                     flags @60, version @64, MIC (16) @72; 88 bytes
// Older peers send shorter headers (no version, no MIC): a reader takes the
// header to end where the first payload begins.
//
// AV pair: 16-bit id, 16-bit length, value; the list ends with id 0 and
// length 0.
//
// The readers throw torvic::NTLMException with the code
// kNtStatusInvalidNetworkResponse (0xC00000C3) for a message cut short, of
// the wrong type or signature, or whose descriptors or AV pairs point past
// its end; they never read past the bytes given.
#ifndef OSTREL_PLATFORM_LIBULMO_NTLM_MESSAGE_H
#define OSTREL_PLATFORM_LIBULMO_NTLM_MESSAGE_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace torvic {

// Negotiate flags (MS-NLMP 2.2.2.5).
enum NtlmFlag : uint32_t {
  NTLMSSP_NEGOTIATE_UNICODE = 0x00000001,
  NTLMSSP_NEGOTIATE_OEM = 0x00000002,
  NTLMSSP_REQUEST_TARGET = 0x00000004,
  NTLMSSP_NEGOTIATE_SIGN = 0x00000010,
  NTLMSSP_NEGOTIATE_SEAL = 0x00000020,
  NTLMSSP_NEGOTIATE_LM_KEY = 0x00000080,
  NTLMSSP_NEGOTIATE_NTLM = 0x00000200,
  NTLMSSP_NEGOTIATE_ANONYMOUS = 0x00000800,
  NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED = 0x00001000,
  NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED = 0x00002000,
  NTLMSSP_NEGOTIATE_ALWAYS_SIGN = 0x00008000,
  NTLMSSP_TARGET_TYPE_DOMAIN = 0x00010000,
  NTLMSSP_TARGET_TYPE_SERVER = 0x00020000,
  NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY = 0x00080000,
  NTLMSSP_REQUEST_NON_NT_SESSION_KEY = 0x00400000,
  NTLMSSP_NEGOTIATE_TARGET_INFO = 0x00800000,
  NTLMSSP_NEGOTIATE_VERSION = 0x02000000,
  NTLMSSP_NEGOTIATE_128 = 0x20000000,
  NTLMSSP_NEGOTIATE_KEY_EXCH = 0x40000000,
  NTLMSSP_NEGOTIATE_56 = 0x80000000,
};

// AV pair ids (MS-NLMP 2.2.2.1).
enum NtlmAvId : uint16_t {
  MSV_AV_EOL = 0,
  MSV_AV_NB_COMPUTER_NAME = 1,
  MSV_AV_NB_DOMAIN_NAME = 2,
  MSV_AV_DNS_COMPUTER_NAME = 3,
  MSV_AV_DNS_DOMAIN_NAME = 4,
  MSV_AV_DNS_TREE_NAME = 5,
  MSV_AV_FLAGS = 6,
  MSV_AV_TIMESTAMP = 7,
  MSV_AV_SINGLE_HOST = 8,
  MSV_AV_TARGET_NAME = 9,
  MSV_AV_CHANNEL_BINDINGS = 10,
};
// Bit of the MSV_AV_FLAGS value: the AUTHENTICATE message carries a MIC.
constexpr uint32_t kMsvAvFlagMicPresent = 0x00000002;

// NT statuses of NTLM failures: a message that cannot be read, and an
// argument that a builder cannot use.
constexpr uint32_t kNtStatusInvalidNetworkResponse = 0xC00000C3u;
constexpr uint32_t kNtStatusInvalidParameter = 0xC000000Du;

constexpr size_t kNtlmNegotiateHeaderSize = 40;
constexpr size_t kNtlmChallengeHeaderSize = 56;
constexpr size_t kNtlmAuthenticateHeaderSize = 88;
constexpr size_t kNtlmMicOffset = 72;
constexpr size_t kNtlmMicSize = 16;
constexpr size_t kNtlmVersionSize = 8;
constexpr size_t kNtlmChallengeSize = 8;

struct NtlmAvPair {
  uint16_t id = 0;
  std::string value;
};

// The pairs of a target information block, the closing MSV_AV_EOL left out.
// A block without MSV_AV_EOL, or with a pair longer than the bytes left,
// throws (see above). An empty block gives no pairs.
std::vector<NtlmAvPair> ReadNtlmAvPairs(const std::string& block);
// The block of `pairs` with MSV_AV_EOL appended.
// REQUIRES: each value shorter than 65536 bytes.
std::string WriteNtlmAvPairs(const std::vector<NtlmAvPair>& pairs);
// The value of the first pair with `id`, or null.
const std::string* FindNtlmAvPair(const std::vector<NtlmAvPair>& pairs, uint16_t id);

// The message type (1, 2 or 3) of anything that opens with the signature,
// else 0. Reads at most 12 bytes.
uint32_t NtlmMessageType(const std::string& message);

// Strings are the bytes as sent: OEM text, or UTF-16LE under
// NTLMSSP_NEGOTIATE_UNICODE. Versions are empty or 8 bytes.
struct NtlmNegotiateMessage {
  uint32_t flags = 0;
  std::string domain;
  std::string workstation;
  std::string version;
};

struct NtlmChallengeMessage {
  uint32_t flags = 0;
  std::string targetName;
  std::string serverChallenge;  // 8 bytes
  std::string targetInfo;       // the AV pair block as sent
  std::string version;
};

struct NtlmAuthenticateMessage {
  uint32_t flags = 0;
  std::string lmResponse;
  std::string ntResponse;
  std::string domain;
  std::string user;
  std::string workstation;
  std::string encryptedRandomSessionKey;
  std::string version;
  std::string mic;  // 16 bytes when the header has room for one, else empty
};

// Writers. The payload follows the full header in field order; the version
// is written when given (else zeros), and the MIC of an AUTHENTICATE message
// likewise. REQUIRES: every field shorter than 65536 bytes.
std::string WriteNtlmNegotiate(const NtlmNegotiateMessage& m);
std::string WriteNtlmChallenge(const NtlmChallengeMessage& m);
std::string WriteNtlmAuthenticate(const NtlmAuthenticateMessage& m);

// Readers (see above for what throws).
NtlmNegotiateMessage ReadNtlmNegotiate(const std::string& message);
NtlmChallengeMessage ReadNtlmChallenge(const std::string& message);
NtlmAuthenticateMessage ReadNtlmAuthenticate(const std::string& message);

}  // namespace torvic

#endif
