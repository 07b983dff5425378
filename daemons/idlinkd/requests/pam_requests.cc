#include "daemons/idlinkd/requests/pam_requests.h"

#include <stdio.h>

#include <list>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/password_validator.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "authz/brulo/brulo_reader.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/user_keytab.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_PAM); }
LoggerPtr Audit() { return getLogger(idlinkd::LOG_AUDIT); }

constexpr MsgType kVerifyPassword = 702, kVerifyPassword2 = 729;
constexpr MsgType kChangePassword = 708, kChangePassword2 = 730;
// COPS_REFRESH with bit 0x800: the refresh of the responsibility and group
// requests.
constexpr uint32_t kRefreshBit = 0x800;
constexpr unsigned kUacSmartcardRequired = 0x40000;
constexpr int kLoginWithPassword = 1;
constexpr size_t kMessageBuffer = 256;
const char kAccountMessage[] =
    "Account cannot be accessed at this time.\nPlease contact your system administrator.";
const char kChangePwService[] = "kadmin/changepw";

std::string Message(const char* key) { return Props().getProperty(key, kAccountMessage); }

// A refusal of the access check or the password verification: its reason
// goes to the log, the message set before it to the client.
[[noreturn]] void Refuse(int code, const std::string& reason) {
  throw BaseException(code, reason.c_str(), __FILE__, __LINE__, "BaseException");
}

std::string Shown(const std::string& name) { return Printable(name); }

// Unix seconds of a directory time, as the daemon converts them (0 stays 0,
// capped at 2147440447).
long long UnixTime(long long nt) {
  if (nt == 0) return 0;
  long long t = nt / 10000000LL - 11644473600LL;
  return t > 2147440447LL ? 2147440447LL : t;
}

// The principal of the directory account `account` in the agent's realm.
std::string PrincipalOf(ADAgent* agent, const std::string& account) {
  return agent == nullptr ? account : account + "@" + agent->config().realm();
}

}  // namespace

int32_t getSecondsFromInt64_tTime(int64_t seconds) {
  constexpr int64_t kMax = 0x7fffffff;
  if (seconds > kMax || seconds == -1) seconds = kMax;
  return static_cast<int32_t>(seconds & kMax);
}

bool isPJPAMGatePassed(const ADObject& user, const std::string& service, int callerUid) {
  std::string upn = user.getString(TORVIC_USER_PRINCIPAL_NAME, "");
  if (service == "su" && callerUid == 0) {
    TORVIC_LOG(Log(), Logger::DEBUG, "su from root to %s. Just ignore PAMGATE in Pj",
               upn.c_str());
    return true;
  }
  if (!brulo::BruloReader::Enabled()) return true;
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking whether user %s is allowed access via Pj",
             upn.c_str());
  try {
    return brulo::BruloReader::PamAppOk(user, service, false);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Exception from Pj: %s", e.what());
    return false;
  }
}

std::vector<RequestRow> PamRequestRows() {
  return {
      {700, doPAMUserIsOurResponsibility},
      {701, doPAMGetUnixName},
      {kVerifyPassword, doPAMVerifyPassword},
      {703, doPAMIsUserAllowedAccess},
      {704, doPAMDoesLegacyConflictExist},
      {705, doPAMTimeUntilPasswordChange},
      {707, doPAMMayChangePassword},
      {kChangePassword, doPAMChangePassword},
      {715, doPAMIsUserAllowedAccess2},
      {717, doPAMTimeUntilPasswordChangeForDisplay},
      {721, doPAMValidateUserGroup},
      {722, doPAMIsMfaRequired},
      {724, doPAMIsAlwaysPermitLogin},
      {725, doPAMIsMfaEnabled},
      {726, doPAMIsUserAllowedAccess3},
      {kVerifyPassword2, doPAMVerifyPassword},
      {kChangePassword2, doPAMChangePassword},
  };
}

namespace {

// The named user is found (into `context`) and the client runs as its uid
// or as root.
bool checkTorvicClient(const ClientIdentity& client, TorvicContext& context,
                       const std::string& user) {
  if (!context.getUser(user, COPS_DEFAULTS)) return false;
  int uid = -1, gid = -1;
  context.getUidGid(&uid, &gid);
  return client.is(static_cast<uid_t>(uid)) || client.isRoot();
}

}  // namespace

