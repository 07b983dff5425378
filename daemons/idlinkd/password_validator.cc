#include "daemons/idlinkd/password_validator.h"

#include <strings.h>
#include <sys/wait.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/ntlm_service.h"
#include "daemons/idlinkd/offline_auth.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/krb5/kcrypt.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/krb5_password.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/ms_time.h"

namespace torvic {

namespace {

const char kLogger[] = "daemon.ipcclient";
const char kAudit[] = "audit";
const char* const kAuthVerify = torvic::AUTHVERIFY_PATH;
const size_t kMaxEntry = 511;

LoggerPtr Log() { return getLogger(kLogger); }
LoggerPtr Diag() { return getLogger(kLogger, true); }
LoggerPtr Audit() { return getLogger(kAudit); }
// The PAM password verification's logger, which asks for the expired
// hash's flush.
LoggerPtr PamLog() { return getLogger(idlinkd::LOG_CLIENT2_PAM); }

bool InList(const std::shared_ptr<const std::list<std::string>>& list, const std::string& name) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const std::string& s) {
    return s.size() == name.size() && strcasecmp(s.c_str(), name.c_str()) == 0;
  });
}

bool Empty(const std::shared_ptr<const std::list<std::string>>& list) {
  return !list || list->empty();
}

// Longest user name and password accepted.
constexpr size_t kMaxName = 256;
constexpr size_t kMaxPassword = 256;

[[noreturn]] void Bad(int code, const char* what) {
  throw BaseException(code, what, __FILE__, __LINE__, "BaseException");
}

bool HasControl(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (static_cast<unsigned char>(s[i]) < 0x20 || s[i] == 0x7f) return true;
  }
  return false;
}

void CheckName(const std::string* name) {
  if (name == nullptr || name->empty() || name->size() > kMaxName ||
      HasControl(name->data(), name->size())) {
    Bad(BE_INVALID_USER, "Invalid user name");
  }
}

void CheckPassword(const Shredder* pw) {
  if (pw == nullptr || pw->empty() || pw->size() > kMaxPassword) {
    Bad(BE_INVALID_PASSWORD, "Invalid password");
  }
}

// Whether the deny or allow list lets the user have a saved hash.
bool HashWanted(const ADObject& user) {
  auto deny = Props().getValueList(PN::TORVICD_HASH_DENY, "");
  auto allow = Props().getValueList(PN::TORVICD_HASH_ALLOW, "");
  std::string upn = user.getString(AD_USER_PRINCIPAL_NAME, "");
  TORVIC_LOG(Log(), Logger::DEBUG, "savePwdHash for user: %s", upn.c_str());
  bool save = true;
  if (!Empty(deny)) {
    save = !InList(deny, upn);
    if (!save) TORVIC_LOG(Log(), Logger::DEBUG, "User %s is in the deny list", upn.c_str());
  } else if (!Empty(allow)) {
    save = InList(allow, upn);
    if (save) TORVIC_LOG(Log(), Logger::DEBUG, "User %s is in the allow list", upn.c_str());
  }
  return save;
}

// Puts a new salt, the password's hash and the hash time on `user`; false
// when hashing failed. `upn` names the user in the log.
bool PutPwdHash(ADObject& user, const Shredder& password, const std::string& upn) {
  std::string salt = Random::SHA256Salt();
  std::string hash;
  {
    HashSlot slot;
    hash = KCrypt().hashPassword(password, salt);
  }
  if (hash.empty() || hash.compare(0, salt.size(), salt) != 0) {
    TORVIC_LOG(Log(), Logger::DEBUG, "KCrypt Hash Password failed");
    return false;
  }
  user[TORVIC_PASSWD_SALT] = salt;
  user[TORVIC_PASSWD_HASH] = hash.substr(salt.size());
  user[TORVIC_HASH_TIME] = static_cast<int>(zolt::Now());
  TORVIC_LOG(Log(), Logger::DEBUG, "Cache user(%s) credential successfully", upn.c_str());
  return true;
}

// "alice" in the joined realm; a name that carries its realm stays as it is.
std::string PrincipalOf(ADAgent* agent, const std::string& name) {
  if (name.find('@') != std::string::npos || agent == nullptr) return name;
  return name + "@" + agent->config().realm();
}

}  // namespace

