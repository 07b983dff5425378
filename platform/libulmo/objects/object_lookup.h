// The common road of every directory look-up: cache first, then the
// directory, and the Unix view that the helpers add to what the directory
// returns. Internal to the library (the object helpers and ADAgent::find).
#ifndef OSTREL_PLATFORM_LIBULMO_OBJECT_LOOKUP_H
#define OSTREL_PLATFORM_LIBULMO_OBJECT_LOOKUP_H

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class ADAgent;

namespace lookup {

extern const char kLoggerName[];  // "ulmo.objects"

// Default life of a cached object ("idlinkd.object.cache.life") and of a
// negative entry ("idlinkd.negative.cache.life"), seconds.
constexpr long kDefaultObjectLife = 3600;
constexpr long kDefaultNegativeLife = 300;

// Cache-operation bits beyond read and write.
constexpr uint32_t kOpsRefresh = 8;     // ask the directory first
constexpr uint32_t kOpsCacheOnly = 64;  // never ask the directory

// The process-wide agent; BaseException BE_NOT_JOINED without one.
ADAgent& Agent();
[[noreturn]] void BadData(const std::string& text);
std::string Attr(const ADObject& o, const char* name);
std::string Lower(std::string s);
// The one object of an answer; null when there is none, bad data for more.
ADObject One(const std::vector<ADObject>& found, const std::string& what);

typedef std::vector<std::string> (*KeysOf)(const ADObject&);

// Cache first, then the directory: a fresh cached copy answers at once
// (unless the flags ask for a refresh); otherwise `ask` asks the directory
// and its answer, found or not, is cached under `key` and keysOf(answer).
// When no domain controller answers, a cached copy of any age answers
// instead, so a disconnected host still knows its users. `usable` rejects
// cached copies that lack what the caller needs.
ADObject CacheThenDirectory(const CacheOps& ops, const std::string& key,
                            const std::function<ADObject()>& ask, KeysOf keysOf,
                            const std::function<bool(const ADObject&)>& usable = nullptr);
// Stores an object the directory returned, logging (not throwing) a failure.
void CacheStore(const ADObject& o, const std::vector<std::string>& keys, const CacheOps& ops);
// Writes the caller's copy over the cached copy of the same GUID (nothing
// when it is not cached), logging (not throwing) a failure.
void CacheUpdate(const ADObject& o);

std::vector<std::string> UserKeys(const ADObject& o);
std::vector<std::string> GroupKeys(const ADObject& o);
std::vector<std::string> ComputerKeys(const ADObject& o);
std::vector<std::string> NoKeys(const ADObject& o);
bool HasMembers(const ADObject& o);

// The password expiry of a user (AD_PWCHG_MAX, AD_PWCHG_MAX_DISPLAY) from
// the directory's computed expiry time; nothing without that time.
void SetPasswordExpiry(ADObject& user);

// The Unix view of a user (with uidNumber), a group (with gidNumber) or a
// computer, added beside the directory's attributes; malformed numbers are
// bad data. A Unix user gets TORVIC_SYSRIGHTS from the setting
// PN::TORVICD_DEFAULT_SYSRIGHTS (the "UNIX Login" role's rights by default)
// until the authorization rules give them. AnyView chooses by the object classes.
ADObject UserView(ADObject o);
ADObject GroupView(ADObject o);
ADObject ComputerView(ADObject o);
// A zone's properties: its description's values "NAME:VALUE"; the NIS
// domain ("nisdomain") becomes TORVIC_ZONE_SFU.
ADObject ZoneView(ADObject o);
ADObject AnyView(ADObject o);

}  // namespace lookup
}  // namespace torvic

#endif
