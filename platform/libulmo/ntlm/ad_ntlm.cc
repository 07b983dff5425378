#include "platform/libulmo/ntlm/ad_ntlm.h"

#include <openssl/crypto.h>
#include <string.h>

#include <utility>
#include <vector>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/torvic_random.h"
#include "platform/libulmo/unicode.h"
#include "ulmo/mlock_alloc.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

// What this server offers of a client's flags.
constexpr uint32_t kSupported =
    NTLMSSP_NEGOTIATE_UNICODE | NTLMSSP_REQUEST_TARGET | NTLMSSP_NEGOTIATE_SIGN |
    NTLMSSP_NEGOTIATE_SEAL | NTLMSSP_NEGOTIATE_NTLM | NTLMSSP_NEGOTIATE_ALWAYS_SIGN |
    NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY | NTLMSSP_NEGOTIATE_128 | NTLMSSP_NEGOTIATE_KEY_EXCH |
    NTLMSSP_NEGOTIATE_56;
// A challenge to a client that sent no NEGOTIATE.
constexpr uint32_t kDefaultClientFlags = kSupported & ~NTLMSSP_NEGOTIATE_SEAL;
// The NTLMv2 response: proof (16), then the blob, whose AV pairs begin 28
// bytes in.
constexpr size_t kBlobPairsOffset = 16 + 28;

std::string Text(const std::string& field, uint32_t flags) {
  return (flags & NTLMSSP_NEGOTIATE_UNICODE) ? UnicodeToUTF8Ordered(field) : field;
}

// Whether an NTLMv2 response says that its message carries a MIC.
bool ClaimsMic(const std::string& ntResponse) {
  if (ntResponse.size() <= kBlobPairsOffset) return false;
  // The blob ends with four zero bytes after the AV pairs.
  std::vector<NtlmAvPair> pairs = ReadNtlmAvPairs(ntResponse.substr(kBlobPairsOffset));
  const std::string* flags = FindNtlmAvPair(pairs, MSV_AV_FLAGS);
  return flags != nullptr && flags->size() == 4 && (static_cast<uint8_t>((*flags)[0]) & kMsvAvFlagMicPresent);
}

}  // namespace

bool rwdcAvailable(unsigned dcFlags) { return (dcFlags & DS_WRITABLE_FLAG) != 0; }

ADNTLM::ADNTLM(NtlmServerConfig config)
    : config_(std::move(config)),
      useNetLogon_(rwdcAvailable(config_.dcFlags) && config_.preW2kName.size() < 16 &&
                   Props().getBool(PN::TORVIC_NTLM_USE_NETLOGON, true)),
      timestamp_(zolt::Now()) {
  if (FIPSHelper::typeForbidden("NTLM"))
    TORVIC_THROW(NTLMException, static_cast<int>(kNtStatusNotSupported),
                 "NTLM is not allowed in FIPS mode");
  if (config_.smb.server.empty()) config_.smb.server = config_.dc;
}

