// The update engine's group modification: the zone profile's gid, name and
// required flag, and the directory group's members.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_GROUP_MODIFY_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_GROUP_MODIFY_H

#include "tools/directory/common/dlu/dlu_options.h"

namespace torvic {
namespace DLU {

// 0 done; 36 the group has no profile in the zone or no directory group;
// 175 another zone group has the gid (its own gid again is none); 178 a
// member name that is neither a zone name nor a directory account, or a
// new name the zone has already. Every check comes before the first write.
// A member added twice or removed when absent is a warning, not a failure.
int doGroupModify(groupModOptions& opts);

}  // namespace DLU
}  // namespace torvic

#endif