PasswordValidator::~PasswordValidator() { WaitForHashSaves(this); }

ADObject PasswordValidator::validatePlainTextUser(const std::string& name,
                                                 const Shredder& password, krb5_creds* creds,
                                                 bool createCache, int mode) {
  std::string shown = Printable(name);
  TORVIC_LOG(Log(), Logger::DEBUG, "validatePlainTextUser %s", shown.c_str());
  if (!UsableName(name)) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "validatePlainTextUser: User not found '%s'",
                 shown.c_str());
  }
  if (password.empty() || password.size() > kMaxEntry) {
    TORVIC_LOG(Audit(), Logger::WARN, "User '%s' not authenticated: %s", shown.c_str(),
               password.empty() ? "empty password" : "password too long");
    TORVIC_THROW(BaseException, BE_INVALID_PASSWORD, "%s password doesn't match cached one",
                 shown.c_str());
  }
  ADObject user =
      UserObjectHelper::GetObjectHelper()->findUserByName(name, COPS_DEFAULTS, true, false);
  if (user.isNull() || user.isNegative()) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "validatePlainTextUser: User not found '%s'",
                 shown.c_str());
  }
  TORVIC_LOG(Diag(), Logger::DIAG, "validatePlainTextUser user=%s domain=%s",
             user.getString(AD_USERNAME, "").c_str(), agent_->getDomain().c_str());
  const std::string upn = user.getString(AD_USER_PRINCIPAL_NAME, "");
  const std::string upnDomain =
      upn.find('@') == std::string::npos ? agent_->getDomain() : upn.substr(upn.rfind('@') + 1);
  if (InNtlmAuthList(upnDomain)) return validateByNtlm(upnDomain, user, password, mode);
  validatePassword(name, password, user, creds, mode);
  if (createCache && creds != nullptr && creds->client != nullptr) {
    logins_.createCredCache(name, creds);
  }
  return user;
}

ADObject PasswordValidator::validateByNtlm(const std::string& domain, const ADObject& user,
                                           const Shredder& password, int mode) {
  constexpr uint32_t kFlags = 0xE008B297;
  const int version = Props().getInt(PN::NTLM_VERSION, 2);
  const bool sendLm = Props().getBool(PN::NTLM_SEND_LM_RESPONSE, false);
  const std::string ntlmDomain = NtlmDomainOf(*agent_, domain);
  const std::string account = user.getString(AD_USERNAME, "");
  TORVIC_LOG(Diag(), Logger::DIAG, "Calling validateNtlmPlainTextUser user=%s ntlmDdomain=%s",
             Printable(account).c_str(), ntlmDomain.c_str());
  Shredder2 key;
  uint32_t status = NtlmService(agent_, *this, nullptr)
                        .validateNtlmPlainTextUser("", version, sendLm, kFlags, ntlmDomain, "",
                                                   account, password, key, mode);
  if (status != 0) {
    TORVIC_THROW(SMBException, static_cast<int>(status), "%s",
                 "IPCClient::validatePlainTextUser (NTLM) failed");
  }
  return NtlmUserObject(account, ntlmDomain);
}

bool PasswordValidator::validatePassword(const std::string& name, const Shredder& password,
                                         ADObject& user, krb5_creds* creds, int mode) {
  bool healthy = agent_->isNetworkHealthy();
  if (cacheAuthFirst(name, password, user, healthy, mode)) return true;
  std::string shown = Printable(name);
  if (!healthy) {
    TORVIC_THROW(BaseException, BE_INVALID_PASSWORD, "%s password doesn't match cached one",
                 shown.c_str());
  }
  bool online;
  try {
    online = validatePasswordAgainstAD(name, password, user, creds);
    if (!online && mode == 1) {
      TORVIC_THROW(BaseException, BE_NETWORK_ERROR, "KDC is not available");
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Validate password against AD caught exception: %s",
               e.what());
    if (mode == 1) MarkPreferAdLogin(dcCache_, user);
    throw;
  }
  if (online) return true;
  return validatePasswordAgainstCache(name, password, user, false);
}

