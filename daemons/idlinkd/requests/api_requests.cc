#include "daemons/idlinkd/requests/api_requests.h"

#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <functional>
#include <list>
#include <vector>

#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "authz/brulo/brulo_reader.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/qhn_codes.h"
#include "platform/libulmo/sys_status.h"
#include "ravlo/vn_auditlevel.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_QUIL); }
LoggerPtr Diag() { return getLogger(std::string("diag.") + idlinkd::LOG_CLIENT2_QUIL); }

// The position of `part` in `text`, ignoring case; npos when absent.
size_t FindNoCase(const std::string& text, const std::string& part, size_t from = 0) {
  return UpperCase(text).find(UpperCase(part), from);
}

[[noreturn]] void Invalid(const char* format, const std::string& value) {
  char text[512];
  snprintf(text, sizeof text, format, value.c_str());
  throw LDAPException(-9, text, __FILE__, __LINE__, "LDAPException");
}

// The name after `prefix` up to the next "))", with the prefix found
// anywhere in the filter.
bool ValueAfter(const std::string& filter, const std::string& prefix, std::string& value) {
  size_t at = FindNoCase(filter, prefix);
  if (at == std::string::npos) return false;
  size_t start = at + prefix.size();
  size_t end = filter.find("))", start);
  if (end == std::string::npos) return false;
  value = filter.substr(start, end - start);
  return true;
}

// One account-name or DN classifier: the user prefix, then the group one.
bool TypedValue(const std::string& filter, const std::string& userPrefix,
                const std::string& groupPrefix, std::string& value, int& type) {
  const std::string* prefix = nullptr;
  if (FindNoCase(filter, userPrefix) != std::string::npos) {
    type = DSObjectType_User;
    prefix = &userPrefix;
  } else if (FindNoCase(filter, groupPrefix) != std::string::npos) {
    type = DSObjectType_Group;
    prefix = &groupPrefix;
  } else {
    return false;
  }
  return ValueAfter(filter, *prefix, value);
}

// The password must be changed now (the derived expiry AD_PWCHG_MAX is 0).
bool PasswordMustChange(const ADObject& user) {
  return user.attributeExists(AD_PWCHG_MAX, true) && user.getString(AD_PWCHG_MAX, "") == "0";
}

}  // namespace

// ---- classifiers and helpers

std::string UpperCase(std::string text) {
  for (char& c : text) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return text;
}

ADAgent& ClientAgent(ADAgent* agent) {
  if (agent == nullptr) {
    throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__, "BaseException");
  }
  return *agent;
}

bool isSecondaryGroupSearch(std::string& filter, std::string& name, std::string& dn) {
  static const std::string searchFilter =
      std::string("(&(objectclass=Group)(") + TORVIC_GROUP_MEMBERS + "=";
  static const std::string searchFilter2 =
      std::string("(&(objectclass=Group)(|(") + TORVIC_GROUP_MEMBERS + "=";
  name.clear();
  dn.clear();
  const std::string upper = UpperCase(filter);
  const std::string members = UpperCase(TORVIC_GROUP_MEMBERS);
  if (upper.find(UpperCase(searchFilter)) != std::string::npos) {
    size_t attr = upper.find(members);
    size_t eq = attr == std::string::npos ? attr : upper.find('=', attr);
    if (eq != std::string::npos) {
      size_t end = upper.find("))", eq + 1);
      name = filter.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
      if (name == "*") {
        TORVIC_LOG(Log(), Logger::DEBUG, "The original search filter: %s", filter.c_str());
        size_t at = upper.find(UpperCase(searchFilter));
        filter.replace(at, searchFilter.size() + 3, "(objectclass=Group)");
        TORVIC_LOG(Log(), Logger::DEBUG, "The new search filter: %s", filter.c_str());
        name.clear();
        return false;
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "extract member's unix name: %s", name.c_str());
      return true;
    }
    name.clear();
  }
  if (upper.find(UpperCase(searchFilter2)) == std::string::npos) return false;
  size_t attr = upper.find(members);
  size_t eq = upper.find('=', attr);
  size_t close = eq == std::string::npos ? eq : upper.find(')', eq);
  if (close == std::string::npos) return false;
  size_t dnAttr = upper.find(UpperCase(TORVIC_GROUP_MEMBERS_DN), close);
  size_t dnEq = dnAttr == std::string::npos ? dnAttr : upper.find('=', dnAttr);
  size_t dnEnd = dnEq == std::string::npos ? dnEq : upper.find(")))", dnEq);
  if (dnEnd == std::string::npos) return false;
  name = filter.substr(eq + 1, close - eq - 1);
  dn = filter.substr(dnEq + 1, dnEnd - dnEq - 1);
  TORVIC_LOG(Log(), Logger::DEBUG, "extract member's unix name: %s dn: %s", name.c_str(),
             dn.c_str());
  return true;
}

