#include "platform/libulmo/ntlm/ntlm_ssp.h"

#include <string.h>

#include <vector>

#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

// The version this client states: 6.1 build 7601, NTLM revision 15.
const char kOurVersion[kNtlmVersionSize] = {6, 1, static_cast<char>(0xB1), 0x1D, 0, 0, 0, 15};

[[noreturn]] void Unusable(const char* what) {
  TORVIC_THROW(torvic::NTLMException, static_cast<int>(kNtStatusInvalidParameter),
               "NTLM client: %s", what);
}

std::string RandomBytes(size_t n) {
  std::string s(n, '\0');
  Random::Fill(&s[0], n);
  return s;
}

uint64_t FileTimeOf(const std::string& value) {
  uint64_t t = 0;
  for (size_t i = 0; i < 8; ++i) t |= static_cast<uint64_t>(static_cast<uint8_t>(value[i])) << (8 * i);
  return t;
}

// The challenge's target information with "MIC present" added to its flags.
std::string TargetInfoWithMic(std::vector<NtlmAvPair> pairs) {
  bool found = false;
  for (NtlmAvPair& pair : pairs) {
    if (pair.id != MSV_AV_FLAGS || pair.value.size() != 4) continue;
    pair.value[0] = static_cast<char>(static_cast<uint8_t>(pair.value[0]) | kMsvAvFlagMicPresent);
    found = true;
  }
  if (!found) {
    NtlmAvPair flags;
    flags.id = MSV_AV_FLAGS;
    flags.value = std::string(1, static_cast<char>(kMsvAvFlagMicPresent)) + std::string(3, '\0');
    pairs.push_back(flags);
  }
  return WriteNtlmAvPairs(pairs);
}

}  // namespace

NtlmSSP::NtlmSSP(const std::string& domain, const std::string& workstation,
                 const std::string& user, const Shredder& password, uint32_t flags, int version,
                 bool sendLmResponse)
    : domain_(domain),
      workstation_(workstation),
      user_(user),
      password_(password.view()),
      flags_(flags),
      version_(version),
      sendLmResponse_(sendLmResponse) {}

void NtlmSSP::getMsgType1(std::string& message) {
  NtlmNegotiateMessage m;
  m.flags = flags_;
  if ((flags_ & NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED) && !domain_.empty()) {
    m.domain = domain_;
  } else {
    m.flags &= ~NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED;
  }
  if ((flags_ & NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED) && !workstation_.empty()) {
    m.workstation = workstation_;
  } else {
    m.flags &= ~NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED;
  }
  if (m.flags & NTLMSSP_NEGOTIATE_VERSION) m.version.assign(kOurVersion, sizeof kOurVersion);
  negotiate_ = WriteNtlmNegotiate(m);
  message = negotiate_;
}

void NtlmSSP::setMsgType2(const std::string& message) {
  if (version_ != 1 && version_ != 2) Unusable("only NTLMv1 and NTLMv2 are built");
  NtlmChallengeMessage m;
  std::vector<NtlmAvPair> pairs;
  try {
    m = ReadNtlmChallenge(message);
    pairs = ReadNtlmAvPairs(m.targetInfo);
  } catch (const NTLMException& e) {
    Unusable(e.what());
  }
  if (!(m.flags & NTLMSSP_NEGOTIATE_UNICODE)) Unusable("the server offers no Unicode");
  if (version_ == 2 && m.targetInfo.empty()) Unusable("the server sent no target information");
  challenge_ = message;
  challengeFlags_ = m.flags;
  serverChallenge_ = m.serverChallenge;
  targetInfo_ = m.targetInfo;
}

