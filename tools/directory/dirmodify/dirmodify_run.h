// dirmodify's run: the order of its checks, the binding through the update
// engine, the action's wrapper, the clock report, the release of the
// bindings and the flush of the system services after a change.
#ifndef OSTREL_TOOLS_DIRECTORY_DIRMODIFY_DIRMODIFY_RUN_H
#define OSTREL_TOOLS_DIRECTORY_DIRMODIFY_DIRMODIFY_RUN_H

#include "tools/directory/common/dlu/dlu_options.h"

namespace dirmodify {

int main2(int argc, char** argv);

// The engine's operations; an exception becomes the action's failure
// message and code (167, 170, 171, 177, 179, 181).
int userAdd(userAddOptions& o);
int userModify(userModOptions& o);
int userDelete(userDelOptions& o);
int groupAdd(groupAddOptions& o);
int groupModify(groupModOptions& o);
int groupDelete(groupDelOptions& o);
// Sets the clock from the domain and shows by how much it moved: 0 or 168.
int syncTime(syncTimeOptions& o);

}  // namespace dirmodify

#endif
