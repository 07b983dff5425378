// The update engine's group creation: a zone profile for a directory
// security group, which it may first create.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_GROUP_ADD_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_GROUP_ADD_H

#include <string>

#include "tools/directory/common/dlu/dlu_options.h"

namespace torvic {
namespace DLU {

// 0 done; 7 a distribution group; 25 no zone counter to take the gid
// from; 26 a container that cannot be found; 36 no such directory group;
// 163 create without a container; 173 the name or the group is in the
// zone already; 174 create of an existing group; 175 another zone group
// has the gid. Every check comes before the first write.
int doGroupAdd(groupAddOptions& opts);

// The security group type of a new group of `type`.
int GroupTypeFor(int type);

}  // namespace DLU
}  // namespace torvic

#endif
