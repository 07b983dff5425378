// The local rules cache ("/var/ostrel/pj.cache"): one SQLite file holding
// the store of the joined zone as the loader last read it (RulesStore).
//
// WritePJCache writes a new file beside the old one in one transaction,
// syncs it and renames it over (mode 0600): a reader sees the old store or
// the new one, never a part. ReadPJCache fills `store` and says whether the
// file held one; a missing or damaged file gives false.
#ifndef OSTREL_AUTHZ_BRULO_PJ_CACHE_H
#define OSTREL_AUTHZ_BRULO_PJ_CACHE_H

#include <string>

#include "authz/brulo/pj_store.h"

namespace brulo {

extern const char PJ_CACHE_PATH[];  // "/var/ostrel/pj.cache"

// Throws torvic::BadDataException (with SQLite's text) when it cannot write.
void WritePJCache(const std::string& path, const RulesStore& store);
bool ReadPJCache(const std::string& path, RulesStore& store);

}  // namespace brulo

#endif
