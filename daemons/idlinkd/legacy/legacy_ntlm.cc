// The legacy NTLM requests: the connection's single-step exchange (5 the
// challenge, 6 its validation), the client-side messages (33 NEGOTIATE, 34
// AUTHENTICATE) and a plain-text password checked by NTLM (35).
//
// 33 to 35 never fail the request: the reply is the int NT status
// (0xC000000D when the operation did not return), then for 33 and 34 the
// message when the status is 0. Passwords, keys and responses are never
// logged.
#include <stdio.h>

#include <string>

#include "daemons/idlinkd/background/update_os.h"
#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT1); }

constexpr int kDefaultNtlmVersion = 2;

}  // namespace

void IPCClient1::doGetNtlmChallenge(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  try {
    std::string challenge = ntlm().getNtlmChallenge(in.getString());
    setOpSuccess(reply);
    reply += challenge;
  } catch (const TORVICException& e) {
    setOpFailure(reply, e, std::string(), std::string());
  }
}

void IPCClient1::doValidateNtlm(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  try {
    std::string message = in.getString();
    std::string user, domain;
    Shredder2 key;
    uint32_t status = ntlm().validateNtlmUser(message, user, domain, key);
    if (status != 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "validateNtlmUser failed (%d) %s", static_cast<int>(status),
                 WinErrToString(status).c_str());
      setOpFailure(reply, QHN_ERR_NTSTATUS, static_cast<int>(status), std::string());
      return;
    }
    ADObject object = NtlmUserObject(user, domain);
    setOpSuccess(reply);
    if (!isSuperUser()) ADObjectHelper::GetObjectHelper()->censor(object);
    reply += object;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to validate Ntlm user: %s", e.what());
    setOpFailure(reply, e, std::string(), std::string());
  }
}

void IPCClient1::doMakeNtlmNegotiate(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  uint32_t status = kNtStatusInvalidParameterCode;
  std::string message;
  try {
    uint32_t flags = static_cast<uint32_t>(in.getInt());
    std::string domain = in.getString();
    std::string workstation = in.getString();
    status = static_cast<uint32_t>(ntlm().makeNtlmNegotiate(flags, domain, workstation, message));
  } catch (const TORVICException&) {
  }
  reply += static_cast<int>(status);
  if (status == 0) reply += message;
}

namespace {

// The items of 34 after the flags, and of 35: domain, workstation, user,
// password; the version and LM choice from the settings.
struct ClientItems {
  uint32_t flags = 0;
  std::string domain, workstation, user;
  Shredder password;
  int version = kDefaultNtlmVersion;
  bool sendLm = false;

  explicit ClientItems(IPCRequest& in)
      : flags(static_cast<uint32_t>(in.getInt())),
        domain(in.getString()),
        workstation(in.getString()),
        user(in.getString()),
        password(in.getString()),
        version(Props().getInt(PN::NTLM_VERSION, kDefaultNtlmVersion)),
        sendLm(Props().getBool(PN::NTLM_SEND_LM_RESPONSE, false)) {}
};

}  // namespace

void IPCClient1::doMakeNtlmAuthenticate(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  uint32_t status = kNtStatusInvalidParameterCode;
  std::string message;
  try {
    ClientItems c(in);
    std::string challenge = in.getString();
    status = static_cast<uint32_t>(ntlm().makeNtlmAuthenticate(c.version, c.sendLm, c.flags,
                                                               c.domain, c.workstation, c.user,
                                                               c.password, challenge, message));
  } catch (const TORVICException&) {
  }
  reply += static_cast<int>(status);
  if (status == 0) reply += message;
}

void IPCClient1::doValidateNtlmPlainTextUser(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  uint32_t status = kNtStatusInvalidParameterCode;
  try {
    std::string unused = in.getString();
    ClientItems c(in);
    Shredder2 key;
    status = ntlm().validateNtlmPlainTextUser(unused, c.version, c.sendLm, c.flags, c.domain,
                                              c.workstation, c.user, c.password, key, 0);
    if (status == 0) NtlmUserObject(c.user, c.domain);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM plain-text validation failed: %s", e.what());
  }
  reply += static_cast<int>(status);
}

void IPCClient1::doGetNtlmDomain(const IPCRequest& request, IPCReply& reply) {
  mapNtlmDomain(request, false, reply);
}

void IPCClient1::doGetADDomain(const IPCRequest& request, IPCReply& reply) {
  mapNtlmDomain(request, true, reply);
}

void IPCClient1::mapNtlmDomain(const IPCRequest& request, bool toDirectory, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  try {
    std::string name = in.getString();
    std::string mapped = toDirectory ? ADDomainOf(agent(), name) : NtlmDomainOf(agent(), name);
    TORVIC_LOG(Log(), Logger::DEBUG, toDirectory ? "getADDomain: '%s' => '%s'\n" : "getNtlmDomain: '%s' => '%s'\n",
               Printable(name).c_str(), mapped.c_str());
    setOpSuccess(reply);
    reply += mapped;
  } catch (const TORVICException& e) {
    setOpFailure(reply, e, std::string(), std::string());
    reply += IPCException(e.what());
  }
}

void IPCClient1::doMapDomain(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  try {
    std::string domain = in.getString();
    unsigned max = static_cast<unsigned>(in.getInt());
    TORVIC_LOG(Log(), Logger::DEBUG, "mapDomain %s", Printable(domain).c_str());
    int serviceType = 0;
    if (domain == "$") {
      serviceType = 1;
      domain.clear();
    }
    if (domain.empty()) domain = GetSetting(SETTING_DOMAIN_NAME, agent().getDomain());
    HostPortList dcs = agent().getNetworkState().getDCsForDomain(domain, serviceType, max, false);
    if (dcs.empty()) TORVIC_THROW(BaseException, BE_NOT_FOUND, "%s", "failed to find DC");
    setResults(reply, VALIDATION_SUCCESS);
    reply += dcs.front().getHostname();
    char port[10];
    snprintf(port, sizeof port, "%d", dcs.front().getPort());
    reply += std::string(port);
  } catch (const TORVICException& e) {
    setErrorReply(reply, e, "Map Domain", std::string());
  }
}

}  // namespace torvic