void ADNTLM::init(const std::string& negotiate) {
  uint32_t clientFlags = kDefaultClientFlags;
  if (NtlmMessageType(negotiate) != 0) {
    clientFlags = ReadNtlmNegotiate(negotiate).flags;
    negotiate_ = negotiate;
  }
  if (!useNetLogon_) {
    // The DC makes the challenge; a domain name stands for a NEGOTIATE of
    // the default flags.
    std::string relayed = negotiate_;
    if (relayed.empty()) {
      NtlmNegotiateMessage n;
      n.flags = kDefaultClientFlags;
      relayed = WriteNtlmNegotiate(n);
    }
    smb_.reset(new SmbUser(config_.smb));
    smb_->setDomain(config_.domain);
    challenge_ = smb_->negotiate(relayed);
    serverChallenge_ = ReadNtlmChallenge(challenge_).serverChallenge;
    return;
  }
  NtlmChallengeMessage c;
  c.flags = (clientFlags & kSupported) | NTLMSSP_NEGOTIATE_TARGET_INFO | NTLMSSP_TARGET_TYPE_DOMAIN;
  if (!(c.flags & NTLMSSP_NEGOTIATE_UNICODE)) c.flags |= NTLMSSP_NEGOTIATE_OEM;
  const bool unicode = c.flags & NTLMSSP_NEGOTIATE_UNICODE;
  c.targetName = unicode ? Utf8ToUtf16le(config_.domain) : config_.domain;
  c.serverChallenge.assign(kNtlmChallengeSize, '\0');
  Random::Fill(&c.serverChallenge[0], c.serverChallenge.size());
  std::vector<NtlmAvPair> pairs = {{MSV_AV_NB_DOMAIN_NAME, Utf8ToUtf16le(config_.domain)},
                                   {MSV_AV_NB_COMPUTER_NAME, Utf8ToUtf16le(config_.computer)}};
  if (!config_.dnsDomain.empty()) pairs.push_back({MSV_AV_DNS_DOMAIN_NAME, Utf8ToUtf16le(config_.dnsDomain)});
  if (!config_.dnsComputer.empty()) {
    pairs.push_back({MSV_AV_DNS_COMPUTER_NAME, Utf8ToUtf16le(config_.dnsComputer)});
  }
  std::string stamp;
  uint64_t t = UnixToFileTime(zolt::Now());
  for (int i = 0; i < 8; ++i) stamp += static_cast<char>(t >> (8 * i));
  pairs.push_back({MSV_AV_TIMESTAMP, stamp});
  c.targetInfo = WriteNtlmAvPairs(pairs);
  serverChallenge_ = c.serverChallenge;
  challenge_ = WriteNtlmChallenge(c);
}

void ADNTLM::parseAuth(const std::string& authenticate) {
  NtlmAuthenticateMessage m = ReadNtlmAuthenticate(authenticate);
  userName_ = Text(m.user, m.flags);
  userDomain_ = Text(m.domain, m.flags);
}

uint32_t ADNTLM::authenticate(const std::string& authenticate, Shredder2* sessionKey) {
  NtlmAuthenticateMessage m = ReadNtlmAuthenticate(authenticate);
  userName_ = Text(m.user, m.flags);
  userDomain_ = Text(m.domain, m.flags);
  if (!useNetLogon_) {
    if (!smb_) TORVIC_THROW(torvic::LogicException, 0, "%s", "NTLM AUTHENTICATE before init");
    // The DC's verdict alone: without the session key neither the MIC nor
    // the signature of its answer can be checked.
    return smb_->authenticate(authenticate);
  }
  return authenticateNetLogon(m, authenticate, sessionKey);
}

namespace {

// NTLMv1 with extended session security: the client challenge, then zeros,
// in the LM response.
bool IsNtlm2SessionResponse(const NtlmAuthenticateMessage& m) {
  return m.ntResponse.size() == 24 && m.lmResponse.size() == 24 &&
         (m.flags & NTLMSSP_NEGOTIATE_EXTENDED_SESSIONSECURITY) &&
         m.lmResponse.compare(8, 16, std::string(16, '\0')) == 0;
}

}  // namespace