// ---- who the user is

void doPAMUserIsOurResponsibility(RequestContext& c) {
  std::string user = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking to see if '%s' is our responsibility.",
             Shown(user).c_str());
  int32_t code;
  try {
    bool preferCache = Props().getBool(PN::TORVICD_PREFER_CACHE_TO_VALIDATE, false);
    TorvicContext context;
    context.getUser(user, preferCache ? COPS_DEFAULTS : COPS_REFRESH | kRefreshBit);
    code = context.userIsOurResponsibility();
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to determine whether user %s is our responsibility: %s",
               Shown(user).c_str(), e.what());
    code = -1;
  }
  c.reply.writeInt32(code);
}

void doPAMGetUnixName(RequestContext& c) {
  std::string name = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Getting unix name of '%s'", Shown(name).c_str());
  std::string unixName;
  try {
    TorvicContext context;
    if (context.getUser(name, COPS_DEFAULTS)) {
      unixName = context.getUserPtr().getString(TORVIC_USERNAME, "");
      TORVIC_LOG(Log(), Logger::DEBUG, "Unix name for '%s' is '%s'", Shown(name).c_str(),
                 unixName.c_str());
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "Name '%s' was not found", Shown(name).c_str());
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Problem determining unix name of user '%s': %s",
               Shown(name).c_str(), e.what());
  }
  c.reply.writeString(unixName);
}

namespace {

// 722 and 724: one system-rights bit of a found user.
struct RightsQuestion {
  const char* asking;   // "Check if MFA is required for '%s'"
  const char* answer;   // "MFA is %srequired for '%s'"
  const char* problem;  // "Problem checking MFA for user '%s': %s"
  bool (*test)(unsigned int);
};

void AskRights(const RightsQuestion& q, RequestMsg& request, ReplyMsg& reply) {
  std::string user = request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, q.asking, Shown(user).c_str());
  bool answer = false;
  try {
    TorvicContext context;
    if (context.getUser(user, COPS_DEFAULTS)) {
      answer = q.test(brulo::UserSysRights(context.getUserPtr()));
      TORVIC_LOG(Log(), Logger::DEBUG, q.answer, answer ? "" : "not ", Shown(user).c_str());
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, q.problem, Shown(user).c_str(), e.what());
  }
  reply.writeBool(answer);
}

}  // namespace

void doPAMIsMfaRequired(RequestContext& c) {
  static const RightsQuestion q = {"Check if MFA is required for '%s'",
                                   "MFA is %srequired for '%s'",
                                   "Problem checking MFA for user '%s': %s", brulo::IsMfaRequired};
  AskRights(q, c.request, c.reply);
}

void doPAMIsAlwaysPermitLogin(RequestContext& c) {
  static const RightsQuestion q = {"Check if 'alwaysPermitLogin' is set for '%s'",
                                   "'alwaysPermitLogin' is %sset for '%s'",
                                   "Problem checking sysrights for user '%s': %s",
                                   brulo::IsAlwaysPermitLogin};
  AskRights(q, c.request, c.reply);
}

void doPAMIsMfaEnabled(RequestContext& c) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Check if MFA is enabled for current zone");
  bool answer = false;
  try {
    answer = ZoneHierarchy::GetZoneHierarchy()->isMfaEnabled();
    TORVIC_LOG(Log(), Logger::DEBUG, "MFA is %senabled for current zone", answer ? "" : "not ");
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to check MFA enabled setting for zone: %s",
               e.what());
  }
  c.reply.writeBool(answer);
}

// ---- groups and local accounts

void doPAMValidateUserGroup(RequestContext& c) {
  try {
    std::string user = c.request.readString();
    std::list<std::string> set;
    c.request.readStringSet(set);
    bool refresh = c.request.readBool();
    std::vector<std::string> groups(set.begin(), set.end());
    std::string text;
    for (const std::string& g : groups) text += "\"" + Shown(g) + "\", ";
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMValidateUserGroup: user=%s groups=%s refreshCache=%d",
               Shown(user).c_str(), text.c_str(), refresh ? 1 : 0);
    CacheOps ops = refresh ? COPS_REFRESH | kRefreshBit : COPS_DEFAULTS;
    bool member = ADUser::validateUserGroup(user, groups, GROUP_NAME_UNIX, ops);
    c.reply.writeBool(member);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "ADUser::validateUserGroup failed with error %d (reason=%s)",
               e.rc(), e.what());
    c.reply.writeBool(false);
  }
}