bool PasswordValidator::validatePasswordAgainstAD(const std::string& name,
                                                  const Shredder& password, ADObject& user,
                                                  krb5_creds* creds) {
  std::string shown = Printable(name);
  TORVIC_LOG(Diag(), Logger::DIAG, "Validating password for %s against KDC", shown.c_str());
  try {
    // The account name in the joined realm: a principal name with another
    // suffix is not a Kerberos principal of its own.
    std::string account = user.getString(AD_USERNAME, "");
    if (account.empty()) {
      account = user.getString(AD_USER_PRINCIPAL_NAME, name);
      account = account.substr(0, account.rfind('@'));
    }
    std::string principal = account + "@" + agent_->config().realm();
    KerberosContextAutoPtr ctx(NewKerberosContext());
    KerberosCredentials local(ctx);
    krb5_creds* out = creds != nullptr ? creds : &local;
    ValidatePassword(ctx, principal, password, out, agent_->config().principal(),
                     agent_->config().keytab);
    RememberLockoutPolicy(agent_, user);
    cacheAuthUpdate(user, password);
    TORVIC_LOG(Audit(), Logger::DIAG,
               "User '%s' authenticated based on Kerberos exchange to AD", shown.c_str());
    return true;
  } catch (const KerberosException& e) {
    TORVIC_LOG(Diag(), Logger::DIAG, "validate password caught exception: %s", e.what());
    TORVIC_LOG(Audit(), Logger::WARN, "User '%s' not authenticated: %s", shown.c_str(), e.what());
    throw;
  } catch (const ULMOException& e) {
    TORVIC_LOG(Diag(), Logger::DIAG, "validate password caught exception: %s", e.what());
    const BaseException* be = dynamic_cast<const BaseException*>(&e);
    bool unreachable = (be != nullptr && be->rc() == BE_NETWORK_ERROR) || IsServerUnavailable(e);
    if (!unreachable) {
      TORVIC_LOG(Audit(), Logger::WARN, "User '%s' not authenticated: %s", shown.c_str(),
                 e.what());
      throw;
    }
  }
  TORVIC_LOG(Diag(), Logger::DIAG, "KDC is unavailable - check for cached credential");
  if (user.isNull()) {
    TORVIC_LOG(Audit(), Logger::WARN,
               "User '%s' not authenticated: AD is not available for Kerberos authentication, "
               "and the user is not in the local cache",
               shown.c_str());
    TORVIC_THROW(NotFoundException, 0, "User %s not found in cache", shown.c_str());
  }
  return false;
}

