#include "authz/brulo/brulo_loader.h"

#include <strings.h>
#include <unistd.h>

#include <map>
#include <mutex>

#include "authz/brulo/pj_cache.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/ad_names.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"

namespace brulo {

namespace {

namespace AD = torvic::AD;

torvic::LoggerPtr Log() { return torvic::getLogger("ulmo.brulo.loader"); }

const char* Flag(bool b) { return b ? "true" : "false"; }

struct State {
  std::mutex mutex;         // guards the fields below
  std::mutex refreshMutex;  // one refresh at a time
  std::shared_ptr<const RulesStore> store;
  BruloLoader::Directory directory;
  std::string zoneDn, host, cachePath;
};

State& S() {
  static State s;
  return s;
}

std::string CachePath() {
  std::lock_guard<std::mutex> lock(S().mutex);
  return S().cachePath.empty() ? std::string(PJ_CACHE_PATH) : S().cachePath;
}

std::vector<torvic::ADObject> Search(const std::string& filter,
                                     const std::vector<std::string>& attrs,
                                     const std::string& base, int scope) {
  BruloLoader::Directory directory;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    directory = S().directory;
  }
  if (directory) return directory(filter, attrs, base, scope);
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(false, true);
  if (agent == nullptr) {
    throw torvic::BadDataException(BE_BAD_DATA, "No directory agent", __FILE__,
                                   __LINE__, "BadDataException");
  }
  return agent->search(filter, attrs, base, scope);
}

std::string ZoneDn() {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (!S().zoneDn.empty()) return S().zoneDn;
  }
  std::vector<torvic::ADObject> zones = torvic::ZoneHierarchy::GetZoneHierarchy()->zones();
  return zones.empty() ? std::string() : zones.front().dn();
}

std::string HostName() {
  std::string host;
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    host = S().host;
  }
  if (host.empty()) host = torvic::GetSetting(torvic::SETTING_HOST_NAME, "");
  return host.substr(0, host.find('.'));
}

bool IsNoSuchObject(const std::exception& e) {
  return dynamic_cast<const LDAPNoSuchObjectException*>(&e) != nullptr;
}

// The member's SID and kind ("u" or "g"); false when the member is gone.
bool ResolveMember(const std::string& dn, std::string& sid, std::string& kind) {
  std::vector<torvic::ADObject> found;
  try {
    found = Search("(objectClass=*)", {AD::OBJECT_SID, AD::OBJECT_CLASS}, dn, 0);
  } catch (const std::exception& e) {
    if (!IsNoSuchObject(e)) throw;
  }
  if (found.empty()) return false;
  torvic::ADObject o = found.front();
  sid = torvic::SID(o.getString(AD::OBJECT_SID, "")).toMSString();
  kind = "u";
  if (o.attributeExists(AD::OBJECT_CLASS, true))
    for (const std::string& c : o[AD::OBJECT_CLASS])
      if (strcasecmp(c.c_str(), AD::CLASS_GROUP) == 0) kind = "g";
  return !sid.empty();
}

void ResolveHostFacts(RulesStore& store) {
  // Members: the SID of every directory member, once per DN.
  std::map<std::string, std::pair<std::string, std::string>> members;
  std::vector<PJAssignment> kept;
  for (PJAssignment& a : store.assignments) {
    bool directory = a.ptype == "u" || a.ptype == "g" || (store.version == 1 && a.ptype.empty());
    if (directory) {
      std::string key = LowerDn(a.member);
      auto it = members.find(key);
      if (it == members.end()) {
        std::string sid, kind;
        if (a.member.empty() || !ResolveMember(a.member, sid, kind)) sid.clear();
        it = members.emplace(key, std::make_pair(sid, kind)).first;
      }
      if (it->second.first.empty()) {
        TORVIC_LOG(Log(), torvic::Logger::WARN,
                   "Role assignment %s skipped: its member %s is not in the directory",
                   a.dn.c_str(), a.member.c_str());
        continue;
      }
      a.sid = it->second.first;
      if (a.ptype.empty()) a.ptype = it->second.second;
    }
    kept.push_back(a);
  }
  store.assignments = kept;
  // Scopes: named after this host, or a computer role holding its account.
  const std::string host = HostName();
  std::string hostDn;
  bool hostLooked = false;
  for (auto& kv : store.scopes) {
    PJScopeDef& scope = kv.second;
    if (!host.empty() && strcasecmp(scope.name.c_str(), host.c_str()) == 0) {
      scope.applies = true;
      continue;
    }
    if (scope.group.empty() || host.empty()) continue;
    if (!hostLooked) {
      hostLooked = true;
      std::vector<torvic::ADObject> found =
          Search("(&(objectClass=computer)(sAMAccountName=" + torvic::LdapFilterEscape(host) +
                     "$))",
                 {AD::CN}, "", 2);
      if (!found.empty()) hostDn = found.front().dn();
    }
    if (hostDn.empty()) continue;
    std::vector<torvic::ADObject> holds;
    try {
      holds = Search("(member=" + torvic::LdapFilterEscape(hostDn) + ")", {AD::CN}, scope.group,
                     0);
    } catch (const std::exception& e) {
      if (!IsNoSuchObject(e)) throw;
    }
    if (!holds.empty()) {
      scope.applies = true;
      scope.computerRole = scope.name;
    }
  }
}