namespace {

// True when there is a conflict with a local account, or the check failed;
// `text` says which.
bool isConflictUser(const std::string& user, std::string& text) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking to see whether a legacy conflict exists for user '%s'",
             Shown(user).c_str());
  try {
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    text = DetectLegacyConflict(&context);
  } catch (const std::exception& e) {
    text = std::string("Unable to determine whether legacy conflict exists: ") + e.what();
  }
  if (!text.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Legacy conflict exists: %s", text.c_str());
    return true;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "No legacy conflict for user '%s'", Shown(user).c_str());
  return false;
}

}  // namespace

void doPAMDoesLegacyConflictExist(RequestContext& c) {
  std::string user = c.request.readString();
  std::string text;
  if (isConflictUser(user, text)) c.reply.writeString(text);
}

// ---- access

namespace {

// A caller uid 0 counts only from a root peer; another peer claiming it is
// taken for itself.
unsigned int TrustedCallerUid(const ClientIdentity& client, unsigned int claimed) {
  if (claimed != 0 || client.isRoot()) return claimed;
  uid_t peer = static_cast<uid_t>(Props().getUInt(PN::NSS_NOBODY_UID, 65534));
  client.uidGid(&peer, nullptr);
  TORVIC_LOG(Log(), Logger::DEBUG, "Caller uid 0 claimed by a peer of uid %u: its own is used",
             static_cast<unsigned>(peer));
  return static_cast<unsigned int>(peer);
}

// The access rules of 703, 715 and 726; writes the reply.
void checkPAMIsUserAllowedAccess(RequestContext& c, unsigned int callerUid, const std::string& user,
                                 const std::string& service, int loginMethod) {
  bool allowed = false;
  std::string message;
  const std::string shown = Shown(user);
  TorvicContext context;
  try {
    context.getUser(user, COPS_DEFAULTS);
    auto rule = [&](bool refused, const char* messageKey, const std::string& reason) {
      if (!refused) return;
      message = Message(messageKey);
      Refuse(0, reason);
    };
    rule(!context.isTorvicUser(), PN::PAM_WORKSTATION_DENIED_MSG,
         "'" + shown + "' is not an AD user");
    rule(!context.isUserAccountEnabled(), PN::PAM_ACCT_DISABLED_MSG,
         "Active Directory account is disabled for user '" + shown + "'");
    rule(!context.isUserMapped() && !context.isUserEnabled(), PN::PAM_WORKSTATION_DENIED_MSG,
         "User '" + shown + "' is not enabled in this zone.");
    rule(context.filterAllowedUsersGroups(context.getUserName()) != 0,
         PN::PAM_WORKSTATION_DENIED_MSG, "User '" + shown + "' denied by local allow/deny list.");
    rule(context.isAccountExpired(), PN::PAM_ACCT_EXPIRED_MSG,
         "User '" + shown + "' denied access because the account has expired");
    rule(!context.isWorkstationAllowed(), PN::PAM_WORKSTATION_DENIED_MSG,
         "User '" + shown + "' denied access to workstation.");
    ADObject object = context.getUserPtr();
    rule(ADUser::logonHoursRestricted(object), PN::PAM_WORKSTATION_DENIED_MSG,
         "User '" + shown + "' denied access because of restricted logon hours");
    bool lockedOut = ADUser::accountLockedOut(object);
    if (lockedOut && Props().getBool(PN::LOCKOUT_ALLOW_OFFLINE_LOGIN, false) &&
        (c.agent == nullptr || !c.agent->isNetworkHealthy())) {
      lockedOut = false;
    }
    rule(lockedOut, PN::PAM_ACCOUNT_LOCKED_MSG,
         "User '" + shown + "' denied access because the account is locked");
    rule(!context.isUserMapped() &&
             !isPJPAMGatePassed(object, service, static_cast<int>(callerUid)),
         PN::PAM_WORKSTATION_DENIED_MSG,
         "User '" + shown + "' denied access to application '" + Shown(service) + "' by Pallidor");
    rule(Props().getBool(PN::IDLINKD_LOGIN_SYSRIGHTS_ALLOW_PASSWORDONLY, false) &&
             (brulo::UserSysRights(object) & brulo::SYSRIGHT_NON_PASSWORD_LOGIN) == 0 &&
             loginMethod != kLoginWithPassword,
         PN::PAM_WORKSTATION_DENIED_MSG,
         "User '" + shown + "' denied access because non-password login is not allowed");
    TORVIC_LOG(Audit(), Logger::DEBUG, "User '%s' is authorized", shown.c_str());
    allowed = true;
  } catch (const std::exception& e) {
    TORVIC_LOG(Audit(), Logger::DEBUG, "User '%s' is not authorized: %s", shown.c_str(),
               e.what());
    allowed = false;
  }
  c.reply.writeBool(allowed);
  if (!message.empty()) c.reply.writeString(message);
  TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' is%s allowed access", shown.c_str(),
             allowed ? "" : " not");
}

}  // namespace

