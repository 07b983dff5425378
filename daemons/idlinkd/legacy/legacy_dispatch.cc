#include "daemons/idlinkd/legacy/legacy_dispatch.h"

#include <stdint.h>

#include <algorithm>
#include <iterator>

#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "platform/libmirx/logger.h"

namespace torvic {

namespace {

#define ROW(TYPE, HANDLER) {TYPE, HANDLER, DispatchAccess::ANY_PEER, nullptr}
#define ROOT_ROW(TYPE, HANDLER) {TYPE, HANDLER, DispatchAccess::ROOT_ONLY, nullptr}
#define ANNOUNCED_ROW(TYPE, HANDLER, ACCESS, TEXT) {TYPE, HANDLER, DispatchAccess::ACCESS, TEXT}

// A ROOT_ONLY row refuses a peer that is not the superuser with validation
// result 10; these opcodes log a line of their own first, and some append
// the item "Client lacks privilege".
struct Refusal {
  uint32_t type;
  Logger::LogLevel level;
  const char* line;
  bool privilegeItem;
};

const Refusal kRefusals[] = {
    {IPC_STOP, Logger::DEBUG, "stop denied: client unknown or lacks privilege", true},
    {IPC_FLUSH_CACHE, Logger::DEBUG, "Only root is allowed to flush cache.", false},
    {IPC_RENEW_CREDENTIALS, Logger::WARN,
     "doRenewUserCredentials: client unknown or lacks privilege", true},
    {IPC_DUMP_CACHE, Logger::DEBUG, "Only root is allowed to dump cache.", false},
};

void Refuse(uint32_t type, LegacyRequest& r) {
  const Refusal* refusal =
      std::find_if(std::begin(kRefusals), std::end(kRefusals),
                   [type](const Refusal& f) { return f.type == type; });
  bool item = false;
  if (refusal != std::end(kRefusals)) {
    TORVIC_LOG(LegacyLog(), refusal->level, "%s", refusal->line);
    item = refusal->privilegeItem;
  }
  if (item) {
    SetNoPrivilege(r);
  } else {
    SetResults(r, VALIDATION_NO_PRIVILEGE);
  }
}

}  // namespace

const LegacyTable& LegacyRows() {
  static const LegacyTable rows = {
      ANNOUNCED_ROW(IPC_PING, LegacyPing, ANY_PEER, "Responding ping request now."),
      ROOT_ROW(IPC_STOP, LegacyStop),
      ANNOUNCED_ROW(IPC_SET_SESSION_ID, LegacySetSessionID, ANY_PEER, "doSetSessionID"),
      ROW(IPC_VALIDATE_PLAIN, LegacyValidatePlain),
      ROW(IPC_VALIDATE_KERBEROS, LegacyValidateKerberos),
      ROW(IPC_NTLM_CHALLENGE, LegacyGetNtlmChallenge),
      ROW(IPC_VALIDATE_NTLM, LegacyValidateNtlm),
      ROW(IPC_CHANGE_PASSWORD, LegacyChangePassword),
      ROW(IPC_SET_PASSWORD, LegacySetPassword),
      ROW(IPC_SET_PASSWORD_KRB5, LegacySetPasswordKrb5),
      ROW(IPC_VALIDATE_USER_GROUP, LegacyValidateUserGroup),
      ROW(IPC_GET_OBJECT, LegacyGetObject),
      ROW(IPC_GET_OBJECT2, LegacyGetObject2),
      ROW(IPC_START_LIST, LegacyStartList),
      ROW(IPC_END_LIST, LegacyEndList),
      ROW(IPC_AUTH_REQUEST, LegacyAuthProcRequest),
      ROW(IPC_LDAP_SEARCH, LegacyLdapSearch),
      ROW(IPC_UPDATE_GP, LegacyUpdatePolicy),
      ROW(IPC_ADD_NEW_USER, LegacyNewUser),
      ROW(IPC_ADD_NEW_USER_KRB5, LegacyNewUserKrb5),
      ROW(IPC_GET_SPN, LegacyGetServicePrincipal),
      ROW(IPC_LDAP_FETCH, LegacyLdapFetch),
      ROW(IPC_LDAP_PAGED_SEARCH, LegacyLdapPagedSearch),
      ROW(IPC_LDAP_PAGED_NEXT, LegacyLdapPagedSearchNext),
      ROOT_ROW(IPC_FLUSH_CACHE, LegacyFlushCache),
      ROW(IPC_USER_LOGIN, LegacyUserLogin),
      ROW(IPC_USER_LOGOUT, LegacyUserLogout),
      ROW(IPC_GET_NTLM_DOMAIN, LegacyGetNtlmDomain),
      ROW(IPC_MAP_DOMAIN, LegacyMapDomain),
      ROW(IPC_SET_MACHINE_PASSWORD, LegacySetMachinePassword),
      ROW(IPC_ADD_MACHINE_ACCOUNT, LegacyAddMachineAccount),
      ROW(IPC_ADD_SPN, LegacyAddServicePrincipal),
      ROW(IPC_NTLM_NEGOTIATE, LegacyMakeNtlmNegotiate),
      ROW(IPC_NTLM_AUTHENTICATE, LegacyMakeNtlmAuthenticate),
      ROW(IPC_NTLM_VALIDATE_PLAIN, LegacyValidateNtlmPlainTextUser),
      ROW(IPC_MSRPC_USER_AUTH, LegacyNetLogonVazLogon),
      ROW(IPC_MSRPC_CHANGE_PASSWORD_MSCHAP, LegacyVazChangeUserPassword),
      ROW(IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2, LegacyVazChangeUserPassword2),
      ROW(IPC_GET_AD_DOMAIN, LegacyGetADDomain),
      ROW(IPC_NETWORK_CHANGED, LegacyNetworkChange),
      ROW(IPC_READ_STATE, LegacyGetSysinfo),
      ROOT_ROW(IPC_RENEW_CREDENTIALS, LegacyRenewUserCredentials),
      ANNOUNCED_ROW(IPC_DUMP_CACHE, LegacyDumpCache, ROOT_ONLY, "doDumpCache"),
      ROW(IPC_BRULO_GET_ROLES, LegacyBruloGetRoles),
      ROW(IPC_BRULO_GET_ROLES_LOCAL, LegacyBruloGetRolesLocal),
      ROW(IPC_BRULO_SANDBOX, LegacyBruloSandbox),
      ROW(IPC_BRULO_ENABLED, LegacyBruloCheckEnabled),
      ROW(IPC_ZONE_MFA_ENABLED, LegacyCheckMfaEnabled),
      ANNOUNCED_ROW(IPC_FIPS_MODE, LegacyGetFipsMode, ANY_PEER,
                    "Get Current Fips mode set in idlinkd"),
      ROW(IPC_PWD_CHANGE_STATUS, LegacyGetPwdChangeStatus),
      ROW(IPC_CURRENT_DC, LegacyGetCurrentDC),
      ROW(IPC_HLX_INFO, LegacyGetHLXInfo),
  };
  return rows;
}

#undef ROW
#undef ROOT_ROW
#undef ANNOUNCED_ROW

void RunLegacyRow(const LegacyTable::Row& row, LegacyRequest& r) {
  if (row.announce != nullptr) TORVIC_LOG(LegacyLog(), Logger::DEBUG, "%s", row.announce);
  if (row.access == DispatchAccess::ROOT_ONLY && !r.isSuperUser()) {
    Refuse(row.type, r);
    return;
  }
  row.handler(r);
}

}  // namespace torvic
