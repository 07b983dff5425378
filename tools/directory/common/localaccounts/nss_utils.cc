#include "nss_utils.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/objects/ignore_list.h"
#include "ulmo/torvic_exception.h"

using torvic::Logger;

const char LEGACY_REQUEST_MARKER[] = "!@# Ostrel NSS #@!";

namespace {

const char kDefaultUserIgnore[] = "file:/etc/ostrel/user.ignore";
const char kDefaultNoGroupMembers[] = "ls,chown,find,ps,chgrp,dtaction,dtwm,pt_chmod,id,identshow,ll";
const char kDefaultProgramIgnore[] = "kcm";

torvic::LoggerPtr nssLogger() { return torvic::getLogger("nss"); }

std::list<std::string> valueList(const char* key, const char* def) {
  std::shared_ptr<const std::list<std::string>> l = torvic::Props(false, false).getValueList(key, def);
  return l ? *l : std::list<std::string>();
}

bool onList(const std::list<std::string>& list, const char* name) {
  if (name == nullptr) return false;
  for (const std::string& e : list)
    if (e == name) return true;
  return false;
}

// The shared ignore lists, re-read when their setting or file changed.
bool nssListed(const char* name, DSObjectType type) {
  if (name == nullptr) return false;
  torvic::UpdateIgnoreList(false);
  return torvic::IsIgnoredUnixName(name, type);
}

bool nssIdListed(uint32_t id, DSObjectType type) {
  torvic::UpdateIgnoreList(false);
  return torvic::IsIgnoredUnixId(id, type);
}

std::mutex gMappedMutex;
bool gMappedFilled = false;
std::vector<int32_t> gMappedUids;

}  // namespace

bool isNssIgnoreUser(const char* name) {
  if (!nssListed(name, DSObjectType_User)) return false;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "Skipping torvic lookup of nss ignored user %s", name);
  return true;
}

bool isPamOverrideList(const char* name) {
  if (!onList(valueList(torvic::PN::PAM_ALLOW_OVERRIDE, ""), name)) return false;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "Skipping torvic lookup of override ignored user %s", name);
  return true;
}

bool isPamIgnoreUser(const char* name) {
  std::list<std::string> list = valueList(torvic::PN::PAM_IGNORE_USERS, kDefaultUserIgnore);
  if (list.empty() || isMappedUser(name)) return false;
  if (!onList(list, name)) return false;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "Skipping ignored user %s because of pam ignore list", name);
  return true;
}

bool ignoreUser(const char* name) {
  return isPamIgnoreUser(name) || isPamOverrideList(name) || isNssIgnoreUser(name);
}

bool ignoreUser(uint32_t uid) {
  if (!nssIdListed(uid, DSObjectType_User)) return false;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "Skipping torvic lookup of ignored user %u", uid);
  return true;
}

bool ignoreGroup(const char* name) {
  if (!nssListed(name, DSObjectType_Group)) return false;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "Skipping torvic lookup of group %s", name);
  return true;
}

bool ignoreGroup(uint32_t gid) { return nssIdListed(gid, DSObjectType_Group); }

bool isIdInList(int32_t id, const std::list<std::string>& list) {
  for (const std::string& e : list) {
    int low = 0, high = 0;
    char tail = 0;
    int n = sscanf(e.c_str(), " %d - %d %c", &low, &high, &tail);
    if (n == 2) {
      if (id >= low && id <= high) return true;
    } else if (n == 1 && sscanf(e.c_str(), " %d %c", &low, &tail) == 1) {
      if (id == low) return true;
    } else {
      TORVIC_LOG(nssLogger(), Logger::DEBUG, "Skipping invalid range/value %s", e.c_str());
    }
  }
  return false;
}

bool isMappedUser(const char* name) {
  if (name == nullptr) return false;
  return !torvic::Props(false, false)
              .getProperty(std::string(torvic::PN::PAM_MAPUSER) + name)
              .empty();
}

