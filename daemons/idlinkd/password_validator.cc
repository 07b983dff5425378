// Password validation of the client connection base: against the domain by
// Kerberos, against the cached salted hash (or the user's saved service
// ticket) when the domain is away, and by the PAM password-check helper for
// accounts this system does not own.
// Passwords never reach a log line or an exception text.
#include <sys/wait.h>
#include <time.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/ipc_client.h"
#include "daemons/idlinkd/offline_auth.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/kcrypt.h"
#include "platform/libulmo/krb5_login.h"
#include "platform/libulmo/torvic_random.h"
#include "platform/libulmo/torvic_cache.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "ulmo/cache_ops.h"
#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/object_helpers.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kLogger[] = "daemon.ipcclient";
const char kAudit[] = "audit";
const char kAuthVerify[] = "/usr/share/ostrel/sbin/authverify";
const size_t kMaxEntry = 511;

LoggerPtr Log() { return getLogger(kLogger); }
LoggerPtr Diag() { return getLogger(kLogger, true); }
LoggerPtr Audit() { return getLogger(kAudit); }

// The name as it may appear in a message: at most 511 characters, control
// characters shown as '?', so a crafted name cannot forge log lines.
std::string Printable(const std::string& name) {
  std::string out = name.substr(0, kMaxEntry);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

// Names that no account can have: empty, too long, or with control
// characters.
bool UsableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxEntry) return false;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

ADObject IPCClient::validatePlainTextUser(const std::string& name, const Shredder& password,
                                          krb5_creds* creds, bool createCache, int mode) {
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
  validatePassword(name, password, user, creds, mode);
  // The credential cache itself (createCache) is made by the login service,
  // which holds the filled credentials.
  (void)createCache;
  return user;
}

bool IPCClient::validatePassword(const std::string& name, const Shredder& password,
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

bool IPCClient::validatePasswordAgainstAD(const std::string& name, const Shredder& password,
                                          ADObject& user, krb5_creds* creds) {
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
    krb5_context raw = nullptr;
    krb5_error_code rc = krb5_init_context(&raw);
    if (rc != 0) ThrowKerberos(nullptr, rc, "krb5_init_context");
    KerberosContextAutoPtr ctx(raw);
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

bool IPCClient::validatePasswordAgainstCache(const std::string& name, const Shredder& password,
                                             ADObject& user, bool cacheFirst) {
  std::string shown = Printable(name);
  time_t now = time(nullptr);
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
    if (!KCrypt().verifyPassword(password, salt, hash)) {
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

int IPCClient::validatePlainTextUserNonQHN(const std::string& name, const Shredder& password) {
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
    status = CmdExec(kAuthVerify, "", true, 900, env, false);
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

}  // namespace torvic
