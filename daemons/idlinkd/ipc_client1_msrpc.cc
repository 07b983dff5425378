// The legacy MS-RPC request 36: a user's challenge-response logon checked
// by the domain over this host's Netlogon secure channel. The request's
// strings pass through unchanged (the server challenge in 16 hexadecimal
// digits, the NT response in hexadecimal); the reply carries the user
// session key in hexadecimal. Neither the response nor the key is logged.
#include <string>

#include "daemons/idlinkd/ipc_client1.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/netlogon_client.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Diag() { return getDiagLogger(idlinkd::LOG_CLIENT1); }

}  // namespace

void IPCClient1::doNetLogonVazLogon(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  const std::string user = in.getString();
  const std::string challenge = in.getString();
  std::string response = in.getString();
  const uint32_t flags = static_cast<uint32_t>(in.getInt());
  uint32_t status = kNtStatusUnsuccessful;
  TORVIC_LOG(Diag(), Logger::DIAG, "I:doNetLogonVazLogon - user=%s", Printable(user).c_str());
  try {
    Shredder key;
    NetlogonLogonResult logon;
    status = ntlm().netLogonVazLogon(user, challenge, response, flags, key, logon);
    if (status == 0) {
      setResults(reply, VALIDATION_SUCCESS);
      reply += std::string(key.data(), key.size());
      try {
        NtlmUserObject(logon.effectiveName.empty() ? user : logon.effectiveName, logon.logonDomain);
      } catch (const TORVICException& e) {
        TORVIC_LOG(Diag(), Logger::DIAG,
                   "PAC processing failed (%s) after successful NetLogon authentication. "
                   "Continuing anyway.",
                   e.what());
      }
    } else {
      setResults(reply, VALIDATION_FAILED, QHN_ERR_NTSTATUS, static_cast<int>(status));
    }
  } catch (const TORVICException& e) {
    setErrorReply(reply, e, "NetLogonVazLogon", std::string());
  }
  WipeBytes(&response[0], response.size());
  TORVIC_LOG(Diag(), Logger::DIAG, "O:netLogonVazLogon - user=%s (ntStatus=0x%x)",
             Printable(user).c_str(), status);
}

}  // namespace torvic
