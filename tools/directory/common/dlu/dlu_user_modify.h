// The update engine's user modification: the directory account's lock and
// the user's zone profile (uid, gid, shell, home, login, enabled flag,
// extended attributes), its principal names and password-change demand.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_MODIFY_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_MODIFY_H

#include "tools/directory/common/dlu/dlu_options.h"

namespace torvic {
namespace DLU {

// 0 done; 35 the user has no profile in the zone; 160 another zone user
// has the uid (the user's own uid given again is no duplicate); 161 a
// primary group name that is no zone group; 169 an extended attribute
// added that the profile has, or changed or deleted that it lacks, or a new
// login the zone has; 182 (183) a UPN (an SPN to add) of another object.
// The checks come before the first write. Of the SPNs, those already there
// (absent) are not added (removed) again.
int doUserModify(userModOptions& opts);

}  // namespace DLU
}  // namespace torvic

#endif