void doPAMIsUserAllowedAccess(RequestContext& c) {
  std::string user = c.request.readString();
  std::string service = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking to see if user '%s' is allowed access to %s",
             Shown(user).c_str(), Shown(service).c_str());
  checkPAMIsUserAllowedAccess(c, Props().getUInt(PN::NSS_NOBODY_UID, 65534), user, service,
                              kLoginWithPassword);
}

void doPAMIsUserAllowedAccess2(RequestContext& c) {
  unsigned int callerUid = c.request.readUInt32();
  std::string user = c.request.readString();
  std::string service = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Checking to see if user '%s' is allowed access to %s from callerUID %d",
             Shown(user).c_str(), Shown(service).c_str(), static_cast<int>(callerUid));
  checkPAMIsUserAllowedAccess(c, TrustedCallerUid(c.client, callerUid), user, service,
                              kLoginWithPassword);
}

void doPAMIsUserAllowedAccess3(RequestContext& c) {
  unsigned int callerUid = c.request.readUInt32();
  std::string user = c.request.readString();
  std::string service = c.request.readString();
  int32_t method = c.request.readInt32();
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Checking to see if user '%s' is allowed access to %s from callerUID %d with "
             "loginMethod value %d",
             Shown(user).c_str(), Shown(service).c_str(), static_cast<int>(callerUid), method);
  checkPAMIsUserAllowedAccess(c, TrustedCallerUid(c.client, callerUid), user, service, method);
}

// ---- password verification

namespace {

// After the KDC said that the password has expired: true when the password
// is the user's all the same (the password service's ticket is issued for
// it).
bool ProveExpiredPassword(krb5_context ctx, const std::string& principal, SecretView password) {
  try {
    KerberosCredentials creds(ctx);
    GetPasswordCredentials(ctx, principal, password, kChangePwService, &creds);
    return true;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Expired password of %s not proven: %s", principal.c_str(),
               e.what());
    return false;
  }
}

}  // namespace