bool isMappedUser(int32_t uid) {
  std::lock_guard<std::mutex> lock(gMappedMutex);
  if (!gMappedFilled) {
    const std::string prefix = torvic::PN::PAM_MAPUSER;
    for (const auto& kv : torvic::Props(false, false).entries()) {
      if (kv.first.size() <= prefix.size() ||
          strncasecmp(kv.first.c_str(), prefix.c_str(), prefix.size()) != 0)
        continue;
      std::string local = kv.first.substr(prefix.size());
      struct passwd pw, *result = nullptr;
      char buf[1024];
      int rc = getpwnam_r(local.c_str(), &pw, buf, sizeof buf, &result);
      if (rc == 0 && result == nullptr) rc = 2;
      if (rc == 0) {
        gMappedUids.push_back(static_cast<int32_t>(pw.pw_uid));
        TORVIC_LOG(nssLogger(), Logger::DEBUG, "isMappedUser() found %s = %ld", local.c_str(),
                   static_cast<long>(pw.pw_uid));
        continue;
      }
      if (rc == 2 || rc == EINVAL)
        TORVIC_LOG(nssLogger(), Logger::DEBUG, "rc = EINVAL from recursive call to getpwnam_r");
      else if (rc == EAGAIN || rc == ERANGE)
        TORVIC_LOG(nssLogger(), Logger::ERROR, "rc = ERANGE from recursive call to getpwnam_r");
      else
        TORVIC_LOG(nssLogger(), Logger::ERROR, "rc = %d from recursive call to getpwnam_r", rc);
      break;
    }
    gMappedFilled = true;
  }
  for (int32_t u : gMappedUids)
    if (u == uid) return true;
  return false;
}

bool needGroupMembers(const char* program) {
  std::list<std::string> list = valueList(torvic::PN::NSS_NO_GROUP_MEMBERS, kDefaultNoGroupMembers);
  if (list.empty() || !onList(list, program)) return true;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "not retrieving group membership for the %s command",
             program);
  return false;
}

bool ignoreProgram(const char* program) {
  if (!onList(valueList(torvic::PN::NSS_PROGRAM_IGNORE, kDefaultProgramIgnore), program))
    return false;
  TORVIC_LOG(nssLogger(), Logger::DEBUG, "ignoring Ostrel module for %s", program);
  return true;
}

bool isUserInGroup(torvic::LocalRpcSession& session, const std::list<std::string>& groups,
                   const char* name, int flags) {
  std::vector<std::string> v(groups.begin(), groups.end());
  try {
    if (session.validateUserGroup(name, v, true, flags) != 0) return false;
    TORVIC_LOG(nssLogger(), Logger::DEBUG, "User %s is member of the given list.", name);
    return true;
  } catch (const TORVICException& e) {
    TORVIC_LOG(nssLogger(), Logger::WARN, "isUserInGroup received unexpected exception: %s",
               e.what());
    return false;
  }
}

bool isNameOrUpnInList(const std::list<std::string>& list, const char* name, const char* upn) {
  return onList(list, name) || onList(list, upn);
}

bool isUserAllowed(torvic::LocalRpcSession& session, const char* name, const char* upn) {
  using namespace torvic::PN;
  const int flags = torvic::UNIX_NAME | torvic::WINDOWS_NAME;
  try {
    std::list<std::string> allowUsers = valueList(PAM_ALLOW_USERS, "");
    std::list<std::string> allowGroups = valueList(PAM_ALLOW_GROUPS, "");
    std::list<std::string> denyUsers = valueList(PAM_DENY_USERS, "");
    std::list<std::string> denyGroups = valueList(PAM_DENY_GROUPS, "");
    if (!allowUsers.empty() || !allowGroups.empty()) {
      if (isNameOrUpnInList(allowUsers, name, upn)) return true;
      if (!allowGroups.empty() && isUserInGroup(session, allowGroups, name, flags)) {
        TORVIC_LOG(nssLogger(), Logger::DEBUG,
                   "User [name:%s, upn:%s] is a member of %s. User allowed.", name, upn,
                   PAM_ALLOW_GROUPS);
        return true;
      }
      TORVIC_LOG(nssLogger(), Logger::DEBUG,
                 "User [name:%s, upn:%s] is not a member of %s or %s. User rejected.", name, upn,
                 PAM_ALLOW_USERS, PAM_ALLOW_GROUPS);
      return false;
    }
    if (isNameOrUpnInList(denyUsers, name, upn)) {
      TORVIC_LOG(nssLogger(), Logger::DEBUG,
                 "User [name:%s, upn:%s] is a member of %s. User rejected.", name, upn,
                 PAM_DENY_USERS);
      return false;
    }
    if (!denyGroups.empty() && isUserInGroup(session, denyGroups, name, flags)) {
      TORVIC_LOG(nssLogger(), Logger::DEBUG,
                 "User [name:%s, upn:%s] is a member of %s. User rejected.", name, upn,
                 PAM_DENY_GROUPS);
      return false;
    }
    return true;
  } catch (const TORVICException& e) {
    TORVIC_LOG(nssLogger(), Logger::DEBUG, "%s caught while validating user group", e.what());
    return false;
  }
}

