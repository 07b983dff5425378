// The update engine's user and group deletion: the zone profile, on request
// the directory object, and for a user the home directory on this host.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_DELETE_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_DELETE_H

#include <sys/types.h>

#include <iosfwd>
#include <string>

#include "platform/libulmo/zone/ext_schema.h"
#include "tools/directory/common/dlu/dlu_options.h"

namespace torvic {
namespace DLU {

// The zone the engine writes to, set once the bindings are open.
extern ExtSchema* zoneSchema;

// 0, or 35 (36) when the user (group) is not found, or 4 without `remove`
// when no zone is bound (Zonefree mode); the profile and
// directory writes throw as ADDelete does.
int doUserDelete(userDelOptions& opts);
int doGroupDelete(groupDelOptions& opts);

// "<prompt><dn> ? (Yes/No) " until a yes or no word (any case); true for
// yes. The end of input is a no. A no writes the refusal line.
bool Confirm(const std::string& prompt, const std::string& dn, const std::string& refusedBefore,
             const std::string& refusedAfter, std::istream& in, std::ostream& out);

// Deletes the home directory `path` of the user `uid` and all below it,
// only when it is an absolute path without "." or ".." parts, below a
// top-level directory, a directory (not a link) owned by `uid` (not 0);
// links are removed, never followed, and nothing on another file system
// is entered. False, after "Error: Can't delete <path>", otherwise or when
// something could not be removed.
bool RemoveHome(const std::string& path, uid_t uid);

// The zone profile `name` in the zone's `container` (every attribute), or
// a null object.
ADObject ProfileOf(const std::string& name, const char* container);
// The directory account of that sAMAccountName (a user or a group), or null.
ADObject Account(const std::string& name, bool user);

}  // namespace DLU
}  // namespace torvic

#endif
