#include "daemons/idlinkd/requests/pam_util.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>
#include <string.h>

#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/legacy_passwd.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kPwBuffer = 1024;
constexpr size_t kMessageBuffer = 256;

LoggerPtr Log() { return getLogger("idlinkd.pam.util"); }

// A local account of the passwd file, with room for its strings.
struct LocalAccount {
  struct passwd pw;
  char buf[kPwBuffer];
  int find(const std::string& name) {
    return FindLegacyPasswdByName(name.c_str(), &pw, buf, sizeof buf);
  }
};

// `format` has been checked to take exactly the arguments given.
template <typename... Args>
std::string Format(const std::string& format, Args... args) {
  char text[kMessageBuffer];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  snprintf(text, sizeof text, format.c_str(), args...);
#pragma GCC diagnostic pop
  return text;
}

}  // namespace

TorvicContext::TorvicContext() { TORVIC_LOG(Log(), Logger::DEBUG, "Creating TorvicContext"); }

TorvicContext::~TorvicContext() { TORVIC_LOG(Log(), Logger::TRACE, "Destructing TorvicContext"); }

void TorvicContext::reset() {
  TORVIC_LOG(Log(), Logger::TRACE, "TorvicContent: reset state");
  effective_.clear();
  presented_.clear();
  user_ = ADObject();
  mapped_ = overridden_ = existsLocally_ = existsLocallyKnown_ = responsibilityKnown_ = false;
  responsibility_ = 0;
}

bool TorvicContext::getUser(const std::string& name, const CacheOps& ops) {
  std::string unixName = isTorvicUser() ? user_.getString(TORVIC_USERNAME, "") : "unknown";
  TORVIC_LOG(Log(), Logger::DEBUG, "username %s, presented: %s, effective: %s, unix: %s",
             Printable(name).c_str(), Printable(presented_).c_str(),
             Printable(effective_).c_str(), Printable(unixName).c_str());
  if (name == presented_ || name == effective_ ||
      (isTorvicUser() && user_.getString(TORVIC_USERNAME, "") == name)) {
    return isTorvicUser();
  }
  reset();
  return refreshUser(name, ops);
}

bool TorvicContext::refreshUser(const std::string& name, const CacheOps& ops) {
  presented_ = effective_ = name;
  user_ = ADObject();
  if (!UsableName(name)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Not a user name: '%s'", Printable(name).c_str());
    return false;
  }
  std::string mapping = GetMappedUser(name);
  if (!mapping.empty()) {
    mapped_ = true;
    LocalAccount local;
    if (local.find(name) != 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Invalid mapped user.  There is no legacy account '%s'",
                 Printable(name).c_str());
      return false;
    }
    effective_ = mapping;
    TORVIC_LOG(Log(), Logger::DEBUG, "Mapping user %s to %s", Printable(presented_).c_str(),
               Printable(effective_).c_str());
  }
  try {
    ADObject found =
        UserObjectHelper::GetObjectHelper()->findUserByName(effective_, ops, true, !mapped_);
    if (found.isNull() || found.isNegative() ||
        (!mapped_ && !found.attributeExists(TORVIC_USERNAME, true))) {
      return false;
    }
    user_ = found;
    return true;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Problem finding user '%s': %s",
               Printable(effective_).c_str(), e.what());
    return false;
  }
}

bool TorvicContext::refreshUser() { return refreshUser(std::string(presented_), COPS_DEFAULTS); }

std::string TorvicContext::getUserName() const {
  if (!isTorvicUser()) return std::string();
  return user_.getString(mapped_ || overridden_ ? AD_USERNAME : TORVIC_USERNAME, "");
}

std::string TorvicContext::getUPN() const {
  return user_.isNull() ? std::string() : user_.getString(TORVIC_USER_PRINCIPAL_NAME, "");
}

std::string TorvicContext::getWinKrbName() const { return ADUser::getWinKerberosName(user_); }

bool TorvicContext::isUserEnabled() const {
  return ZoneHierarchy::GetZoneHierarchy()->isUserAllowedLogin(user_, COPS_DEFAULTS);
}

bool TorvicContext::isUserAccountEnabled() const {
  return isTorvicUser() && !ADUser::accountDisabled(user_);
}

bool TorvicContext::isAccountExpired() const { return ADUser::accountExpired(user_); }

bool TorvicContext::isWorkstationAllowed() const { return !ADUser::workstationRestricted(user_); }

bool TorvicContext::presentedUserExistsLocally() {
  if (!existsLocallyKnown_) {
    LocalAccount local;
    int rc = local.find(presented_);
    if (rc != 0) TORVIC_LOG(Log(), Logger::ERROR, "rc = %d from recursive call to getpwnam_r", rc);
    existsLocally_ = rc == 0;
    existsLocallyKnown_ = true;
  }
  return existsLocally_;
}

