// The reorganisation's copy of one cache file: every table and index of the
// SQLite file rewritten row by row into "<path>.new", which is synced with
// its directory before it is renamed over the file, so that a crash leaves
// either the old file or the whole new one.
#ifndef OSTREL_TOOLS_DIRECTORY_STOREVIEW_STORE_COPY_H
#define OSTREL_TOOLS_DIRECTORY_STOREVIEW_STORE_COPY_H

#include <stdexcept>
#include <string>

// Raised when an interrupt arrived during a copy (the ".new" file is left
// for the caller's clean-up).
struct CopyInterrupted : std::runtime_error {
  CopyInterrupted() : std::runtime_error("interrupted") {}
};

// Rewrites `path` through "<path>.new"; `interrupted` is asked between
// records. Failures raise torvic::IOException.
void copy_cache(const std::string& path, bool (*interrupted)());

#endif
