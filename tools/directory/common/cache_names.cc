#include "tools/directory/common/cache_names.h"

#include "ulmo/daemon_paths.h"

// The daemon keeps each cache in one SQLite file; it writes no index files.
const char* const cacheNames[] = {torvic::DC_CACHE_FILE, torvic::GC_CACHE_FILE, ""};