void doPAMVerifyPassword(RequestContext& c) {
  std::string user = c.request.readString();
  Shredder password;
  if (c.type == kVerifyPassword2) {
    c.request.readProtectedString(password);
  } else {
    c.request.readPassword(password);
  }
  std::string application = c.request.readString();
  bool gate = c.request.readBool();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Verifying password for user '%s', application is %s, PJPamGate check is %s",
             shown.c_str(), Shown(application).c_str(), gate ? "Enabled" : "Disabled");
  bool verified = false;
  std::string message;
  try {
    if (c.agent == nullptr) Refuse(BE_NOT_JOINED, "No directory agent");
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    if (!context.isTorvicUser()) Refuse(0, "'" + shown + "' is not an AD user");
    if (!context.isUserAccountEnabled()) {
      Refuse(BE_ACCOUNT_DISABLED, "Active Directory account is disabled for user '" + shown + "'");
    }
    ADObject object = context.getUserPtr();
    if (gate && !isPJPAMGatePassed(object, application, -1)) {
      message = Message(PN::PAM_WORKSTATION_DENIED_MSG);
      Refuse(0, "User '" + shown + "' denied access to application '" + Shown(application) +
                    "' by Pallidor");
    }
    // An expired password must not be accepted from the offline cache.
    c.conn.passwords().flushExpiredPasswordHash(object);
    const std::string name = context.getUserName();
    KerberosContextAutoPtr krb(CloneKerberosContext(c.agent->getKerberosContext()));
    KerberosCredentials creds(krb);
    bool expired = false;
    try {
      c.conn.passwords().validatePlainTextUser(name, password, &creds, false, 0);
    } catch (const KerberosException& e) {
      if (e.rc() != KRB5KDC_ERR_KEY_EXP) throw;
      expired = true;
    } catch (const BaseException& e) {
      if (e.rc() != BE_PASSWORD_EXPIRED) throw;
      expired = true;
    }
    if (expired) {
      // The user must change the password; it is accepted only when it is
      // the right one.
      std::string account = object.getString(AD_USERNAME, name);
      if (!ProveExpiredPassword(krb, PrincipalOf(c.agent, account), password)) {
        Refuse(BE_INVALID_PASSWORD, "Expired password of '" + shown + "' not proven");
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "Password of user '%s' has expired", shown.c_str());
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "Password verification succeeded for user '%s'",
               shown.c_str());
    verified = true;
    // Every check comes before the credentials are kept.
    if (!context.isUserMapped() &&
        (brulo::UserSysRights(object) & brulo::SYSRIGHT_PASSWORD_LOGIN) == 0) {
      message = Message(PN::PAM_WORKSTATION_DENIED_MSG);
      verified = false;
      Refuse(0, "User '" + shown + "' denied password access, cannot use plain text password");
    }
    if (creds->client != nullptr) {
      try {
        int uid = -1, gid = -1;
        context.getUidGid(&uid, &gid);
        c.agent->getCredentialStore().store(static_cast<uid_t>(uid), krb, &creds);
        TORVIC_LOG(Log(), Logger::DEBUG, "Stored credentials for user '%s', uid %ld",
                   shown.c_str(), static_cast<long>(uid));
      } catch (const std::exception& e) {
        TORVIC_LOG(Log(), Logger::WARN,
                   "Unable to save user's credentials into the transient store: %s", e.what());
      }
    }
    if (IsInInfiniteRenewalList(name)) {
      try {
        WriteInfiniteRenewalUserKeytab(krb, name, password);
      } catch (const std::exception& e) {
        TORVIC_LOG(Log(), Logger::WARN,
                   "Failed to create keytab file for user '%s': %s, thus unable to infinitely "
                   "renew user's ticket even after user's logout. Please fix the issue that "
                   "causes the creation failure, and relogin again.",
                   name.c_str(), e.what());
      }
    }
  } catch (const BaseException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMVerifyPassword: user '%s' not OK: %d (Base)",
               shown.c_str(), e.rc());
    switch (e.rc()) {
      case BE_BAD_DATA:
      case BE_INVALID_PASSWORD: TORVIC_LOG(Log(), Logger::DEBUG, "Invalid password"); break;
      case BE_ACCOUNT_EXPIRED: message = Message(PN::PAM_ACCT_EXPIRED_MSG); break;
      case BE_PASSWORD_EXPIRED: verified = true; break;
      case BE_WORKSTATION_DENIED: message = Message(PN::PAM_WORKSTATION_DENIED_MSG); break;
      case BE_ACCOUNT_DISABLED: message = Message(PN::PAM_ACCT_DISABLED_MSG); break;
      case BE_ACCOUNT_LOCKED: message = Message(PN::PAM_ACCOUNT_LOCKED_MSG); break;
      default: TORVIC_LOG(Log(), Logger::DEBUG, "Unexpected Base code %d", e.rc()); break;
    }
  } catch (const KerberosException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMVerifyPassword: user '%s' not OK: %d (Kerberos)",
               shown.c_str(), e.rc());
    if (e.rc() == KRB5KDC_ERR_CLIENT_REVOKED) message = Message(PN::PAM_ACCOUNT_LOCKED_MSG);
  } catch (const SMBException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMVerifyPassword: user '%s' not OK: 0x%x (NTLM)",
               shown.c_str(), static_cast<unsigned>(e.rc()));
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doPAMVerifyPassword: user '%s' not OK: %s", shown.c_str(),
               e.what());
  }
  c.reply.writeBool(verified);
  if (!message.empty()) c.reply.writeString(message);
}

