#include "daemons/idlinkd/requests/zone_requests.h"

#include <list>
#include <string>
#include <utility>

#include "daemons/idlinkd/background/cache_flusher.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/group_service.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/ad_user.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_guid.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }

enum ObjectType : int32_t { OBJECT_USER = 0, OBJECT_GROUP = 1 };
enum RefreshOption : uint32_t { RELOAD_MEMBERSHIP = 1, REFETCH = 2, CHECK_ONLY = 4 };
enum RefreshStatus : int32_t {
  REFRESHED = 0,
  NOT_IN_DIRECTORY = 1,
  IN_CACHE = 2,
  NOT_IN_CACHE = 3,
  FLUSHED = 4,
  FLUSH_FAILED = 5,
  TYPE_NOT_SUPPORTED = 6,
  NOT_ROOT = 7,
  UNEXPECTED = 8,
};
// The flush result that asks to try again.
constexpr unsigned kFlushRetry = 44;
// COPS_REFRESH with the bit of a membership refresh.
constexpr uint32_t kMembershipRefreshBit = 0x800;

std::string Shown(const std::string& name) { return Printable(name); }

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

ADObject FindObject(int32_t type, const std::string& name, const CacheOps& ops, bool refresh) {
  ADObject object =
      type == OBJECT_USER
          ? UserObjectHelper::GetObjectHelper()->findUserByName(name, ops, refresh, false)
          : GroupObjectHelper::GetObjectHelper()->findGroupByName(name, refresh, ops);
  return object.isNull() || object.isNegative() ? ADObject() : object;
}

}  // namespace

std::vector<RequestRow> ZoneRequestRows() {
  return {
      {800, doZoneGetUser},
      {801, doZoneRefreshObject},
  };
}

void doZoneGetUser(RequestContext& c) {
  std::string user = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "'%s'", Shown(user).c_str());
  c.reply.writeInt32(0);
  TORVIC_LOG(Log(), Logger::DEBUG, "'%s'", Shown(user).c_str());
}

void doZoneRefreshObject(RequestContext& c) {
  int32_t type = c.request.readInt32();
  std::string name = c.request.readString();
  uint32_t options = c.request.readUInt32();
  const std::string shown = Shown(name);
  TORVIC_LOG(Log(), Logger::DEBUG, "doZoneRefreshObject: type: %d  name: '%s'  options: %d", type,
             shown.c_str(), static_cast<int>(options));
  if (!c.client.isRoot()) {
    c.reply.writeInt32(NOT_ROOT);
    return;
  }
  if (type != OBJECT_USER && type != OBJECT_GROUP) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Object type %d not supported.", type);
    c.reply.writeInt32(TYPE_NOT_SUPPORTED);
    return;
  }
  const bool checkOnly = (options & CHECK_ONLY) != 0;
  int32_t status = NOT_IN_CACHE;
  try {
    ADObject cached = FindObject(type, name, COPS_CACHE_ONLY, false);
    if (checkOnly) {
      if (!cached.isNull()) {
        TORVIC_LOG(Log(), Logger::DEBUG, "Object found in cache. GUID: %s",
                   cached.guid().toString().c_str());
        status = IN_CACHE;
      } else {
        TORVIC_LOG(Log(), Logger::DEBUG, "Object not found in cache.");
        status = NOT_IN_CACHE;
      }
      c.reply.writeInt32(status);
      return;
    }
    if (!cached.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Object found. Flush.");
      unsigned rc = c.conn.flusher().flushCache(cached, false);
      if (rc == 0) {
        TORVIC_LOG(Log(), Logger::DEBUG, "Object flushed successfully.");
        status = FLUSHED;
      } else {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   rc == kFlushRetry ? "Failed to flush object. Please try again. rc=%d"
                                     : "Failed to flush object. rc=%d",
                   static_cast<int>(rc));
        status = FLUSH_FAILED;
      }
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "'%s' not found in cache, no need to flush", shown.c_str());
      status = NOT_IN_CACHE;
    }
  } catch (const NotFoundException&) {
    if (checkOnly) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Object not found in cache.");
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "'%s' not found in cache, no need to flush",
                 shown.c_str());
    }
    status = NOT_IN_CACHE;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unknown error happened: %s", e.what());
    status = UNEXPECTED;
  }
  if ((options & REFETCH) == 0) {
    c.reply.writeInt32(status);
    return;
  }
  std::list<std::string> guids;
  try {
    ADObject fresh = FindObject(type, name, COPS_REFRESH, true);
    if (fresh.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "'%s' not found, cannot refresh", shown.c_str());
      status = NOT_IN_DIRECTORY;
    } else {
      std::string guid = fresh.guid().toString();
      TORVIC_LOG(Log(), Logger::DEBUG, "'%s' found. GUID: %s", shown.c_str(), guid.c_str());
      guids.push_back(guid);
      if ((options & RELOAD_MEMBERSHIP) != 0) {
        TORVIC_LOG(Log(), Logger::DEBUG, "Refresh membership.");
        c.conn.groups().checkGroupMembership(fresh, true, false, false,
                                             COPS_REFRESH | kMembershipRefreshBit);
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "Object refreshed successfully.");
      status = REFRESHED;
    }
  } catch (const NotFoundException&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "'%s' not found", shown.c_str());
    status = NOT_IN_DIRECTORY;
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unknown error happened: %s", e.what());
    status = UNEXPECTED;
  }
  c.reply.writeInt32(status);
  if (status == REFRESHED) c.reply.writeStringSet(guids);
}