int32_t TorvicContext::userIsOurResponsibility() {
  if (responsibilityKnown_) return responsibility_;
  if (!isTorvicUser() && mapped_) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               presentedUserExistsLocally()
                   ? "User is mapped to a non-existent AD account"
                   : "User is mapped to an AD account, but does not have a local unix account");
    responsibility_ = -1;
  } else if (!isTorvicUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "User is not ours.");
    responsibility_ = 2;
  } else if (mapped_) {
    TORVIC_LOG(Log(), Logger::DEBUG, "User is mapped to an AD account");
    responsibility_ = 1;
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "User is ours.");
    responsibility_ = 0;
  }
  responsibilityKnown_ = true;
  return responsibility_;
}

int32_t TorvicContext::filterAllowedUsersGroups(std::string name) {
  ADObject user =
      UserObjectHelper::GetObjectHelper()->findUserByName(name, COPS_DEFAULTS, false, false);
  return IsUserAllowed(user) ? 0 : 3;
}

void TorvicContext::getUidGid(int* uid, int* gid) {
  if (mapped_ || !isTorvicUser()) {
    LocalAccount local;
    int rc = local.find(presented_);
    if (rc != 0) {
      TORVIC_THROW(BaseException, rc, "Problem finding legacy account info for '%s': %s",
                   Printable(presented_).c_str(), strerror(rc));
    }
    *uid = static_cast<int>(local.pw.pw_uid);
    *gid = static_cast<int>(local.pw.pw_gid);
    return;
  }
  if (!user_.attributeExists(TORVIC_UID, true)) {
    TORVIC_THROW(BaseException, 0, "No UID for user '%s'", Printable(presented_).c_str());
  }
  *uid = static_cast<int>(user_.getUInt(TORVIC_UID, 0));
  if (!user_.attributeExists(TORVIC_GID, true)) {
    TORVIC_THROW(BaseException, 0, "No GID for user '%s'", Printable(presented_).c_str());
  }
  *gid = static_cast<int>(user_.getUInt(TORVIC_GID, 0));
}

std::string TorvicContext::getHomeDir() {
  if (mapped_ || !isTorvicUser()) {
    LocalAccount local;
    int rc = local.find(presented_);
    if (rc != 0) {
      TORVIC_THROW(BaseException, rc,
                   "Problem finding legacy account info for '%s' to get home dir.: %s",
                   Printable(presented_).c_str(), strerror(rc));
    }
    return local.pw.pw_dir;
  }
  if (!user_.attributeExists(TORVIC_HOMEDIR, true)) {
    TORVIC_THROW(BaseException, 0, "No home dir for user '%s'", Printable(presented_).c_str());
  }
  return user_.getString(TORVIC_HOMEDIR, "");
}

std::string TorvicContext::GetMappedUser(const std::string& localName) {
  return Props().getProperty(std::string(PN::PAM_MAPUSER) + localName);
}

std::string LoadAndCheckFormatString(const std::string& key, const char* builtin,
                                     const char* expected) {
  std::string value = Props().getProperty(key);
  if (value.empty()) return builtin;
  size_t pos = value.find('%');
  const char* letter = expected;
  while (pos != std::string::npos && *letter != '\0') {
    if (pos + 1 >= value.size() || value[pos + 1] != *letter) break;
    ++letter;
    pos = value.find('%', pos + 2);
  }
  if (pos == std::string::npos && *letter == '\0') return value;
  TORVIC_LOG(Log(), Logger::WARN, "Misconfigured format string in property '%s'", key.c_str());
  return builtin;
}

std::string DetectLegacyConflict(TorvicContext* context) {
  if (context->isUserMapped() || !context->isTorvicUser()) return std::string();
  std::string name = context->getUserName();
  unsigned int uid = context->getUserPtr().getUInt(TORVIC_UID, 0);
  char byUidName[kPwBuffer];
  bool byUid = FindLegacyUserNameByUID(uid, byUidName, sizeof byUidName) == 0;
  LocalAccount local;
  bool byName = local.find(name) == 0;
  if (!byUid && !byName) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Checked for local account '%s', UID=%u: not found",
               Printable(name).c_str(), uid);
    return std::string();
  }
  if (byUid && byName && name == byUidName && local.pw.pw_uid == uid) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "Checked for local account '%s', UID=%u: exact match -- assume implicit user "
               "mapping",
               byUidName, uid);
    return std::string();
  }
  if (byUid && TorvicContext::GetMappedUser(byUidName) == name) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "Checked for local account '%s', UID=%u: account is mapped to current user",
               byUidName, uid);
    return std::string();
  }
  if (byUid && byName) {
    return Format(LoadAndCheckFormatString(
                      PN::PAM_LOCAL_ACCT_CONFLICT_BOTH,
                      "Accounts with conflicting name (%s) and UID (%d) exist locally", "sd"),
                  local.pw.pw_name, static_cast<int>(uid));
  }
  if (byUid) {
    return Format(LoadAndCheckFormatString(PN::PAM_LOCAL_ACCT_CONFLICT_UID,
                                           "Account with conflicting UID (%d) exists locally",
                                           "d"),
                  static_cast<int>(uid));
  }
  return Format(LoadAndCheckFormatString(PN::PAM_LOCAL_ACCT_CONFLICT_NAME,
                                         "Account with conflicting name (%s) exists locally",
                                         "s"),
                local.pw.pw_name);
}

}  // namespace torvic