bool isVAZNameSearch(const std::string& filter, std::string& name, int& type) {
  static const std::string userFilter = "(&(objectClass=User)(vazAccountName=";
  static const std::string groupFilter = "(&(objectClass=Group)(vazAccountName=";
  return TypedValue(filter, userFilter, groupFilter, name, type);
}

bool isDNSearch(const std::string& filter, std::string& dn, int& type) {
  static const std::string userFilter = "(&(objectClass=User)(_dn=";
  static const std::string groupFilter = "(&(objectClass=Group)(_dn=";
  return TypedValue(filter, userFilter, groupFilter, dn, type);
}

bool isZoneSearch(const std::string& filter, const char*& attr) {
  const std::string upper = UpperCase(filter);
  for (const char* name : {TORVIC_USERNAME, TORVIC_UID, TORVIC_GID, TORVIC_SHELL, TORVIC_HOMEDIR}) {
    if (upper.find(UpperCase(name)) != std::string::npos) {
      attr = name;
      return true;
    }
  }
  attr = EMPTY_STRING;
  return !ADObjectHelper::GetObjectHelper()->getHelperCategory(upper).empty();
}

GroupNameType mapGroupNameType(int type) {
  if (type == GROUP_NAME_ANY || type == GROUP_NAME_WINDOWS) return static_cast<GroupNameType>(type);
  return GROUP_NAME_UNIX;
}

int getPort(const struct sockaddr* address) {
  if (address == nullptr) {
    TORVIC_LOG(Log(), Logger::DEBUG, "getPort: NULL soackaddr");
    return -1;
  }
  // sin_port and sin6_port sit at the same offset.
  const struct sockaddr_in* in = reinterpret_cast<const struct sockaddr_in*>(address);
  return ntohs(in->sin_port);
}

void free_addrlist(addrlist* list) {
  if (list == nullptr || list->addrs == nullptr) return;
  for (int i = 0; i < list->count; ++i) freeaddrinfo(list->addrs[i]);
  free(list->addrs);
  list->addrs = nullptr;
  list->count = 0;
  list->capacity = 0;
}

// ---- the rows

std::vector<RequestRow> QuilRequestRows() {
  return {
      {900, doQUILGetObjectByID},
      {901, doQUILGetObjectByName},
      {902, doQUILGetObjectByGuid},
      {903, doQUILGetObjectBySid},
      {915, doQUILGetErrSystemString},
      {916, doQUILValidateUserGroup},
      {917, doQUILPing},
      {927, doQUILGetAuditLevel},
  };
}

// ---- reply blocks

void quilErrBundleWrite(RequestContext& c, SysStatusMap& status) {
  quilErrBundleWrite(c, status.getQhnCode(), status.getErrSystem(), status.getECode());
}

void quilErrBundleWrite(RequestContext& c, int qhnCode, int errSystem, int errCode) {
  c.reply.writeInt32(qhnCode);
  c.reply.writeInt32(errSystem);
  c.reply.writeInt32(errCode);
  quilSysHealthWrite(c);
}

