#include "platform/libulmo/objects/object_lookup.h"

#include <strings.h>

#include "platform/libmirx/sys_rights.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {
namespace lookup {

const char kLoggerName[] = "ulmo.objects";

ADAgent& Agent() {
  ADAgent* a = ADAgent::GetADAgent(false, true);
  if (a == nullptr) {
    throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__, "BaseException");
  }
  return *a;
}

[[noreturn]] void BadData(const std::string& text) {
  throw BadDataException(BE_BAD_DATA, text.c_str(), __FILE__, __LINE__, "BadDataException");
}

std::string Attr(const ADObject& o, const char* name) { return o.getString(name, EMPTY_STRING); }

ADObject One(const std::vector<ADObject>& found, const std::string& what) {
  if (found.empty()) return ADObject();
  if (found.size() > 1) BadData(what + " matches " + std::to_string(found.size()) + " objects");
  return found.front();
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

ADObject CacheThenDirectory(const CacheOps& ops, const std::string& key,
                            const std::function<ADObject()>& ask, KeysOf keysOf,
                            const std::function<bool(const ADObject&)>& usable) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  TorvicCache* cache = agent != nullptr ? agent->getDCCache() : nullptr;
  const bool cacheOnly = (ops.value() & kOpsCacheOnly) != 0;
  const bool refresh = (ops.value() & kOpsRefresh) != 0;
  ADObject cached;
  bool fresh = false;
  if (cache != nullptr && (ops.read() || cacheOnly)) {
    try {
      time_t stored = 0;
      cached = cache->fetch(key, &stored);
      if (!cached.isNull()) {
        fresh = ObjectHelper::isFresh(stored, cached.isNegative());
        if (usable && !cached.isNegative() && !usable(cached)) cached = ADObject();
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache read of %s failed: %s",
                 key.c_str(), e.what());
      cached = ADObject();
    }
  }
  auto answer = [](const ADObject& o) { return o.isNegative() ? ADObject() : o; };
  if (!cached.isNull() && (cacheOnly || (fresh && !refresh))) return answer(cached);
  if (cacheOnly) return ADObject();

  ADObject found;
  try {
    found = ask();
  } catch (const std::exception& e) {
    if (!IsServerUnavailable(e) || cached.isNull()) throw;
    TORVIC_LOG(getLogger(kLoggerName), Logger::DEBUG, "Disconnected: %s answered from cache",
               key.c_str());
    return answer(cached);
  }
  // The caller gets what a cache hit would give: the fresh directory data
  // with this system's own state of the account.
  if (!found.isNull() && !cached.isNull() && !cached.isNegative() &&
      cached.guid() == found.guid())
    KeepLocalState(cached, found);
  if (cache != nullptr && ops.write()) {
    try {
      if (found.isNull()) {
        cache->storeNegative(key);
      } else {
        std::vector<std::string> keys = keysOf(found);
        keys.push_back(key);
        cache->storeFresh(found, keys);
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write of %s failed: %s",
                 key.c_str(), e.what());
    }
  }
  return found;
}

std::vector<std::string> UserKeys(const ADObject& o) {
  std::vector<std::string> keys;
  if (o.attributeExists(AD_USERNAME, true)) keys.push_back("user:" + Lower(Attr(o, AD_USERNAME)));
  if (o.attributeExists(AD_USER_PRINCIPAL_NAME, true))
    keys.push_back("upn:" + Lower(Attr(o, AD_USER_PRINCIPAL_NAME)));
  if (o.attributeExists(TORVIC_UID, true)) keys.push_back("uid:" + Attr(o, TORVIC_UID));
  return keys;
}

std::vector<std::string> GroupKeys(const ADObject& o) {
  std::vector<std::string> keys;
  if (o.attributeExists(AD_USERNAME, true)) keys.push_back("group:" + Lower(Attr(o, AD_USERNAME)));
  if (o.attributeExists(TORVIC_GID, true)) keys.push_back("gid:" + Attr(o, TORVIC_GID));
  return keys;
}

std::vector<std::string> ComputerKeys(const ADObject& o) {
  std::vector<std::string> keys;
  if (o.attributeExists(AD_USERNAME, true))
    keys.push_back("computer:" + Lower(Attr(o, AD_USERNAME)));
  return keys;
}

bool HasMembers(const ADObject& o) { return o.attributeExists(TORVIC_GROUP_MEMBERS, false); }

namespace {

// Adds a Unix id attribute from the directory's; a malformed value is bad data.
void AddId(ADObject& o, const char* from, const char* to) {
  if (!o.attributeExists(from, true)) return;
  unsigned int id = 0;
  std::string text = Attr(o, from);
  if (!ParseUnixId(text, &id)) BadData(std::string("Bad ") + from + " '" + text + "' of " + o.dn());
  o[to] = id;
}

void AddText(ADObject& o, const char* from, const char* to) {
  if (o.attributeExists(from, true)) o[to] = Attr(o, from);
}

}  // namespace

