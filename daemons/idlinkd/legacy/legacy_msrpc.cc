// The legacy MS-RPC requests 36 to 38: a user's challenge-response logon
// checked by the domain over this host's Netlogon secure channel (the
// server challenge in 16 hexadecimal digits, the NT response in
// hexadecimal; the reply carries the user session key in hexadecimal), and
// a user's password change by the MSCHAP blocks, passed in hexadecimal to
// the domain's SAMR over the machine's Kerberos. The request's strings pass
// through unchanged. No response, key or block is logged.
#include <ctype.h>

#include <algorithm>
#include <memory>
#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/msrpc/netlogon_client.h"
#include "platform/libulmo/ntlm/vaz_logon.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Diag() { return getDiagLogger(idlinkd::LOG_CLIENT1); }

// The joined domain's SAMR, reached as the machine with its ticket's
// cache `ccache`.
SamrServer SamrOf(ADAgent& agent, const std::string& ccache) {
  SamrServer s;
  s.dc = agent.getServer();
  std::string realm = agent.getDomain();
  std::transform(realm.begin(), realm.end(), realm.begin(),
                 [](unsigned char c) { return static_cast<char>(toupper(c)); });
  s.servicePrincipal = "host/" + s.dc + "@" + realm;
  s.ccache = ccache;
  s.domain = NtlmDomainOf(agent, agent.getDomain());
  s.timeoutSeconds = agent.config().connectTimeout;
  return s;
}

// 37 and 38: the user's password change by the MSCHAP blocks (version 2
// with `mschap2`).
void ChangeUserPassword(LegacyRequest& r, bool mschap2) {
  const std::string user = r.in.getString();
  std::string blocks[4];
  for (std::string& b : blocks) b = r.in.getString();
  uint32_t status = kNtStatusAccessDenied;
  if (mschap2) {
    TORVIC_LOG(Diag(), Logger::DIAG, "I:doVazChangeUserPassword2 - user=%s",
               Printable(user).c_str());
  }
  try {
    ADAgent& a = r.agent();
    // Held for the call: a renewal must not end the cache in use.
    // Without one the change goes over the DC's anonymous pipe.
    std::shared_ptr<MachineTicket> ticket;
    try {
      ticket = a.machineTicket();
    } catch (const TORVICException& e) {
      TORVIC_LOG(Diag(), Logger::DIAG, "No machine ticket for SAMR (%s)", e.what());
    }
    const SamrServer server = SamrOf(a, ticket ? ticket->ccacheName() : std::string());
    status = (mschap2 ? VazChangePasswordUser2 : VazChangePasswordUser)(
        server, user, blocks[0], blocks[1], blocks[2], blocks[3]);
    if (status == 0) {
      SetResults(r, VALIDATION_SUCCESS);
    } else {
      SetResults(r, VALIDATION_FAILED, QHN_ERR_NTSTATUS, static_cast<int>(status));
    }
  } catch (const TORVICException& e) {
    SetErrorReply(r, e, "Vaz Change Password", std::string());
  }
  for (std::string& b : blocks) WipeBytes(&b[0], b.size());
  TORVIC_LOG(Diag(), Logger::DIAG,
             mschap2 ? "O:doVazChangeUserPassword2 - user=%s (ntStatus=0x%x)"
                     : "O:doVazChangeUserPassword - user=%s (ntStatus=0x%x)",
             Printable(user).c_str(), status);
}

}  // namespace

void LegacyNetLogonVazLogon(LegacyRequest& r) {
  const std::string user = r.in.getString();
  const std::string challenge = r.in.getString();
  std::string response = r.in.getString();
  const uint32_t flags = static_cast<uint32_t>(r.in.getInt());
  uint32_t status = kNtStatusUnsuccessful;
  TORVIC_LOG(Diag(), Logger::DIAG, "I:doNetLogonVazLogon - user=%s", Printable(user).c_str());
  try {
    Shredder key;
    NetlogonLogonResult logon;
    status = r.conn.ntlm().netLogonVazLogon(user, challenge, response, flags, key, logon);
    if (status == 0) {
      SetResults(r, VALIDATION_SUCCESS);
      r.out += std::string(key.data(), key.size());
      try {
        NtlmUserObject(logon.effectiveName.empty() ? user : logon.effectiveName, logon.logonDomain);
      } catch (const TORVICException& e) {
        TORVIC_LOG(Diag(), Logger::DIAG,
                   "PAC processing failed (%s) after successful NetLogon authentication. "
                   "Continuing anyway.",
                   e.what());
      }
    } else {
      SetResults(r, VALIDATION_FAILED, QHN_ERR_NTSTATUS, static_cast<int>(status));
    }
  } catch (const TORVICException& e) {
    SetErrorReply(r, e, "NetLogonVazLogon", std::string());
  }
  WipeBytes(&response[0], response.size());
  TORVIC_LOG(Diag(), Logger::DIAG, "O:netLogonVazLogon - user=%s (ntStatus=0x%x)",
             Printable(user).c_str(), status);
}

void LegacyVazChangeUserPassword(LegacyRequest& r) { ChangeUserPassword(r, false); }

void LegacyVazChangeUserPassword2(LegacyRequest& r) { ChangeUserPassword(r, true); }

}  // namespace torvic
