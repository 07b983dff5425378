#include "platform/libulmo/vaz_logon.h"

#include "platform/libulmo/ntlm_message.h"
#include "ulmo/mlock_alloc.h"

namespace torvic {

namespace {

// The shortest NT response: the 24 bytes of NTLM version 1.
constexpr size_t kShortestResponse = 24;

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of `hex` (storage wiped on release); false unless it is an even number of hexadecimal
// digits.
bool FromHex(const std::string& hex, Shredder2::string_type& out) {
  if (hex.size() % 2 != 0) return false;
  out.assign(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    int high = DigitValue(hex[2 * i]), low = DigitValue(hex[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<char>(high << 4 | low);
  }
  return true;
}

}  // namespace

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
  const size_t slash = user.find('\\');
  l.user = slash == std::string::npos ? user : user.substr(slash + 1);
  l.domain = slash != std::string::npos ? user.substr(0, slash)
                                        : (domain.empty() ? route.domain : domain);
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
  static const char kDigits[] = "0123456789abcdef";
  Shredder2::string_type hex;
  for (size_t i = 0; i < logon.userSessionKey.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(logon.userSessionKey.data()[i]);
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0x0f];
  }
  sessionKey.assign(hex.data(), hex.size());
  return 0;
}

}  // namespace torvic
