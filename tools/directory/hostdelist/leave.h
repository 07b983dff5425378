// The leave worker of hostdelist: the optional clock step, the library's
// leave call, and the host-side steps that belong to it (the name-service
// cache restart, the machine credential cache destroyed, the stored proxy
// credential removed). Every failure of the library becomes messages on
// standard error and a code of the shared exit-code table.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTDELIST_LEAVE_H
#define OSTREL_TOOLS_DIRECTORY_HOSTDELIST_LEAVE_H

#include <string>

#include "platform/libulmo/zone/host_join.h"

// Leaves `domain` (the joined domain's name, for the clock step) as the
// record says: 0 on success, else the code of the failure. When the
// directory refused to change the computer account and the local clean-up
// is to go on anyway (no -C), the result stays 0 and `refused`, when not
// null, is set to the code the failure records (27).
int leave(HostdelistOptions& options, std::string domain, int* refused = nullptr);

#endif