bool IsOverrideUser(const char* name) {
  static const char kSuffix[] = "@localhost";
  const size_t suffix = sizeof kSuffix - 1;
  if (name == nullptr) return false;
  size_t len = strlen(name);
  if (len <= suffix || strcmp(name + len - suffix, kSuffix) != 0) return false;
  std::string local(name, len - suffix);
  return onList(valueList(torvic::PN::PAM_ALLOW_OVERRIDE, ""), local.c_str());
}

char* TrimOverrideUser(const char* name) {
  std::string s = name != nullptr ? name : "";
  size_t at = s.rfind('@');
  if (at != std::string::npos) s.resize(at);
  char* out = new char[s.size() + 1];
  memcpy(out, s.c_str(), s.size() + 1);
  return out;
}

bool isLegacyAccountRequest(const char* buffer, size_t length) {
  return buffer != nullptr && length >= sizeof LEGACY_REQUEST_MARKER &&
         strncmp(buffer, LEGACY_REQUEST_MARKER, sizeof LEGACY_REQUEST_MARKER) == 0;
}

namespace {
struct passwd* legacyLookup(const char* name, int32_t uid, struct passwd* record, char* buffer,
                            size_t length, const torvic::LoggerPtr& logger) {
  if (buffer == nullptr || length < sizeof LEGACY_REQUEST_MARKER) return nullptr;
  memcpy(buffer, LEGACY_REQUEST_MARKER, sizeof LEGACY_REQUEST_MARKER);
  struct passwd* result = nullptr;
  int rc = name != nullptr ? getpwnam_r(name, record, buffer, length, &result)
                           : getpwuid_r(static_cast<uid_t>(uid), record, buffer, length, &result);
  if (rc == 0 && result != nullptr) return result;
  if (rc == 0) rc = 2;
  if (name != nullptr)
    TORVIC_LOG(logger, Logger::DEBUG, "rc = %d from call to getpwnam_r(%s)", rc, name);
  else
    TORVIC_LOG(logger, Logger::DEBUG, "rc = %d from call to getpwuid_r(%ld)", rc,
               static_cast<long>(uid));
  memset(buffer, 0, length);
  return nullptr;
}
}  // namespace

struct passwd* getLegacyAccount(int32_t uid, struct passwd* record, char* buffer, size_t length,
                                const torvic::LoggerPtr& logger) {
  return legacyLookup(nullptr, uid, record, buffer, length, logger);
}

struct passwd* getLegacyAccount(const char* name, struct passwd* record, char* buffer,
                                size_t length, const torvic::LoggerPtr& logger) {
  return legacyLookup(name, 0, record, buffer, length, logger);
}

char* bufcpy(char*& cursor, const void* source, size_t& remaining, size_t count) {
  if (remaining < count) throw std::out_of_range("utils:bufcpy()");
  char* start = cursor;
  memcpy(cursor, source, count);
  cursor += count;
  remaining -= count;
  return start;
}

char* bufcpy(char*& cursor, const char* source, size_t& remaining) {
  return bufcpy(cursor, source, remaining, strlen(source) + 1);
}