void NtlmSSP::getMsgType3(std::string& message) {
  if (challenge_.empty()) Unusable("no challenge");
  NtlmAuthenticateMessage m;
  m.flags = challengeFlags_ & (flags_ | NTLMSSP_NEGOTIATE_TARGET_INFO);
  m.flags &= ~(NTLMSSP_NEGOTIATE_OEM | NTLMSSP_NEGOTIATE_OEM_DOMAIN_SUPPLIED |
               NTLMSSP_NEGOTIATE_OEM_WORKSTATION_SUPPLIED);
  m.domain = Utf8ToUtf16le(domain_);
  m.user = Utf8ToUtf16le(user_);
  m.workstation = Utf8ToUtf16le(workstation_);
  if (m.flags & NTLMSSP_NEGOTIATE_VERSION) m.version.assign(kOurVersion, sizeof kOurVersion);
  sessionKey_ = Shredder2();

  if (user_.empty() && password_.empty()) {
    m.flags |= NTLMSSP_NEGOTIATE_ANONYMOUS;
    m.flags &= ~NTLMSSP_NEGOTIATE_KEY_EXCH;
    m.lmResponse.assign(1, '\0');
    message = WriteNtlmAuthenticate(m);
    return;
  }

  if (version_ == 1) {
    buildV1(m, message);
    return;
  }

  std::vector<NtlmAvPair> pairs = ReadNtlmAvPairs(targetInfo_);
  const std::string* stamp = FindNtlmAvPair(pairs, MSV_AV_TIMESTAMP);
  uint64_t fileTime = (stamp != nullptr && stamp->size() == 8) ? FileTimeOf(*stamp)
                                                               : UnixToFileTime(zolt::Now());
  Shredder2 responseKey = NtOwfV2(NtOwfV1(password_.view()).view(), user_, domain_);
  NtlmV2Responses r = ComputeNtlmV2Responses(responseKey.view(), serverChallenge_,
                                             RandomBytes(8), fileTime, TargetInfoWithMic(pairs));
  m.ntResponse = r.ntResponse;
  m.lmResponse = (sendLmResponse_ && stamp == nullptr) ? r.lmResponse : std::string(24, '\0');

  exportKey(m, r.sessionBaseKey);

  message = WriteNtlmAuthenticate(m);
  std::string all = negotiate_ + challenge_ + message;
  unsigned char mic[kNtlmMicSize];
  HmacMd5(sessionKey_.data(), sessionKey_.size(), all.data(), all.size(), mic);
  memcpy(&message[kNtlmMicOffset], mic, sizeof mic);
}

// With NTLMSSP_NEGOTIATE_KEY_EXCH the exported session key is 16 fresh
// random bytes sent RC4-encrypted under the key exchange key; otherwise it is
// that key.
void NtlmSSP::exportKey(NtlmAuthenticateMessage& m, const Shredder2& exchangeKey) {
  if (m.flags & NTLMSSP_NEGOTIATE_KEY_EXCH) {
    Shredder2::string_type random(kNtlmKeyLength, '\0');
    Random::Fill(&random[0], random.size());
    m.encryptedRandomSessionKey.assign(kNtlmKeyLength, '\0');
    Rc4(exchangeKey.data(), exchangeKey.size(), random.data(), random.size(),
        &m.encryptedRandomSessionKey[0]);
    sessionKey_.assign(random.data(), random.size());
    WipeBytes(&random[0], random.size());
  } else {
    sessionKey_ = exchangeKey;
  }
}

// NTLMv1 has no target information and no MIC. Extended session security
// replaces the LM key, as the server does when both are offered.
void NtlmSSP::buildV1(NtlmAuthenticateMessage& m, std::string& message) {
  if (m.flags & NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY) m.flags &= ~NTLMSSP_NEGOTIATE_LM_KEY;
  m.flags &= ~NTLMSSP_NEGOTIATE_TARGET_INFO;
  NtlmV1Responses r = ComputeNtlmV1Responses(password_.view(), serverChallenge_, RandomBytes(8),
                                             m.flags, sendLmResponse_);
  m.ntResponse = r.ntResponse;
  m.lmResponse = r.lmResponse;
  exportKey(m, r.keyExchangeKey);
  message = WriteNtlmAuthenticate(m);
}

}  // namespace torvic
