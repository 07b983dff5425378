// The client side of an NTLM exchange: the NEGOTIATE message, then, given
// the server's CHALLENGE, the AUTHENTICATE message computed from the
// password (version 2: NTLMv2, MS-NLMP 3.1.5.1 and 3.3.2; version 1: NTLMv1,
// 3.3.1).
//
// Version 2: the AUTHENTICATE message carries the target information of the challenge
// with MSV_AV_FLAGS "MIC present" added, and the MIC (HMAC-MD5 under the
// exported session key of the three messages, the MIC itself zeroed). With
// NTLMSSP_NEGOTIATE_KEY_EXCH negotiated, the exported session key is 16
// fresh random bytes sent RC4-encrypted under the session base key;
// otherwise it is the session base key. The LM response is zeros unless
// LM responses are asked for and the server sent no time stamp.
//
// Version 1: with extended session security (both sides offer it) the NTLM2
// session response; otherwise the DES responses, the LM response being the
// LM hash's when LM responses are asked for and a copy of the NT response
// when not. No MIC; the key exchange key follows the negotiated flags.
//
// Other versions, and a challenge that cannot be read, offers no Unicode or
// (version 2) no target information, throw torvic::NTLMException with the
// code kNtStatusInvalidParameter (0xC000000D). The password and every key live in locked memory that is
// wiped when the object goes.
#ifndef OSTREL_PLATFORM_LIBULMO_NTLM_SSP_H
#define OSTREL_PLATFORM_LIBULMO_NTLM_SSP_H

#include <stdint.h>

#include <string>

#include "ulmo/torvic_shredder.h"

namespace torvic {

struct NtlmAuthenticateMessage;

class NtlmSSP {
 public:
  NtlmSSP() = default;
  // `domain`, `workstation` and `user` are UTF-8; an empty user and password
  // make an anonymous AUTHENTICATE message (empty responses, no key).
  NtlmSSP(const std::string& domain, const std::string& workstation, const std::string& user,
          const Shredder& password, uint32_t flags, int version, bool sendLmResponse);
  NtlmSSP(const NtlmSSP&) = delete;
  NtlmSSP& operator=(const NtlmSSP&) = delete;

  // The NEGOTIATE message: the flags as given, the domain and workstation
  // (OEM) when their "supplied" flags are set and they are not empty (the
  // flag is cleared otherwise), the version when NTLMSSP_NEGOTIATE_VERSION
  // is set.
  void getMsgType1(std::string& message);
  // Takes the server's CHALLENGE message.
  void setMsgType2(const std::string& message);
  // The AUTHENTICATE message. REQUIRES: setMsgType2 succeeded.
  void getMsgType3(std::string& message);

  // Whether the exchange that will check this client's messages goes
  // through the domain's logon service (kept for that exchange).
  void setUseNetlogon(bool use) { useNetlogon_ = use; }
  bool useNetlogon() const { return useNetlogon_; }

  // The exported session key after getMsgType3 (empty before, and for an
  // anonymous exchange).
  SecretView sessionKey() const { return sessionKey_.view(); }

 private:
  void buildV1(NtlmAuthenticateMessage& m, std::string& message);
  void exportKey(NtlmAuthenticateMessage& m, const Shredder2& exchangeKey);

  std::string domain_;
  std::string workstation_;
  std::string user_;
  Shredder2 password_;
  uint32_t flags_ = 0;
  int version_ = 2;
  bool sendLmResponse_ = false;
  bool useNetlogon_ = false;

  std::string negotiate_;
  std::string challenge_;
  uint32_t challengeFlags_ = 0;
  std::string serverChallenge_;
  std::string targetInfo_;
  Shredder2 sessionKey_;
};

}  // namespace torvic

#endif
