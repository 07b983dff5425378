// Whether a pre-staged cache file is a cache store this machine can read.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_CACHE_FILE_CHECK_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_CACHE_FILE_CHECK_H

#include <string>

// Opens `path` read-only as a cache store and checks it (integrity and
// format marker); the store is closed again. False, with the reason
// logged, when it is no such store (another format, damage, unreadable).
bool isValidDBFile(const std::string& path);

#endif
