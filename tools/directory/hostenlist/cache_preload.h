// After a join: the daemon fills its cache with the zone's users (and,
// with --loadgroups, groups) in a child process while the tool waits, so
// that the first logins do not wait for the directory.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_CACHE_PRELOAD_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_CACHE_PRELOAD_H

#include "tools/directory/hostenlist/options.h"

// The preload's time limit in seconds: "join.preload.cache.timeout"
// (default 600), half as much again with --loadgroups.
long PreloadTimeLimit(const Options& options);

// Preloads when neither --noinit nor --prestage is given and the stored
// schema is the zone-free one or names a zone; otherwise returns at once.
// Waits for the child up to the time limit (a dot a second), kills it on
// an interrupt; never fails the join.
void preloadCache(Options& options);

#endif
