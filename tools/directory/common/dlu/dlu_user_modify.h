// The update engine's user modification: the directory account's lock and
// the user's zone profile (uid, shell, home, extended attributes).
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_MODIFY_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_MODIFY_H

#include "tools/directory/common/dlu/dlu_options.h"

namespace torvic {
namespace DLU {

// 0 done; 35 the user has no profile in the zone; 160 another zone user
// has the uid (the user's own uid given again is no duplicate); 169 an
// extended attribute added that the profile has, or changed or deleted
// that it lacks. The checks come before the first write.
int doUserModify(userModOptions& opts);

}  // namespace DLU
}  // namespace torvic

#endif