void quilSysHealthWrite(RequestContext& c) {
  int appMajor = 0, appMinor = 0, libMajor = 0, libMinor = 0;
  c.conn.sessionData().getClientVersionInfo(appMajor, appMinor, libMajor, libMinor);
  TORVIC_LOG(Log(), Logger::TRACE,
             "quilSysHealthWrite appMajor=%d appMinor=%d libMajor=%d libMinor=%d", appMajor,
             appMinor, libMajor, libMinor);
  // Each number against its own bound, not as versions.
  if (appMajor > 1 || appMinor > 3 || libMajor > 1 || libMinor > 3) {
    TORVIC_LOG(Log(), Logger::TRACE, "quilSysHealthWrite writing system health info");
    SysStatusMap health;
    c.conn.health().systemHealthInfo(health);
    c.reply.writeInt32(health.getQhnCode());
    c.reply.writeInt32(health.getErrSystem());
    c.reply.writeInt32(health.getECode());
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "quilSysHealthWrite NOT returning system health info");
    c.reply.setSigChecks(0);
  }
}

CacheOps getCacheOps(unsigned int options, bool client) {
  if ((options & QUIL_OPT_NO_CACHE) != 0) return COPS_NOCACHE;
  CacheOps ops = client ? COPS_CLIENT_DEFAULTS : COPS_DEFAULTS;
  if ((options & QUIL_OPT_REFRESH) != 0) ops = client ? COPS_CLIENT_REFRESH : COPS_REFRESH;
  if ((options & QUIL_OPT_EXTRA_CACHE) != 0) ops = ops | QUIL_OPT_EXTRA_CACHE;
  return ops;
}

void validateAccount(ADObject user, SysStatusMap& status, unsigned int checks) {
  TORVIC_LOG(Diag(), Logger::DIAG, "validating user %s against account flags: %x",
             user.dn().c_str(), checks);
  static const struct {
    unsigned bit;
    bool (*failed)(const ADObject&);
    int code;
  } kChecks[] = {
      {0x1, &ADUser::accountLockedOut, qhn::QHN_LOCKED_OUT},
      {0x2, &ADUser::accountDisabled, qhn::QHN_ACCOUNT_DISABLED},
      {0x4, &ADUser::accountExpired, qhn::QHN_ACCOUNT_EXPIRED},
      {0x8, &PasswordMustChange, qhn::QHN_PASSWORD_EXPIRED},
      {0x20, &ADUser::logonHoursRestricted, qhn::QHN_LOGON_HOURS},
      {0x10, &ADUser::workstationRestricted, qhn::QHN_WORKSTATION},
  };
  int code = qhn::QHN_SUCCESS;
  for (const auto& check : kChecks) {
    if ((checks & check.bit) != 0 && check.failed(user)) {
      code = check.code;
      break;
    }
  }
  status.setError(QHN_ERR_NONE, 0, VALIDATION_SUCCESS, code);
}

void validateAccount(const std::string& user, unsigned int options, unsigned int checks,
                     SysStatusMap& status) {
  try {
    CacheOps ops = getCacheOps(options, false);
    ADObject found = UserObjectHelper::GetObjectHelper()->findUserByName(
        user, ops, false, (options & QUIL_OPT_UNIX_ONLY) != 0);
    if (found.isNull() || found.isNegative()) {
      char text[512];
      snprintf(text, sizeof text, "Unable to find %s", user.c_str());
      throw BaseException(BE_NOT_FOUND, text, __FILE__, __LINE__, "BaseException");
    }
    validateAccount(found, status, checks);
  } catch (const TORVICException& e) {
    status.mapException(e, "");
  }
}

void writeADObject(ADObject& object, ReplyMsg& reply) {
  object["_GUID"] = object.guid().toDN();
  reply.writeInt32(static_cast<int32_t>(object.size()));
  for (const auto& kv : object) {
    reply.writeString(kv.second.name().empty() ? kv.first : kv.second.name());
    reply.writeInt32(static_cast<int32_t>(kv.second.size()));
    reply.writeBlobSet(kv.second.getValues());
  }
}

