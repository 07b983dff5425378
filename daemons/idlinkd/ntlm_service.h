// NTLM for a connection's client, both sides of the protocol:
//   server side  a challenge for the client's NEGOTIATE (or a domain name),
//                then the client's AUTHENTICATE validated by the domain over
//                the Netlogon secure channel, or relayed to the DC over
//                SMB (ADNTLM::useNetLogon); the exchange is the
//                connection's pending one (single-step) or a handle's in the
//                process-wide list (two-step);
//   client side  the NEGOTIATE and, for the server's CHALLENGE, the
//                AUTHENTICATE of a user's password;
//   both         a plain-text password checked by a whole exchange with the
//                domain, the object cache first when it should be asked and
//                as the fall-back when the exchange fails.
// Results are NT statuses. A handle answers only the uid that made it (any
// other gets 0xC000021A), at most 64 live handles per uid; the list shares
// its exchanges, so ageing or a second request with the handle never frees
// one in use. Exchanges age out after PN::NTLM_SMB_CONN_TIMEOUT seconds
// (ScheduleAgeADNtlm). Keys, passwords and responses are never logged.
#ifndef OSTREL_IDLINKD_NTLM_SERVICE_H
#define OSTREL_IDLINKD_NTLM_SERVICE_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "platform/libulmo/msrpc/netlogon_client.h"
#include "platform/libulmo/ntlm/ad_ntlm.h"
#include "ulmo/ad_object.h"
#include "ulmo/torvic_shredder.h"

class TORVICException;

namespace torvic {

class ADAgent;
class ClientSessionData;
class PasswordValidator;

// NT statuses of the daemon's NTLM requests.
constexpr uint32_t kNtStatusNoPendingExchange = 0xC000021Au;
constexpr uint32_t kNtStatusBadMessage = 0xC00000C3u;         // STATUS_INVALID_NETWORK_RESPONSE
constexpr uint32_t kNtStatusSingleStepFailed = 0xC000020Du;   // STATUS_CONNECTION_RESET
constexpr uint32_t kNtStatusTwoStepFailed = 0xC000006Du;      // STATUS_LOGON_FAILURE
constexpr uint32_t kNtStatusInvalidParameterCode = 0xC000000Du;
constexpr uint32_t kNtStatusUnsuccessful = 0xC0000001u;

// The process's two-step exchanges (gADNtlmList).
ADNtlmList& GlobalNtlmList();
// Posts "RefreshADNtlmList" after PN::NTLM_ADNTLM_LIST_REFRESH_INTERVAL
// seconds (default 30) on the main run queue, unless the daemon is
// shutting down.
void ScheduleAgeADNtlm();
// Ages the list (PN::NTLM_SMB_CONN_TIMEOUT, default 30 seconds) and
// schedules the next pass.
void RefreshADNtlmList(void*);

// The NT status of a failure of the NTLM library or of the way to the
// domain: the code of an NTLM, SMB or RPC exception; 0xC000020D for a
// socket failure; else 0xC0000001.
uint32_t TorvicExceptionToWinCode(const TORVICException& e);

// The NetBIOS name of a directory domain: the joined or a known domain's
// NetBIOS name; else the first label of the name in upper case.
std::string NtlmDomainOf(ADAgent& agent, const std::string& domain);
// The directory domain of a NetBIOS name (the joined or a known domain);
// BaseException BE_NOT_FOUND for a name no domain has.
std::string ADDomainOf(ADAgent& agent, const std::string& ntlmDomain);
// The user's directory object after an NTLM validation of `user` of the
// NetBIOS (or DNS) domain `domain`; BaseException BE_INVALID_USER when
// there is none.
ADObject NtlmUserObject(const std::string& user, const std::string& domain);
// The domain is NTLM-only: listed in PN::NTLM_AUTH_DOMAINS (DNS or NetBIOS
// names, case ignored).
bool InNtlmAuthList(const std::string& domain);

// How this host names itself to NTLM clients and reaches the domain over
// its kept Netlogon secure channels (one set for the process, shared by
// every caller: the DC keeps one channel per computer).
NtlmServerConfig HostNetlogonRoute(ADAgent& agent);

class NtlmService {
 public:
  // `session` holds the single-step exchange (null: only the plain-text
  // check and the builders are used); `passwords` answers from the object
  // cache. Both outlive the service.
  NtlmService(ADAgent* agent, PasswordValidator& passwords, ClientSessionData* session)
      : agent_(agent), passwords_(passwords), session_(session) {}
  NtlmService(const NtlmService&) = delete;
  NtlmService& operator=(const NtlmService&) = delete;

  // Server side, single-step. The challenge replaces the pending exchange;
  // a failure of the library is thrown (TORVICException) and leaves none.
  std::string getNtlmChallenge(std::string negotiate);
  uint32_t parseNtlmUser(const std::string& message, std::string& user, std::string& domain);
  // The domain's verdict; 0xC00000C3 for a message that cannot be read,
  // 0xC000020D when the domain could not be asked. Always ends the pending
  // exchange.
  uint32_t validateNtlmUser(const std::string& message, std::string& user, std::string& domain,
                            Shredder2& sessionKey);

  // Server side, two-step: the exchange is `uid`'s under `handle`.
  std::string getNtlmChallenge2(std::string negotiate, uid_t uid, uint32_t& handle);
  uint32_t parseNtlmUser2(const std::string& message, uid_t uid, uint32_t handle,
                          std::string& user, std::string& domain);
  // As validateNtlmUser, with 0xC000006D when the domain could not be
  // asked. Always removes the handle (when it is `uid`'s).
  uint32_t validateNtlmUser2(const std::string& message, uid_t uid, uint32_t handle,
                             std::string& user, std::string& domain, Shredder2& sessionKey);

  // Client side: 0, or thrown (NTLMException 0xC000000D for what the
  // builder cannot use).
  int makeNtlmNegotiate(uint32_t flags, const std::string& domain, const std::string& workstation,
                        std::string& message);
  int makeNtlmAuthenticate(int version, bool sendLm, uint32_t flags, const std::string& domain,
                           const std::string& workstation, const std::string& user,
                           const Shredder& password, const std::string& challenge,
                           std::string& message);

  // A whole exchange with the domain for the user's password; `mode` as
  // for PasswordValidator. The NT status; a failure on the way to the
  // domain is answered from the object cache, else thrown.
  uint32_t validateNtlmPlainTextUser(const std::string& unused, int version, bool sendLm,
                                     uint32_t flags, const std::string& domain,
                                     const std::string& workstation, const std::string& user,
                                     const Shredder& password, Shredder2& sessionKey, int mode);

  // The domain's check of a challenge-response logon over this host's
  // secure channel: NetLogonVazLogon (vaz_logon.h) with the joined domain.
  uint32_t netLogonVazLogon(const std::string& user, const std::string& challenge,
                            const std::string& response, uint32_t flags, Shredder& sessionKey,
                            NetlogonLogonResult& logon);

 private:
  // How this host names itself to NTLM clients and reaches the domain,
  // with what chooses the route: the flags of the CLDAP answer of the DC in
  // use (when one is known) and the pre-Windows-2000 host name
  // (BaseException BE_NOT_JOINED without an agent).
  NtlmServerConfig serverConfig();
  // A new exchange of the agent's domain.
  std::shared_ptr<ADNTLM> newExchange();
  // The domain as the agent writes it: a known domain's DNS name, else as
  // given.
  std::string parseDomain(const std::string& domain);

  ADAgent* agent_;
  PasswordValidator& passwords_;
  ClientSessionData* session_;
};

}  // namespace torvic

#endif