bool PasswordValidator::validatePasswordAgainstCache(const std::string& name,
                                                     const Shredder& password, ADObject& user,
                                                     bool cacheFirst) {
  std::string shown = Printable(name);
  time_t now = zolt::Now();
  long duration = LockoutDuration(user);
  long long lockTime = user.getInt64(TORVIC_LOCKOUT_TIME, Int64(0)).toLongLong();
  bool healthy = agent_->isNetworkHealthy();
  if (lockTime != 0 && (!Props().getBool(PN::LOCKOUT_ALLOW_OFFLINE_LOGIN, false) || healthy)) {
    if (duration <= 0) {
      TORVIC_THROW(BaseException, BE_ACCOUNT_LOCKED,
                   "User %s is locked out until reconnect due to password retry failure",
                   shown.c_str());
    }
    if (lockTime + duration > now) {
      TORVIC_THROW(BaseException, BE_ACCOUNT_LOCKED,
                   "User %s is locked out for %d seconds due to password retry failure",
                   shown.c_str(), static_cast<int>(lockTime + duration - now));
    }
  }
  TORVIC_LOG(Diag(), Logger::DIAG, "Validating password for %s against cache", shown.c_str());
  bool saveAnew = false;
  // A login that just succeeded online may still be saving the hash.
  if (dcCache_ != nullptr && !user.guid().isNull() && WaitForHashSave(user.guid())) {
    ADObject saved = dcCache_->fetch(user.guid());
    for (const char* a : {TORVIC_PASSWD_SALT, TORVIC_PASSWD_HASH}) {
      user[a] = saved.getString(a, "");
    }
    user[TORVIC_HASH_TIME] = saved.getInt(TORVIC_HASH_TIME, 0);
  }
  try {
    std::string hash = user.getString(TORVIC_PASSWD_HASH, "");
    std::string salt = user.getString(TORVIC_PASSWD_SALT, "");
    if (hash.empty()) TORVIC_THROW(NotFoundException, 0, "No user hash in cache for %s", shown.c_str());
    if (salt.empty()) TORVIC_THROW(NotFoundException, 0, "No user salt in cache for %s", shown.c_str());
    long expires = Props().getTime(PN::TORVICD_HASH_EXPIRES, 'd', 0);
    if (expires > 0 && now > static_cast<time_t>(user.getInt(TORVIC_HASH_TIME, 0)) + expires) {
      user.erase(TORVIC_PASSWD_SALT);
      user.erase(TORVIC_PASSWD_HASH);
      user.erase(TORVIC_HASH_TIME);
      if (dcCache_ != nullptr) dcCache_->update(user);
      TORVIC_THROW(NotFoundException, 0, "User hash expired in cache for %s", shown.c_str());
    }
    bool match;
    {
      HashSlot slot;
      match = KCrypt().verifyPassword(password, salt, hash);
    }
    if (!match) {
      TORVIC_THROW(BaseException, BE_INVALID_PASSWORD, "%s password doesn't match cached one",
                   shown.c_str());
    }
    TORVIC_LOG(Audit(), Logger::DIAG,
               cacheFirst ? "User '%s' authenticated: user was validated against a cached "
                            "password hash"
                          : "User '%s' authenticated: AD was unavailable, but the user was "
                            "validated against a cached password hash",
               shown.c_str());
    saveAnew = Random::Salt2Cktype(salt) == KCRYPT_CKTYPE_LEGACY;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Diag(), Logger::DIAG, "Unable to validate user against cached password hash: %s",
               e.what());
    bool ticket = Props().getTime(PN::PREVALIDATE_INTERVAL, 'h', 8) != 0 &&
                  !user.getString(TORVIC_USER_SERVICE_TICKET, "").empty();
    if (!ticket) {
      failedLoginAttempt(user, &e, cacheFirst, "cached hash", password);
      throw;
    }
    try {
      agent_->validateUserServiceTicket(name, password, user);
    } catch (const TORVICException& te) {
      failedLoginAttempt(user, &te, cacheFirst, "service ticket", password);
      throw;
    }
    TORVIC_LOG(Audit(), Logger::DIAG,
               cacheFirst ? "User '%s' authenticated: Skipping Kerberos authentication, and "
                            "validation against a user service ticket succeeded"
                          : "User '%s' authenticated: AD was unavailable for Kerberos "
                            "authentication, and validation against a user service ticket "
                            "succeeded",
               shown.c_str());
  }
  if (!healthy) {
    if (user.attributeExists(AD_USN_CHANGED, true)) user[AD_USN_CHANGED] = 1;
    UserObjectHelper::GetObjectHelper()->updatePasswordTimes(user, dcCache_,
                                                             UserObjectHelper::PWD_TIMES_KEEP);
    try {
      agent_->saveUserAuthInfoDisconnected(user, password);
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "User %s login okay but unable to save auth infofor future service ticket "
                 "reissues: (%s)",
                 shown.c_str(), e.what());
    }
  }
  if (dcCache_ != nullptr) ClearFailedLogins(*dcCache_, user);
  user.erase(TORVIC_FAILED_AUTH_COUNT);
  user.erase(TORVIC_LOCKOUT_TIME);
  if (saveAnew) {
    TORVIC_LOG(Audit(), Logger::DIAG, "Updated cached user's (%s) password hash in cache.",
               shown.c_str());
    savePwdHash(user, password);
  }
  StoreUser(dcCache_, user);
  TORVIC_LOG(Diag(), Logger::DIAG, "User %s: cache validated password good", shown.c_str());
  return true;
}