void SetPasswordExpiry(ADObject& user) {
  if (!user.attributeExists(AD_PWD_EXPIRY_COMPUTED, true)) return;
  constexpr unsigned kUacPasswordNeverExpires = 0x10000;
  long long expiry = user.getInt64(AD_PWD_EXPIRY_COMPUTED, Int64()).toLongLong();
  bool never = expiry == 0x7fffffffffffffffLL ||
               (user.getUInt(AD_USER_ACCNT_CONTROL, 0) & kUacPasswordNeverExpires) != 0;
  user[AD_PWCHG_MAX] = never ? -1LL : expiry;
  user[AD_PWCHG_MAX_DISPLAY] = never ? -2LL : expiry;
}

// A user or group is a Unix object (has TORVIC_USERNAME or TORVIC_GROUPNAME)
// when it has its Unix number; the other attributes come with it.
ADObject UserView(ADObject o) {
  if (o.isNull()) return o;
  SetPasswordExpiry(o);
  if (!o.attributeExists(AD_UID_NUMBER, true)) return o;
  AddId(o, AD_UID_NUMBER, TORVIC_UID);
  AddId(o, AD_GID_NUMBER, TORVIC_GID);
  AddText(o, AD_USERNAME, TORVIC_USERNAME);
  AddText(o, AD_USERNAME, TORVIC_UNIXNAME);
  AddText(o, AD_LOGIN_SHELL, TORVIC_SHELL);
  AddText(o, AD_UNIX_HOME_DIRECTORY, TORVIC_HOMEDIR);
  AddText(o, AD_GECOS, TORVIC_GECOS);
  o[TORVIC_SYSRIGHTS] =
      Props().getUInt(PN::TORVICD_DEFAULT_SYSRIGHTS, brulo::SYSRIGHTS_UNIX_LOGIN);
  return o;
}

ADObject GroupView(ADObject o) {
  if (o.isNull() || !o.attributeExists(AD_GID_NUMBER, true)) return o;
  AddId(o, AD_GID_NUMBER, TORVIC_GID);
  AddText(o, AD_USERNAME, TORVIC_GROUPNAME);
  AddText(o, AD_USERNAME, TORVIC_UNIXNAME);
  return o;
}

ADObject ZoneView(ADObject o) {
  if (o.isNull() || !o.attributeExists(AD_DESCRIPTION, true)) return o;
  static const char kNisDomain[] = "nisdomain:";
  const size_t n = sizeof kNisDomain - 1;
  for (const std::string& v : o[AD_DESCRIPTION]) {
    if (v.size() > n && strncasecmp(v.c_str(), kNisDomain, n) == 0) {
      o[TORVIC_ZONE_SFU] = v.substr(n);
      break;
    }
  }
  return o;
}

ADObject ComputerView(ADObject o) {
  if (o.isNull()) return o;
  AddId(o, AD_UID_NUMBER, TORVIC_UID);
  AddId(o, AD_GID_NUMBER, TORVIC_GID);
  return o;
}

ADObject AnyView(ADObject o) {
  if (o.isNull()) return o;
  const ADAttribute& classes = o[AD_OBJECT_CLASS];
  auto has = [&](const char* c) {
    for (const std::string& v : classes)
      if (Lower(v) == c) return true;
    return false;
  };
  if (has("computer")) return ComputerView(o);
  if (has("user")) return UserView(o);
  if (has("group")) return GroupView(o);
  if (has("container")) return ZoneView(o);
  return o;
}

std::vector<std::string> NoKeys(const ADObject&) { return {}; }

void CacheStore(const ADObject& o, const std::vector<std::string>& keys, const CacheOps& ops) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  TorvicCache* cache = agent != nullptr ? agent->getDCCache() : nullptr;
  if (cache == nullptr || !ops.write() || o.isNull()) return;
  try {
    cache->storeFresh(o, keys);
  } catch (const TORVICException& e) {
    TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write of %s failed: %s",
               o.dn().c_str(), e.what());
  }
}

void CacheUpdate(const ADObject& o) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  TorvicCache* cache = agent != nullptr ? agent->getDCCache() : nullptr;
  if (cache == nullptr || o.isNull()) return;
  try {
    cache->update(o);
  } catch (const TORVICException& e) {
    TORVIC_LOG(getLogger(kLoggerName), Logger::WARN, "Object cache write failed: %s", e.what());
  }
}

}  // namespace lookup
}  // namespace torvic