bool skipObject(bool unixOnly, ADObject& object, RequestContext* answer) {
  LoggerPtr log = getLogger(idlinkd::LOG_CLIENT2);
  bool hidden = object.isNull() || object.isNegative();
  if (!hidden) {
    bool unixEnabled = object.attributeExists(TORVIC_UNIXNAME, true);
    std::string dn = object.getString(AD_DN, "rootDSE");
    TORVIC_LOG(log, Logger::DEBUG, "IPCClient2: unixOnly=%d unixEnabled=%d", unixOnly ? 1 : 0,
               unixEnabled ? 1 : 0);
    if (unixOnly && !unixEnabled) {
      TORVIC_LOG(log, Logger::DEBUG, "IPCClient2: Skipping %s. Not Unix-enabled.", dn.c_str());
      hidden = true;
    } else {
      TORVIC_LOG(log, Logger::DEBUG, "IPCClient2: Not skipping %s", dn.c_str());
      return false;
    }
  }
  if (answer != nullptr) {
    quilErrBundleWrite(*answer, qhn::QHN_NOT_FOUND, qhn::QHN_ERR_RETURN_CODE, BE_NOT_FOUND);
  }
  return true;
}

// ---- object look-ups

namespace {

// The common road of 900 to 903: the look-up, the hiding rule, the
// membership, the censor for a client other than root; then the bundle and
// the object.
void AnswerObject(RequestContext& c, unsigned int options,
                  const std::function<ADObject(const CacheOps&)>& lookup) {
  CacheOps ops = getCacheOps(options, false);
  bool membership = (options & QUIL_OPT_MEMBERSHIP) != 0;
  bool unixOnly = (options & QUIL_OPT_UNIX_ONLY) != 0;
  ADObject object;
  SysStatusMap status;
  try {
    object = lookup(ops);
    if (skipObject(unixOnly, object, &c)) return;
    c.conn.groups().checkGroupMembership(object, membership, false, false, ops);
    if (!c.client.isRoot()) ADObjectHelper::GetObjectHelper()->censor(object);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Object look-up failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
  if (status.getQhnCode() == qhn::QHN_SUCCESS) writeADObject(object, c.reply);
}

}  // namespace

void doQUILGetObjectByID(RequestContext& c) {
  int32_t type = c.request.readInt32();
  uint32_t id = static_cast<uint32_t>(c.request.readInt32());
  uint32_t options = c.request.readUInt32();
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetObjectByID: objType=%d id=%u options=%u", type, id,
             options);
  AnswerObject(c, options, [&](const CacheOps& ops) {
    if (type == 1 || type == 3) return UserObjectHelper::GetObjectHelper()->findUserByUID(id, ops);
    if (type == 2) return GroupObjectHelper::GetObjectHelper()->findGroupByGID(id, true, ops);
    return ADObject();
  });
}

void doQUILGetObjectByName(RequestContext& c) {
  std::string category = c.request.readString();
  std::string name = c.request.readString();
  uint32_t options = c.request.readUInt32();
  TORVIC_LOG(Diag(), Logger::DIAG, "doQUILGetObjectByName: category=%s name=%s options=%u",
             category.c_str(), name.c_str(), options);
  AnswerObject(c, options, [&](const CacheOps& ops) {
    if (category.empty()) Invalid("Missing %s", "category");
    if (name.empty()) Invalid("Missing %s", "name");
    if (category == "DC_INFO") return c.conn.domains().getDCInfo(name);
    if (category == AD_USER_CATEGORY) {
      return UserObjectHelper::GetObjectHelper()->findUserByName(
          name, ops, false, (options & QUIL_OPT_UNIX_ONLY) != 0);
    }
    if (category == AD_GROUP_CATEGORY)
      return GroupObjectHelper::GetObjectHelper()->findGroupByName(name, true, ops);
    if (category == AD_COMPUTER_CATEGORY)
      return ComputerObjectHelper::GetObjectHelper()->findComputerByName(name, ops);
    Invalid("Unsupported category: %s", category);
  });
}

void doQUILGetObjectByGuid(RequestContext& c) {
  std::string text = c.request.readString();
  uint32_t options = c.request.readUInt32();
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetObjectByGuid: guid=%s options=%u", text.c_str(),
             options);
  AnswerObject(c, options, [&](const CacheOps& ops) {
    Guid guid(text);
    TORVIC_LOG(Log(), Logger::DEBUG, "doQUILGetObjectByGUID: %s", guid.toMSString().c_str());
    return ClientAgent(c.agent).find(guid, ADObjectHelper::getAllAttributes(), ops);
  });
}