int PasswordValidator::validatePlainTextUserNonQHN(const std::string& name,
                                                   const Shredder& password) {
  std::string shown = Printable(name);
  TORVIC_LOG(Log(), Logger::DEBUG, "validatePlainTextUserNonQHN %s", shown.c_str());
  std::string userEntry = std::string("OSTREL_CHKPWD_USER=") + name;
  if (userEntry.size() > kMaxEntry || !UsableName(name)) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "Username given is too long for check.");
  }
  Shredder passEntry;
  {
    static const char kVar[] = "OSTREL_CHKPWD_PASS=";
    std::string buf;
    buf.reserve(sizeof kVar + password.size());
    buf.append(kVar).append(password.data(), password.size());
    passEntry = Shredder(std::move(buf));  // wipes buf
  }
  if (passEntry.size() > kMaxEntry || password.empty() ||
      std::string(password.data(), password.size()).find('\0') != std::string::npos) {
    TORVIC_THROW(BaseException, BE_INVALID_PASSWORD, "Password given is too long for check.");
  }
  int status;
  {
    std::vector<std::string> env{userEntry, std::string(passEntry.data(), passEntry.size())};
    status = CmdExec(kAuthVerify, {}, true, 900, env, false);
    Shredder wipe(std::move(env[1]));  // the copy handed to the child
  }
  if (status == 0) {
    TORVIC_LOG(Audit(), Logger::INFO, "User '%s' authenticated by the local password check",
               shown.c_str());
    return 0;
  }
  TORVIC_LOG(Audit(), Logger::WARN, "User '%s' not authenticated by the local password check (%d)",
             shown.c_str(), status);
  if (status == -1 || WIFSIGNALED(status) || (status & 0x7f) != 0) {
    TORVIC_THROW(BaseException, BE_UNKNOWN_ERROR, "Failed for validatePlainTextUserNonQHN.");
  }
  switch (WEXITSTATUS(status)) {
    case 1:
      TORVIC_THROW(BaseException, BE_UNKNOWN_ERROR,
                   "Failed to do non-qhn authentication for user: %s.", shown.c_str());
    case 2:
    case 3:
      TORVIC_THROW(BaseException, BE_INVALID_PASSWORD,
                   "Invalid credential to do non-qhn authentication for user: %s.", shown.c_str());
    case 5:
      TORVIC_THROW(BaseException, BE_UNKNOWN_ERROR, "Access denied for user account: %s.",
                   shown.c_str());
    default:
      TORVIC_THROW(BaseException, BE_UNKNOWN_ERROR, "Failed for validatePlainTextUserNonQHN.");
  }
}

bool PasswordValidator::cacheAuthFirst(const std::string& name, const Shredder& password,
                                       ADObject& user, bool healthy, int mode) {
  bool tryCache;
  if (!healthy) {
    TORVIC_LOG(Log(), Logger::DEBUG, "cacheAuthFirst: System is not healthy");
    TORVIC_LOG(Log(), Logger::INFO,
               "System is in disconnected mode, user option PREFER_AD_LOGIN is ignored and try "
               "cache auth first.");
    tryCache = true;
  } else {
    if (mode == 1) return false;
    tryCache = (mode == 0 && Props().getBool(PN::TORVICD_PREFER_CACHE_TO_VALIDATE, false)) ||
               mode == 2;
    if (tryCache && user.getBool(TORVIC_PREFER_AD_LOGIN, false)) tryCache = false;
  }
  if (!tryCache) return false;
  std::string shown = name.substr(0, 511);
  TORVIC_LOG(Log(), Logger::DEBUG, "Trying cache auth first for: %s", shown.c_str());
  try {
    return validatePasswordAgainstCache(name, password, user, true);
  } catch (const std::exception&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Cache auth failed for: %s", shown.c_str());
    MarkPreferAdLogin(dcCache_, user);
    return false;
  }
}

