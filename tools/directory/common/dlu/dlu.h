// The directory user and group update engine. Its state is process-wide:
// the writable bindings to the administrator's and the zone's domain, and
// the legacy session to the directory-client daemon that the query tool's
// look-ups and the engine's cache purges go through.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_H

#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "platform/libulmo/zone/ext_schema.h"

// The running tool's name (the base name of its first argument); the tool
// defines it.
extern std::string gProgramName;

namespace torvic {
namespace DLU {

extern std::shared_ptr<ADBinding> domainBind;
extern std::shared_ptr<ADBinding> zoneBind;
extern LocalRpcSession* session;
// Progress messages go to standard error as well.
extern bool g_verbose;

// Makes sure the daemon runs and opens the session (once per process):
// 0, or 13 after "<program> requires idlinkd to be running." when the
// daemon is down or its lock file cannot be tested.
int CreateSession(const std::string& programName);

// Shows `text` (standard error, logged at DEBUG) and returns `code`.
int Refuse(const std::string& text, int code);
// Logs `text` at DEBUG, and shows it when g_verbose is set.
void Progress(const std::string& text);
// The first object `filter` finds below `base` through `binding`; null
// when none.
ADObject FindFirst(ADBinding& binding, const std::string& filter, const std::string& base);
// The entries of a profile's keywords that begin with "<key>:".
std::vector<std::string> Keywords(ADObject& profile, const std::string& key);
// The value of the first such entry, "" when none.
std::string Keyword(ADObject& profile, const std::string& key);
// The directory account a profile's parentLink names; null when none.
ADObject LinkedAccount(ADObject& profile);
// The directory object of the SID text `sid` through the domain binding;
// null when none.
ADObject FindBySid(const std::string& sid);
// The first profile in the zone's `container` whose keywords hold `entry`
// ("uid:5000") other than `own`; null when none.
ADObject OtherProfileWith(const char* container, const std::string& entry, const ADObject& own);
// A container named by its DN or canonical name ("example.test/Unit"), as
// the DN the directory holds; "" when it has none.
std::string ContainerDnOf(const std::string& name);
// The container of a new directory `kind` ("user", "group"): 0 with `dn`
// set, or 163 without a container and 26 for one the directory lacks,
// each after its message.
int NewObjectContainer(const char* container, const char* kind, std::string* dn);
// Throws torvic::LogicException when no zone is bound (zoneSchema null, as
// in Zonefree mode): the zone operations need one.
void RequireZone();
// The DN of the container `cn` below the zone of zoneSchema.
std::string ZoneContainer(const char* cn);

// Asks the daemon to drop its cached copy of the object (with a session).
void cachepurge(ADObject& object);

// The id of a new user (`user` true) or group: `given` when not empty,
// else one taken from the zone's counter (ExtSchema::reserveNextId, so no
// id goes out twice). When nothing is given and the zone has no counter:
// "Error: The zone has no next uid; specify --uid" (gid, --gid) and 7,
// before anything is written; else 0 with `id` set.
int NewZoneId(ExtSchema* schema, bool user, const std::string& given, std::string* id);

// The zone profile of the object written through `zoneBind`: created,
// changed (each field the object carries), removed (with `removeAd` the
// directory object as well, through a binding to its own domain). A
// failed write throws LDAPException with the LDAP code and its standard
// text; the changed object is purged from the daemon's cache.
int AddExtObj(ADObject& object, ExtSchema* schema);
int UpdateExtObj(ADObject& object, ExtSchema* schema);
int ADDelete(ADObject& object, bool removeAd, ExtSchema* schema);

}  // namespace DLU
}  // namespace torvic

#endif
