#include "platform/libulmo/ntlm/vaz_logon.h"

#include "mirx/hex_codec.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "ulmo/mlock_alloc.h"

namespace torvic {

namespace {

// The shortest NT response: the 24 bytes of NTLM version 1.
constexpr size_t kShortestResponse = 24;

// The bytes of `hex` (storage wiped on release); false unless it is an even number of hexadecimal
// digits.
bool FromHex(const std::string& hex, Shredder2::string_type& out) {
  if (hex.size() % 2 != 0) return false;
  out.assign(hex.size() / 2, '\0');
  return HexDecode(hex.data(), out.size(), reinterpret_cast<unsigned char*>(&out[0]));
}

// `hex` as bytes of exactly `size`, or of none when `optional` and empty.
bool Block(const std::string& hex, size_t size, bool optional, Shredder2::string_type& out) {
  if (optional && hex.empty()) return true;
  return FromHex(hex, out) && out.size() == size;
}

// The user's name and domain: "DOMAIN\\name", or a name of `domain`.
void SplitUser(const std::string& user, const std::string& domain, std::string& name,
               std::string& userDomain) {
  const size_t slash = user.find('\\');
  name = slash == std::string::npos ? user : user.substr(slash + 1);
  userDomain = slash == std::string::npos ? domain : user.substr(0, slash);
}

}  // namespace

uint32_t VazChangePasswordUser2(const SamrServer& server, const std::string& user,
                                const std::string& newPasswordWithOldNt,
                                const std::string& oldNtWithNewNt,
                                const std::string& newPasswordWithOldLm,
                                const std::string& oldLmWithNewNt) {
  SamrChangeBlocks2 b;
  const bool lm = !newPasswordWithOldLm.empty() || !oldLmWithNewNt.empty();
  if (!Block(newPasswordWithOldNt, kSamrEncryptedPasswordSize, false, b.newPasswordWithOldNt) ||
      !Block(oldNtWithNewNt, kSamrEncryptedHashSize, false, b.oldNtWithNewNt) ||
      !Block(newPasswordWithOldLm, kSamrEncryptedPasswordSize, !lm, b.newPasswordWithOldLm) ||
      !Block(oldLmWithNewNt, kSamrEncryptedHashSize, !lm, b.oldLmWithNewNt)) {
    return kNtStatusInvalidParameter;
  }
  std::string name, domain;
  SplitUser(user, server.domain, name, domain);
  std::unique_ptr<RpcConnection> samr = SamrBind(server);
  return SamrUnicodeChangePasswordUser2(*samr, name, b);
}

uint32_t VazChangePasswordUser(const SamrServer& server, const std::string& user,
                               const std::string& oldLmWithNewLm,
                               const std::string& newLmWithOldLm,
                               const std::string& oldNtWithNewNt,
                               const std::string& newNtWithOldNt) {
  SamrChangeBlocks b;
  const bool lm = !oldLmWithNewLm.empty() || !newLmWithOldLm.empty();
  const bool nt = !oldNtWithNewNt.empty() || !newNtWithOldNt.empty();
  if ((!lm && !nt) || !Block(oldLmWithNewLm, kSamrEncryptedHashSize, !lm, b.oldLmWithNewLm) ||
      !Block(newLmWithOldLm, kSamrEncryptedHashSize, !lm, b.newLmWithOldLm) ||
      !Block(oldNtWithNewNt, kSamrEncryptedHashSize, !nt, b.oldNtWithNewNt) ||
      !Block(newNtWithOldNt, kSamrEncryptedHashSize, !nt, b.newNtWithOldNt)) {
    return kNtStatusInvalidParameter;
  }
  std::string name, domain;
  SplitUser(user, server.domain, name, domain);
  std::unique_ptr<RpcConnection> samr = SamrBind(server);
  return SamrChangePasswordUser(*samr, domain, name, b);
}

uint32_t NetLogonVazLogon(const NtlmServerConfig& route, const std::string& user,
                          const std::string& challenge, const std::string& response,
                          const std::string& domain, uint32_t flags, Shredder& sessionKey,
                          NetlogonLogonResult& logon) {
  Shredder2::string_type serverChallenge, ntResponse;
  if (!FromHex(challenge, serverChallenge) || serverChallenge.size() != kNtlmChallengeSize ||
      !FromHex(response, ntResponse) || ntResponse.size() < kShortestResponse) {
    return kNtStatusInvalidParameter;
  }
  NetlogonNetworkLogon l;
  SplitUser(user, domain.empty() ? route.domain : domain, l.user, l.domain);
  l.serverChallenge.assign(serverChallenge.data(), serverChallenge.size());
  l.ntResponse.assign(ntResponse.data(), ntResponse.size());
  l.parameterControl = flags;
  try {
    logon = route.channels->samLogonNetwork(route.dc, l);
  } catch (...) {
    WipeBytes(&l.ntResponse[0], l.ntResponse.size());
    throw;
  }
  WipeBytes(&l.ntResponse[0], l.ntResponse.size());
  if (logon.status != 0) return logon.status;
  Shredder2::string_type hex(2 * logon.userSessionKey.size(), '\0');
  HexEncode(logon.userSessionKey.data(), logon.userSessionKey.size(), &hex[0]);
  sessionKey.assign(hex.data(), hex.size());
  return 0;
}

}  // namespace torvic