void PasswordValidator::cacheAuthUpdate(ADObject& user, const Shredder& password) {
  // Hashing takes tens of milliseconds: a cached user's hash is saved after
  // the reply.
  bool later = dcCache_ != nullptr && !user.guid().isNull() && HashWanted(user);
  if (!later) savePwdHash(user, password);
  // A saved ticket of an older password would let that password in while
  // the domain is away.
  try {
    if (agent_ != nullptr) agent_->dropStaleUserServiceTicket(user, password);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unreadable saved service ticket dropped: %s", e.what());
  }
  user.erase(TORVIC_FAILED_AUTH_COUNT);
  user.erase(TORVIC_LOCKOUT_TIME);
  StoreUser(dcCache_, user);
  if (later) {
    std::string upn = user.getString(AD_USER_PRINCIPAL_NAME, "");
    SaveHashLater(dcCache_, user.guid(), this,
                  [password, upn](ADObject& u) { return PutPwdHash(u, password, upn); });
  }
}

void PasswordValidator::failedLoginAttempt(ADObject& user, const TORVICException* e,
                                           bool cacheFirst, const char* method, const Shredder&) {
  int count = user.getInt(TORVIC_FAILED_AUTH_COUNT, 0);
  std::string account = user.getString(AD_USERNAME, "");
  const char* text = e != nullptr ? e->what() : "";
  TORVIC_LOG(Log(), Logger::DEBUG, "Current count of Invalid Password attempts: %d, for User: %s",
             count, account.c_str());
  if (cacheFirst) {
    TORVIC_LOG(Audit(), Logger::INFO,
               "User '%s' not authenticated: AD was not tried yet  for Kerberos authentication, "
               "and validation against %s failed: %s",
               account.c_str(), method, text);
  } else {
    TORVIC_LOG(Audit(), Logger::WARN,
               "User '%s' not authenticated: AD was unavailable for Kerberos authentication, and "
               "validation against %s failed: %s",
               account.c_str(), method, text);
  }
  const BaseException* be = dynamic_cast<const BaseException*>(e);
  if (be == nullptr || be->rc() != BE_INVALID_PASSWORD) return;
  int threshold = LockoutBadCount(user);
  if (threshold == 0 || dcCache_ == nullptr) return;
  long duration = LockoutDuration(user);
  // One transaction per failure, so parallel logins of the user cannot step
  // past the threshold.
  FailedLoginResult r = RecordFailedLogin(*dcCache_, user, threshold, duration, zolt::Now());
  if (!r.cached) return;
  if (!r.lockedOut) {
    TORVIC_LOG(Log(), Logger::DEBUG, "New count of Invalid Password attempts: %d, for User: %s",
               r.count, account.c_str());
    return;
  }
  if (duration <= 0) {
    TORVIC_LOG(Audit(), Logger::WARN,
               "Failed to authenticated user '%s' after %d attempts in disconnected mode. Locking "
               "user out until reconnected or flushed",
               account.c_str(), threshold);
  } else {
    TORVIC_LOG(Audit(), Logger::WARN,
               "Failed to authenticated user '%s' after %d attempts in disconnected mode. Locking "
               "user out for  %d minutes.",
               account.c_str(), threshold, static_cast<int>(duration / 60));
  }
}

void PasswordValidator::savePwdHash(ADObject& user, const Shredder& password) {
  // A save still pending from an earlier login would write over this one.
  if (!user.guid().isNull()) WaitForHashSave(user.guid());
  std::string upn = user.getString(AD_USER_PRINCIPAL_NAME, "");
  if (HashWanted(user) && PutPwdHash(user, password, upn)) {
    user.erase(TORVIC_PREFER_AD_LOGIN);
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "%s: no password saved", upn.c_str());
  user.erase(TORVIC_PASSWD_SALT);
  user.erase(TORVIC_PASSWD_HASH);
  user.erase(TORVIC_HASH_TIME);
}

