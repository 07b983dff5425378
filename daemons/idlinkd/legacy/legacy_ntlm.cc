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
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr int kDefaultNtlmVersion = 2;

}  // namespace

void LegacyGetNtlmChallenge(LegacyRequest& r) {
  try {
    std::string challenge = r.conn.ntlm().getNtlmChallenge(r.in.getString());
    SetOpSuccess(r);
    r.out += challenge;
  } catch (const TORVICException& e) {
    SetOpFailure(r, e, std::string(), std::string());
  }
}

void LegacyValidateNtlm(LegacyRequest& r) {
  try {
    std::string message = r.in.getString();
    std::string user, domain;
    Shredder2 key;
    uint32_t status = r.conn.ntlm().validateNtlmUser(message, user, domain, key);
    if (status != 0) {
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "validateNtlmUser failed (%d) %s",
                 static_cast<int>(status), WinErrToString(status).c_str());
      SetOpFailure(r, QHN_ERR_NTSTATUS, static_cast<int>(status), std::string());
      return;
    }
    ADObject object = NtlmUserObject(user, domain);
    SetOpSuccess(r);
    if (!r.isSuperUser()) ADObjectHelper::GetObjectHelper()->censor(object);
    r.out += object;
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Failed to validate Ntlm user: %s", e.what());
    SetOpFailure(r, e, std::string(), std::string());
  }
}

void LegacyMakeNtlmNegotiate(LegacyRequest& r) {
  uint32_t status = kNtStatusInvalidParameterCode;
  std::string message;
  try {
    uint32_t flags = static_cast<uint32_t>(r.in.getInt());
    std::string domain = r.in.getString();
    std::string workstation = r.in.getString();
    status = static_cast<uint32_t>(
        r.conn.ntlm().makeNtlmNegotiate(flags, domain, workstation, message));
  } catch (const TORVICException&) {
  }
  r.out += static_cast<int>(status);
  if (status == 0) r.out += message;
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

void LegacyMakeNtlmAuthenticate(LegacyRequest& r) {
  uint32_t status = kNtStatusInvalidParameterCode;
  std::string message;
  try {
    ClientItems c(r.in);
    std::string challenge = r.in.getString();
    status = static_cast<uint32_t>(
        r.conn.ntlm().makeNtlmAuthenticate(c.version, c.sendLm, c.flags, c.domain, c.workstation,
                                           c.user, c.password, challenge, message));
  } catch (const TORVICException&) {
  }
  r.out += static_cast<int>(status);
  if (status == 0) r.out += message;
}

void LegacyValidateNtlmPlainTextUser(LegacyRequest& r) {
  uint32_t status = kNtStatusInvalidParameterCode;
  try {
    std::string unused = r.in.getString();
    ClientItems c(r.in);
    Shredder2 key;
    status = r.conn.ntlm().validateNtlmPlainTextUser(unused, c.version, c.sendLm, c.flags,
                                                     c.domain, c.workstation, c.user, c.password,
                                                     key, 0);
    if (status == 0) NtlmUserObject(c.user, c.domain);
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "NTLM plain-text validation failed: %s", e.what());
  }
  r.out += static_cast<int>(status);
}

namespace {

// 27 and 39: the name mapped to the other kind of domain name.
void MapNtlmDomain(LegacyRequest& r, bool toDirectory) {
  try {
    std::string name = r.in.getString();
    std::string mapped = toDirectory ? ADDomainOf(r.agent(), name) : NtlmDomainOf(r.agent(), name);
    TORVIC_LOG(LegacyLog(), Logger::DEBUG,
               toDirectory ? "getADDomain: '%s' => '%s'\n" : "getNtlmDomain: '%s' => '%s'\n",
               Printable(name).c_str(), mapped.c_str());
    SetOpSuccess(r);
    r.out += mapped;
  } catch (const TORVICException& e) {
    SetOpFailure(r, e, std::string(), std::string());
    r.out += IPCException(e.what());
  }
}

}  // namespace

void LegacyGetNtlmDomain(LegacyRequest& r) { MapNtlmDomain(r, false); }

void LegacyGetADDomain(LegacyRequest& r) { MapNtlmDomain(r, true); }

void LegacyMapDomain(LegacyRequest& r) {
  try {
    std::string domain = r.in.getString();
    unsigned max = static_cast<unsigned>(r.in.getInt());
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "mapDomain %s", Printable(domain).c_str());
    int serviceType = 0;
    if (domain == "$") {
      serviceType = 1;
      domain.clear();
    }
    if (domain.empty()) domain = GetSetting(SETTING_DOMAIN_NAME, r.agent().getDomain());
    HostPortList dcs = r.agent().getNetworkState().getDCsForDomain(domain, serviceType, max, false);
    if (dcs.empty()) TORVIC_THROW(BaseException, BE_NOT_FOUND, "%s", "failed to find DC");
    SetResults(r, VALIDATION_SUCCESS);
    r.out += dcs.front().getHostname();
    char port[10];
    snprintf(port, sizeof port, "%d", dcs.front().getPort());
    r.out += std::string(port);
  } catch (const TORVICException& e) {
    SetErrorReply(r, e, "Map Domain", std::string());
  }
}

}  // namespace torvic