uint32_t ADNTLM::authenticateNetLogon(const NtlmAuthenticateMessage& m, const std::string& authenticate,
                                      Shredder2* sessionKey) {
  const bool claimsMic = ClaimsMic(m.ntResponse);

  NetlogonNetworkLogon logon;
  logon.domain = userDomain_;
  logon.user = userName_;
  logon.workstation = Text(m.workstation, m.flags);
  logon.serverChallenge = serverChallenge_;
  // The NTLM2 session response answers MD5(server + client challenge): the
  // DC checks it against that.
  if (IsNtlm2SessionResponse(m)) {
    std::string both = serverChallenge_ + m.lmResponse.substr(0, 8);
    unsigned char digest[16];
    Md5(both.data(), both.size(), digest);
    logon.serverChallenge.assign(reinterpret_cast<const char*>(digest), 8);
  }
  logon.ntResponse = m.ntResponse;
  logon.lmResponse = m.lmResponse;
  logon.parameterControl = config_.parameterControl;
  NetlogonLogonResult r = config_.channels->samLogonNetwork(config_.dc, logon);
  if (r.status != 0) return r.status;

  // NTLMv2 and plain NTLMv1: the key exchange key is the session base key
  // the DC returned; NTLMv1 with extended session security mixes in both
  // challenges.
  Shredder2 exchangeKey = r.userSessionKey;
  if (IsNtlm2SessionResponse(m) && r.userSessionKey.size() == kNtlmKeyLength) {
    std::string input = serverChallenge_ + m.lmResponse.substr(0, 8);
    unsigned char key[kNtlmKeyLength];
    HmacMd5(r.userSessionKey.data(), r.userSessionKey.size(), input.data(), input.size(), key);
    exchangeKey.assign(reinterpret_cast<const char*>(key), sizeof key);
    WipeBytes(key, sizeof key);
  }
  Shredder2 exported;
  if ((m.flags & NTLMSSP_NEGOTIATE_KEY_EXCH) && m.encryptedRandomSessionKey.size() == kNtlmKeyLength) {
    Shredder2::string_type plain(kNtlmKeyLength, '\0');
    Rc4(exchangeKey.data(), exchangeKey.size(), m.encryptedRandomSessionKey.data(),
        kNtlmKeyLength, &plain[0]);
    exported.assign(plain.data(), plain.size());
    WipeBytes(&plain[0], plain.size());
  } else {
    exported = exchangeKey;
  }
  // The client's MIC covers its NEGOTIATE, which an exchange started from a
  // domain name never saw: only the DC's verdict counts there.
  if (claimsMic && !negotiate_.empty()) {
    if (m.mic.size() != kNtlmMicSize) return kNtStatusMicMismatch;
    std::string all = negotiate_ + challenge_ + authenticate;
    memset(&all[negotiate_.size() + challenge_.size() + kNtlmMicOffset], 0, kNtlmMicSize);
    unsigned char mic[kNtlmMicSize];
    HmacMd5(exported.data(), exported.size(), all.data(), all.size(), mic);
    if (CRYPTO_memcmp(mic, m.mic.data(), kNtlmMicSize) != 0) return kNtStatusMicMismatch;
  }
  if (!r.effectiveName.empty()) userName_ = r.effectiveName;
  if (!r.logonDomain.empty()) userDomain_ = r.logonDomain;
  if (sessionKey != nullptr) *sessionKey = std::move(exported);
  return 0;
}

uint32_t ADNtlmList::put(uid_t uid, std::shared_ptr<ADNTLM> ntlm) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  size_t held = 0;
  for (const auto& e : entries_) held += e.second.uid == uid;
  if (held >= kMaxPerUid) return 0;
  uint32_t handle = 0;
  while (handle == 0 || entries_.count(handle) != 0) Random::Fill(&handle, sizeof handle);
  entries_[handle] = Entry{uid, std::move(ntlm)};
  return handle;
}

std::shared_ptr<ADNTLM> ADNtlmList::get(uid_t uid, uint32_t handle) const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = entries_.find(handle);
  if (it == entries_.end() || it->second.uid != uid) return nullptr;
  return it->second.ntlm;
}

void ADNtlmList::remove(uid_t uid, uint32_t handle) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  auto it = entries_.find(handle);
  if (it != entries_.end() && it->second.uid == uid) entries_.erase(it);
}

size_t ADNtlmList::removeAgeItems(long timeout) {
  const int64_t now = zolt::Now();
  std::lock_guard<std::recursive_mutex> hold(lock_);
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - static_cast<int64_t>(it->second.ntlm->getTimestamp()) >= timeout) {
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
  return entries_.size();
}

size_t ADNtlmList::size() const {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return entries_.size();
}

}  // namespace torvic