// ---- password expiry and change

void doPAMTimeUntilPasswordChange(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Checking to see how long before a password change is required for user '%s'",
             shown.c_str());
  int64_t left = -1;
  try {
    TorvicContext context;
    if (!checkTorvicClient(c.client, context, user)) {
      c.reply.writeInt32(-1);
      return;
    }
    ADObject object = ADObject::fromSerialized(context.getUserPtr().serialize());
    if ((object.getUInt(AD_USER_ACCNT_CONTROL, 0) & kUacSmartcardRequired) != 0) {
      c.reply.writeInt32(-1);
      return;
    }
    long long expiry = object.getInt64(AD_PWCHG_MAX, Int64(0)).toLongLong();
    if (expiry < 0) {
      c.reply.writeInt32(-1);
      return;
    }
    left = UnixTime(expiry) - zolt::Now();
    if (left <= 0) {
      UserObjectHelper::GetObjectHelper()->refreshPwdTimes(object);
      expiry = object.getInt64(AD_PWCHG_MAX, Int64(0)).toLongLong();
      if (expiry < 0) {
        c.reply.writeInt32(-1);
        return;
      }
      left = UnixTime(expiry) - zolt::Now();
    }
    if (left > 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' must change their password in %d seconds",
                 shown.c_str(), getSecondsFromInt64_tTime(left));
    } else {
      std::string domain = c.agent != nullptr ? c.agent->domainFromSID(object.sid()) : "";
      if (!domain.empty() &&
          (!c.agent->getBinding(domain).isConnected() || !c.agent->isNetworkHealthy())) {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "The bind of user domain %s or machine domain is not healthy, return "
                   "NEVER_EXPIRES",
                   domain.c_str());
        c.reply.writeInt32(-1);
        return;
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' password has expired", shown.c_str());
      left = 0;
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::ERROR,
               "Problem determining the password expiration for user '%s': %s", shown.c_str(),
               e.what());
    left = -1;
  }
  int32_t value = getSecondsFromInt64_tTime(left);
  TORVIC_LOG(Log(), Logger::DEBUG, "Time until next password change is %d seconds", value);
  c.reply.writeInt32(value);
}

void doPAMTimeUntilPasswordChangeForDisplay(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  int32_t code = -1;
  std::string text = "MIRX2_PAM_FAILURE";
  try {
    TorvicContext context;
    if (checkTorvicClient(c.client, context, user) && context.isTorvicUser()) {
      ADObject object = ADObject::fromSerialized(context.getUserPtr().serialize());
      if (!object.attributeExists(AD_PWCHG_MAX_DISPLAY, true)) {
        UserObjectHelper::GetObjectHelper()->refreshPwdTimes(object);
      }
      long long display = object.getInt64(AD_PWCHG_MAX_DISPLAY, Int64(0)).toLongLong();
      if (display == -2) {
        text = "Your password will never expire";
      } else if (display == -1) {
        code = -11;
        text = "UNDEFINED";
      } else {
        long long left = UnixTime(display) - zolt::Now();
        if (left <= 0) {
          code = 0;
          text = Props().getProperty(PN::PAM_MUST_CHANGE_PW_MSG, "Your password has expired");
        } else {
          int32_t seconds = getSecondsFromInt64_tTime(left);
          long warn = Props().getTime(PN::PAM_PWD_EXP_WARN, 'd', 14);
          std::string format = LoadAndCheckFormatString(
              PN::PAM_PW_WILL_EXP_MSG, "Your password will expire in %d days", "d");
          char buf[kMessageBuffer];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
          snprintf(buf, sizeof buf, format.c_str(), static_cast<int>(seconds / 86400));
#pragma GCC diagnostic pop
          text = buf;
          code = seconds > warn ? -12 : seconds;
          TORVIC_LOG(Log(), Logger::DEBUG, "Time until next password change is %d seconds",
                     seconds);
        }
      }
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::ERROR,
               "Problem determining the password expiration for user '%s': %s", shown.c_str(),
               e.what());
    code = -1;
    text = "MIRX2_PAM_FAILURE";
  }
  c.reply.writeInt32(code);
  c.reply.writeString(text);
}