void PasswordValidator::doPassword(unsigned op, const std::string* user,
                                   const Shredder* newPassword, const Shredder* oldPassword,
                                   const std::string* admin, const Shredder* adminPassword,
                                   const std::string* ccache, bool createCCache) {
  CheckName(user);
  CheckPassword(newPassword);
  KerberosContext ctx;
  KerberosCredentials creds(ctx.get());
  std::string principal = PrincipalOf(agent_, *user);
  bool called = false;
  switch (op) {
    case 7:
    case 1403:
      CheckPassword(oldPassword);
      ChangePassword(ctx.get(), principal, *oldPassword, *newPassword, &creds);
      if (createCCache && creds->client != nullptr) logins_.createCredCache(*user, creds);
      called = true;
      break;
    case 8:
    case 1401:
      CheckName(admin);
      CheckPassword(adminPassword);
      SetPassword(ctx.get(), principal, *newPassword, PrincipalOf(agent_, *admin), *adminPassword);
      called = true;
      break;
    case 9:
    case 1402: {
      if (ccache == nullptr) Bad(BE_PERMISSION, "no credential cache named");
      CheckedCCache checked = checkCreds_(ccache);
      KerberosCCache cc(ctx.get());
      ResolveCCache(ctx.get(), checked.name(), cc);
      SetPassword(ctx.get(), principal, *newPassword, cc);
      called = true;
      break;
    }
    default:
      break;
  }
  // The directory has the new password; what follows keeps the local view
  // in step and is only logged when it fails.
  ADObject obj;
  if (called) {
    try {
      // The fresh copy keeps the user's saved ticket and offline state.
      obj = UserObjectHelper::GetObjectHelper()->findUserByName(*user, COPS_REFRESH, true);
    } catch (const std::exception& e) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Unable to save new password hash or save the new user info to cache file for "
                 "'%s': %s",
                 user->c_str(), e.what());
      return;
    }
  }
  if (obj.isNull() || obj.isNegative()) {
    Bad(BE_INVALID_USER, "User deleted while changing password");
  }
  try {
    passwordChanged(obj, *newPassword);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN,
               "Unable to save new password hash or save the new user info to cache file for "
               "'%s': %s",
               user->c_str(), e.what());
  }
}

// Keeps the offline password hash and the saved service ticket in step with
// the directory and writes the user back without losing the keys its
// look-ups use.
void PasswordValidator::passwordChanged(ADObject& user, const Shredder& newPassword) {
  savePwdHash(user, newPassword);
  if (!user.getString(TORVIC_USER_SERVICE_TICKET, "").empty()) {
    try {
      if (agent_ == nullptr) Bad(BE_NOT_JOINED, "No directory agent");
      user[TORVIC_USER_SERVICE_TICKET] = agent_->getUserServiceTicket(user);
      user[TORVIC_USER_SALT] = agent_->getUserKDCSalt(user);
      if (user.attributeExists(AD_USN_CHANGED, false)) {
        user[TORVIC_USER_SERVICE_TICKET_USN] = user.getString(AD_USN_CHANGED, "");
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Unable to refresh user service ticket for '%s': %s",
                 user.getString(AD_USERNAME, "").c_str(), e.what());
      // The saved ticket opens the old password: it must not outlive it.
      user.erase(TORVIC_USER_SERVICE_TICKET);
      user.erase(TORVIC_USER_SALT);
      user.erase(TORVIC_USER_SERVICE_TICKET_USN);
    }
  }
  StoreUser(dcCache_, user);
}

bool PasswordValidator::flushExpiredPasswordHash(const ADObject& user) {
  if (agent_ == nullptr) return false;
  std::string domain = agent_->domainFromSID(user.sid());
  if (domain.empty()) return false;
  // 100 ns units since 1601; 0 for none.
  long long expiry = user.getInt64(AD_PWCHG_MAX, Int64(0)).toLongLong();
  bool expired = expiry > 0 && expiry / 10000000LL - zolt::MS_EPOCH_OFFSET <= zolt::Now();
  if (!expired || !Props().getBool(PN::TORVICD_PREFER_CACHE_TO_VALIDATE, false) ||
      !agent_->isNetworkHealthy() || !agent_->getBinding(domain).isConnected()) {
    return false;
  }
  TORVIC_LOG(PamLog(), Logger::DEBUG, "Flush out expired password hash from cache.");
  ADObject copy = ADObject::fromSerialized(user.serialize());
  copy.erase(TORVIC_PASSWD_SALT);
  copy.erase(TORVIC_PASSWD_HASH);
  copy.erase(TORVIC_HASH_TIME);
  if (dcCache_ != nullptr) dcCache_->update(copy);
  return true;
}

}  // namespace torvic