void doQUILGetObjectBySid(RequestContext& c) {
  std::string text = c.request.readString();
  uint32_t options = c.request.readUInt32();
  TORVIC_LOG(Diag(), Logger::DIAG, "doQUILGetObjectBySid: sid=%s options=%x", text.c_str(),
             options);
  AnswerObject(c, options, [&](const CacheOps& ops) {
    SID sid;
    try {
      sid = SID::fromMSString(text);
    } catch (const BadDataException&) {
      // Answered as the null SID below.
    }
    if (sid.isNull()) Invalid("invalid SID: %s", text);
    return ClientAgent(c.agent).find(sid, ADObjectHelper::getAllAttributes(), ops);
  });
}

void doQUILValidateUserGroup(RequestContext& c) {
  SysStatusMap status;
  try {
    std::string user = c.request.readString();
    std::list<std::string> set;
    c.request.readStringSet(set);
    int32_t type = c.request.readInt32();
    std::vector<std::string> groups(set.begin(), set.end());
    std::string text;
    for (const std::string& g : groups) text += g + " ";
    TORVIC_LOG(Log(), Logger::DEBUG, "doQUILValidateUserGroup: user=%s groups=%s", user.c_str(),
               text.c_str());
    if (!ADUser::validateUserGroup(user, groups, mapGroupNameType(type), COPS_DEFAULTS)) {
      quilErrBundleWrite(c, qhn::QHN_NOT_MEMBER, QHN_ERR_NONE, 0);
      return;
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "doQUILValidateUserGroup failed: %s", e.what());
    status.mapException(e, "");
  }
  quilErrBundleWrite(c, status);
}

// ---- code texts and ping

void doQUILGetErrSystemString(RequestContext& c) {
  int32_t system = c.request.readInt32();
  int32_t code = c.request.readInt32();
  std::string text = SysStatusMap::getECodeString(system, code, false);
  if (text.empty()) {
    c.reply.writeInt32(qhn::QHN_NO_TEXT);
    return;
  }
  c.reply.writeInt32(0);
  c.reply.writeString(text);
}

void doQUILPing(RequestContext& c) {
  int32_t appMajor = c.request.readInt32(true);
  int32_t appMinor = c.request.readInt32(true);
  int32_t libMajor = c.request.readInt32(true);
  int32_t libMinor = c.request.readInt32(true);
  c.conn.sessionData().setClientVersionInfo(appMajor, appMinor, libMajor, libMinor);
  TORVIC_LOG(Log(), Logger::DEBUG, "doQUILPing appMajorVersion=%d appMinorVersion=%d", appMajor,
             appMinor);
  quilErrBundleWrite(c, 0, 0, 0);
}

// ---- audit level

void doQUILGetAuditLevel(RequestContext& c) {
  std::string user = c.request.readString();
  LoggerPtr log = getLogger(idlinkd::LOG_CLIENT2);
  TORVIC_LOG(log, Logger::DEBUG, "Checking audit level for user '%s'", user.c_str());
  unsigned int rights = 0;
  bool ok = false;
  try {
    TorvicContext context;
    if (context.getUser(user, COPS_DEFAULTS) && context.isTorvicUser()) {
      rights = brulo::UserSysRights(context.getUserPtr());
      ok = true;
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(log, Logger::INFO, "Cannot determine rights for user '%s': %s", user.c_str(),
               e.what());
  }
  int level = static_cast<int>(brulo::GetAuditLevelFromSysRights(rights));
  TORVIC_LOG(log, Logger::DEBUG, "Audit level of user '%s' is %s", user.c_str(),
             QVMAuditLevelToString(level));
  if (!ok) {
    quilErrBundleWrite(c, qhn::QHN_FAILED, qhn::QHN_ERR_RETURN_CODE, 0);
    return;
  }
  quilErrBundleWrite(c, 0, 0, 0);
  c.reply.writeInt32(level);
}

}  // namespace torvic