void doPAMMayChangePassword(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking to see if user '%s' may change their password",
             shown.c_str());
  bool may = false;
  std::string message;
  try {
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    int32_t code = context.userIsOurResponsibility();
    if (code != 0 && code != 1) Refuse(0, "User '" + shown + "' is not our responsibility");
    if (!context.isUserMapped() && !context.isUserEnabled()) {
      Refuse(0, "User '" + shown + "' is not enabled in this zone");
    }
    if (!Props().getBool(PN::PAM_ALLOW_PW_CHANGE, true)) {
      message = Props().getProperty(PN::PAM_ALLOW_PW_CHANGE_MSG, "Password change not permitted");
      Refuse(0, "User '" + shown + "' is not permitted to change their password because " +
                    PN::PAM_ALLOW_PW_CHANGE + " is set to 'false'");
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' may change their password", shown.c_str());
    may = true;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "User may not change password: %s", e.what());
    may = false;
  }
  c.reply.writeBool(may);
  if (!message.empty()) c.reply.writeString(message);
}

void doPAMChangePassword(RequestContext& c) {
  std::string user = c.request.readString();
  Shredder oldPassword, newPassword;
  if (c.type == kChangePassword2) {
    c.request.readProtectedString(oldPassword);
    c.request.readProtectedString(newPassword);
  } else {
    c.request.readPassword(oldPassword);
    c.request.readPassword(newPassword);
  }
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG, "Changing password of user '%s'", shown.c_str());
  if (newPassword.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Reject null password change for user");
    c.reply.writeInt32(5);
    return;
  }
  int32_t status = 4;
  try {
    if (c.agent == nullptr) Refuse(BE_NOT_JOINED, "No directory agent");
    TorvicContext context;
    context.getUser(user, COPS_DEFAULTS);
    if (!context.isTorvicUser()) Refuse(0, "'" + shown + "' is not an AD user");
    const std::string name = context.getUserName();
    KerberosContextAutoPtr krb(CloneKerberosContext(c.agent->getKerberosContext()));
    KerberosCredentials creds(krb);
    ADObject changed = c.agent->changeUserPassword(name, newPassword, oldPassword, &creds);
    if (creds->client != nullptr) {
      try {
        if (!changed.attributeExists(TORVIC_UID, true)) {
          Refuse(0, "No UID for user '" + shown + "'");
        }
        c.agent->getCredentialStore().store(changed.getUInt(TORVIC_UID, 0), krb, &creds);
      } catch (const std::exception& e) {
        TORVIC_LOG(Log(), Logger::WARN,
                   "Unable to save user's credentials into the transient store: %s", e.what());
      }
    }
    if (changed.isNull() || changed.isNegative()) {
      Refuse(BE_INVALID_USER, "User deleted while changing password");
    }
    // The offline hash, the saved ticket and the cached copy follow the new
    // password; the change stands when they fail.
    try {
      c.conn.passwords().passwordChanged(changed, newPassword);
    } catch (const std::exception& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Unable to keep the new password of '%s' for offline "
                 "logins: %s", shown.c_str(), e.what());
    }
    TORVIC_LOG(Log(), Logger::INFO, "Changed password for user '%s'", shown.c_str());
    status = 0;
  } catch (const BaseException& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to change password for user '%s': %s", shown.c_str(),
               e.what());
    switch (e.rc()) {
      case BE_INVALID_USER:
      case BE_NOT_FOUND: status = 1; break;
      case BE_BAD_DATA:
      case BE_INVALID_PASSWORD: status = 2; break;
      case BE_PASSWORD_POLICY:
      case BE_PASSWORD_CHANGE_REJECTED: status = 3; break;
      default: status = 4; break;
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to change password for user '%s': %s", shown.c_str(),
               e.what());
    status = 4;
  }
  c.reply.writeInt32(status);
}

}  // namespace torvic