void getSessionEnv(ADAgent* agent, const std::string& user,
                   std::list<std::pair<std::string, std::string>>& env) {
  try {
    std::string zone, host, prew2k, site, domain, dc, upn, session;
    try {
      session = Guid::generate().toMSString();
      TORVIC_LOG(Log(), Logger::DEBUG, "Generate GUID for PAM: %s", session.c_str());
      zone = loadSetting(SETTING_ZONE_REALNAME, false);
      host = loadSetting(SETTING_HOST_NAME, false);
      prew2k = loadSetting(SETTING_PREW2K_HOST_NAME, false);
      site = loadSetting(SETTING_MACHINE_SITE, false);
      domain = loadSetting(SETTING_DOMAIN_NAME, false);
      if (agent != nullptr) dc = agent->getNetworkState().getDCFromKset(domain, 0, false, false);
    } catch (const std::exception& e) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Problem retrieving a value for setting an environment variable: %s", e.what());
    }
    try {
      ADObject object =
          UserObjectHelper::GetObjectHelper()->findUserByName(user, COPS_DEFAULTS, false, true);
      if (!object.isNull() && !object.isNegative()) {
        upn = ADUser::getWinKerberosName(object);
      } else if (!TorvicContext::GetMappedUser(user).empty()) {
        TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' is a mapped user", Shown(user).c_str());
      } else {
        Fail(BE_INVALID_USER, "No such unix user '" + Shown(user) + "'");
      }
    } catch (const std::exception& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Problem retrieving user's UPN: %s", e.what());
    }
    env.emplace_back("QHN_JOINED_ZONE", zone);
    env.emplace_back("QHN_LOCALHOST", host);
    env.emplace_back("QHN_PREW2KHOST", prew2k);
    env.emplace_back("QHN_JOINED_SITE", site);
    env.emplace_back("QHN_JOINED_DOMAIN", domain);
    env.emplace_back("QHN_JOINED_DC", dc);
    env.emplace_back("USER_PRINCIPAL_NAME", upn);
    env.emplace_back("VN_SESSION_ID_AUTH", session);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Unable to get environment variables for user '%s': %s",
               Shown(user).c_str(), e.what());
  }
}

std::string getUFsizeHard(ADObject& user) { return user.getString(TORVIC_UFSIZE_HARD, ""); }
std::string getUCoreHard(ADObject& user) { return user.getString(TORVIC_UCORE_HARD, ""); }
std::string getUCpuHard(ADObject& user) { return user.getString(TORVIC_UCPU_HARD, ""); }
std::string getUDataHard(ADObject& user) { return user.getString(TORVIC_UDATA_HARD, ""); }
std::string getURssHard(ADObject& user) { return user.getString(TORVIC_URSS_HARD, ""); }
std::string getUStackHard(ADObject& user) { return user.getString(TORVIC_USTACK_HARD, ""); }
std::string getUNofileHard(ADObject& user) { return user.getString(TORVIC_UNOFILES_HARD, ""); }
std::string getULimit(ADObject& user) { return user.getString(TORVIC_ULIMIT, ""); }
std::string getUThreads(ADObject& user) { return user.getString(TORVIC_UTHREADS, ""); }
std::string getUNproc(ADObject& user) { return user.getString(TORVIC_UNPROC, ""); }
std::string getUThreadsHard(ADObject& user) { return user.getString(TORVIC_UTHREADS_HARD, ""); }
std::string getUNprocHard(ADObject& user) { return user.getString(TORVIC_UNPROC_HARD, ""); }
std::string getGecos(ADObject& user) { return user.getString(TORVIC_GECOS, ""); }

namespace {

// The attribute's values; an absent attribute is not added to the object
// (it may be the cache's) just to read nothing.
ADAttribute::Values AllValues(ADObject& user, const char* name) {
  if (!user.attributeExists(name, false)) return ADAttribute::Values();
  return user[name].getValues();
}

}  // namespace

ADAttribute::Values getCapabilities(ADObject& user) { return AllValues(user, TORVIC_CAPABILITIES); }
ADAttribute::Values getRoles(ADObject& user) { return AllValues(user, TORVIC_ROLES); }

}  // namespace torvic
