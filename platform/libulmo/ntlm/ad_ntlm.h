// The server side of an NTLM exchange that the domain checks: this host
// answers a client's NEGOTIATE with a CHALLENGE of its own (a server
// challenge from getrandom, target information naming this host and its
// domain), reads the client's AUTHENTICATE, and has the domain controller
// validate the response over the Netlogon secure channel
// (NetrLogonSamLogonEx). A success is only taken when the AUTHENTICATE
// message's MIC, when it has one, checks out under the session key the DC
// returned.
//
// When the Netlogon route is not used (useNetLogon), the exchange is relayed
// instead through an SMB2 session setup to the DC (SmbUser): the client gets
// the DC's CHALLENGE and the DC's status is the verdict. The relay learns no
// session key, so it can check neither the MIC nor the signature of the
// DC's final answer, and hands out no session key.
//
// ADNtlmList holds the two-step exchanges under handles: random non-zero
// 32-bit values, each answering only the uid that made it, at most 64 per
// uid; it hands out shared ownership, so an exchange that a request uses
// stays alive when the list ages it out or removes it meanwhile.
#ifndef OSTREL_PLATFORM_LIBULMO_AD_NTLM_H
#define OSTREL_PLATFORM_LIBULMO_AD_NTLM_H

#include <stdint.h>
#include <sys/types.h>
#include <time.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/libulmo/domain_info.h"
#include "platform/libulmo/msrpc/netlogon_channels.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "platform/libulmo/ntlm/smb_user.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// The NT status of a response the DC accepted in a message whose MIC fails.
constexpr uint32_t kNtStatusMicMismatch = 0xC000006Du;  // STATUS_LOGON_FAILURE
// What an exchange made in FIPS mode throws.
constexpr uint32_t kNtStatusNotSupported = 0xC00000BBu;

// Where the exchange validates and how this host names itself.
struct NtlmServerConfig {
  std::shared_ptr<NetlogonChannels> channels;
  std::string dc;              // the key of the channel to use
  std::string domain;          // NetBIOS name of the domain
  std::string computer;        // NetBIOS name of this host (the channel's computer)
  std::string dnsDomain;       // DNS names; empty ones are left out
  std::string dnsComputer;
  uint32_t parameterControl = 0x820;  // MSV1_0 flags of the network logon
  // What the route depends on (useNetLogon): the DS_*_FLAG bits of the DC's
  // CLDAP answer and this host's pre-Windows-2000 name.
  unsigned dcFlags = DS_WRITABLE_FLAG;
  std::string preW2kName;
  // The SMB route's session; an empty server is `dc`.
  SmbSessionParams smb;
};

// Whether the CLDAP flags `dcFlags` are those of a writable DC.
bool rwdcAvailable(unsigned dcFlags);

class ADNTLM {
 public:
  explicit ADNTLM(NtlmServerConfig config);
  // A check of one user's password against `domain` by the SMB route: the
  // domain's first controller answers the challenge (ad_ntlm_user.cc).
  ADNTLM(const char* user, const std::string& domain);
  ADNTLM(const ADNTLM&) = delete;
  ADNTLM& operator=(const ADNTLM&) = delete;

  // Starts the exchange: `negotiate` is the client's NEGOTIATE message, or,
  // when it does not open with the NTLM signature, a domain name. A
  // NEGOTIATE that cannot be read throws NTLMException 0xC00000C3.
  void init(const std::string& negotiate);
  // The CHALLENGE message. REQUIRES: init.
  std::string getChallenge() const { return challenge_; }
  // Reads the AUTHENTICATE message for its user and domain; NTLMException
  // 0xC00000C3 when it cannot be read.
  void parseAuth(const std::string& authenticate);
  // Has the DC validate the AUTHENTICATE message: its NT status. On
  // success, `sessionKey` gets the exported session key. Failures of the
  // channel are thrown (see netlogon_channels.h). REQUIRES: init, and the
  // configuration's channels. On the SMB route the DC's status is the
  // answer, transport failures and unreadable answers are thrown (see
  // smb_user.h) and `sessionKey` stays as it is.
  uint32_t authenticate(const std::string& authenticate, Shredder2* sessionKey);

  // Netlogon validates only when a writable DC is available, the host's
  // pre-Windows-2000 name is shorter than 16 characters and the setting
  // TORVIC_NTLM_USE_NETLOGON (default true) says so; otherwise SMB does.
  bool useNetLogon() const { return useNetLogon_; }
  time_t getTimestamp() const { return timestamp_; }
  std::string getUserName() const { return userName_; }
  std::string getUserDomain() const { return userDomain_; }

 private:
  uint32_t authenticateNetLogon(const NtlmAuthenticateMessage& m, const std::string& authenticate,
                                Shredder2* sessionKey);

  NtlmServerConfig config_;
  bool useNetLogon_;
  std::unique_ptr<SmbUser> smb_;
  time_t timestamp_;
  std::string negotiate_;
  std::string challenge_;
  std::string serverChallenge_;
  std::string userName_;
  std::string userDomain_;
};

class ADNtlmList {
 public:
  static constexpr size_t kMaxPerUid = 64;

  // Registers the exchange for `uid` under a fresh handle; 0 when `uid`
  // holds kMaxPerUid already.
  uint32_t put(uid_t uid, std::shared_ptr<ADNTLM> ntlm);
  // The exchange under `handle` when `uid` made it, else null.
  std::shared_ptr<ADNTLM> get(uid_t uid, uint32_t handle) const;
  // Takes the entry out when `uid` made it.
  void remove(uid_t uid, uint32_t handle);
  // Drops every exchange at least `timeout` seconds old; the number left.
  size_t removeAgeItems(long timeout);
  size_t size() const;

 private:
  struct Entry {
    uid_t uid;
    std::shared_ptr<ADNTLM> ntlm;
  };
  mutable std::recursive_mutex lock_;
  std::map<uint32_t, Entry> entries_;
};

}  // namespace torvic

#endif
