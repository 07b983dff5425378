// After a zone-free join: warns when two trusted domains share the id
// prefix the daemon derives user and group ids from (users of both could
// get the same UID). Only warns; the host stays joined.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_PREFIX_CHECK_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_PREFIX_CHECK_H

#include "tools/directory/hostenlist/options.h"

// True when the check does not apply (--force, a named zone), the daemon
// cannot be asked through the client API library, the wait time is not
// positive, or every prefix is unique; false when the map did not come
// within the wait time or two domains share a prefix.
bool checkDomainPrefixUniqueness(Options& options);

#endif