const std::vector<std::string>& StoreAttributes() {
  static const std::vector<std::string> attrs = {
      AD::OBJECT_CLASS,       AD::CN,
      AD::DESCRIPTION,        AD::DISPLAY_NAME,
      AD::WBEM_PATH,          AD::AZ_APPLICATION_DATA,
      AD::AZ_APPLICATION_NAME, AD::AZ_APPLICATION_VERSION,
      AD::AZ_OPERATION_ID,    AD::AZ_SCOPE_NAME,
      AD::AZ_TASK_IS_ROLE_DEFINITION, AD::MEMBERS_FOR_AZ_ROLE,
      AD::OPERATIONS_FOR_AZ_TASK, AD::TASKS_FOR_AZ_ROLE,
      AD::TASKS_FOR_AZ_TASK};
  return attrs;
}

void Publish(std::shared_ptr<const RulesStore> store) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().store = std::move(store);
}

}  // namespace

void BruloLoader::Refresh(bool now, bool withAuthStore, int delay) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "BruloLoader::Refresh(%s, %s, %d)", Flag(now),
             Flag(withAuthStore), delay);
  std::lock_guard<std::mutex> one(S().refreshMutex);
  const std::string zoneDn = ZoneDn();
  if (zoneDn.empty()) {
    TORVIC_LOG(Log(), torvic::Logger::DEBUG, "No zone loaded: no authorization rules to read");
    return;
  }
  const std::string base = "CN=Authorization," + zoneDn;
  try {
    std::vector<torvic::ADObject> head;
    try {
      head = Search("(objectClass=*)", {AD::WBEM_PATH, AD::AZ_APPLICATION_DATA}, base, 0);
    } catch (const std::exception& e) {
      if (!IsNoSuchObject(e)) throw;
    }
    if (head.empty()) {
      TORVIC_LOG(Log(), torvic::Logger::INFO, "Zone %s has no authorization store",
                 zoneDn.c_str());
      auto none = std::make_shared<RulesStore>();
      WritePJCache(CachePath(), *none);
      Publish(none);
      return;
    }
    const std::string stamp = head.front().getString(AD::WBEM_PATH, "") + "|" +
                              head.front().getString(AD::AZ_APPLICATION_DATA, "");
    std::shared_ptr<const RulesStore> current = Current();
    if (!withAuthStore && current && current->present && current->stamp == stamp &&
        !IsZeroStamp(stamp)) {
      TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Authorization store %s unchanged (%s)",
                 base.c_str(), stamp.c_str());
      return;
    }
    auto store = std::make_shared<RulesStore>(BuildStore(Search("(objectClass=*)",
                                                             StoreAttributes(), base, 2)));
    store->stamp = stamp;
    ResolveHostFacts(*store);
    WritePJCache(CachePath(), *store);
    Publish(store);
    TORVIC_LOG(Log(), torvic::Logger::INFO,
               "Authorization store %s version %d read: %zu roles, %zu rights, %zu assignments",
               store->storeDn.c_str(), store->version, store->roles.size(),
               store->rights.size(), store->assignments.size());
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), torvic::Logger::WARN,
               "Authorization rules refresh failed: %s; the rules read before stay", e.what());
  }
}

void BruloLoader::ScheduleBGRefresh(const std::string& name, long, bool force, bool) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "Authorization rules refresh (%s)", name.c_str());
  Refresh(true, force, 0);
}

void BruloLoader::DeleteCache(bool memory, bool disk, bool reload) {
  TORVIC_LOG(Log(), torvic::Logger::DEBUG, "BruloLoader::DeleteCache(%s, %s, %s)", Flag(memory),
             Flag(disk), Flag(reload));
  if (memory) Publish(nullptr);
  if (disk) unlink(CachePath().c_str());
  if (reload) Refresh(true, true, 0);
}

std::shared_ptr<const RulesStore> BruloLoader::Current() {
  {
    std::lock_guard<std::mutex> lock(S().mutex);
    if (S().store) return S().store;
  }
  auto store = std::make_shared<RulesStore>();
  if (!ReadPJCache(CachePath(), *store)) return nullptr;
  std::lock_guard<std::mutex> lock(S().mutex);
  if (!S().store) S().store = store;
  return S().store;
}

void BruloLoader::SetDirectory(Directory directory) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().directory = std::move(directory);
}

void BruloLoader::SetSource(const std::string& zoneDn, const std::string& host,
                            const std::string& cachePath) {
  std::lock_guard<std::mutex> lock(S().mutex);
  S().zoneDn = zoneDn;
  S().host = host;
  S().cachePath = cachePath;
  S().store.reset();
}

}  // namespace brulo
