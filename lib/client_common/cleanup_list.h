// Clean-up lists: release functions with their arguments, each run exactly
// once, in the reverse order of adding. A list belongs to one thread at a time.
#ifndef OSTREL_LIB_CLIENT_COMMON_CLEANUP_LIST_H
#define OSTREL_LIB_CLIENT_COMMON_CLEANUP_LIST_H

#include "lib/client_common/client_build.h"

CLIENT_BUILD_BEGIN

typedef void (*CleanupFunction)(void* argument);

enum { CLEANUP_BLOCK_ENTRIES = 50 };

struct CleanupEntry {
  CleanupFunction function;
  void* argument;
};

// One block of the chain; further entries go to `next`.
struct CleanupList {
  CleanupList* next;
  int count;
  CleanupEntry entries[CLEANUP_BLOCK_ENTRIES];
};

// An empty list, or null when memory runs out.
CleanupList* InitCleanup();
// Adds (function, argument) and returns the list; null for a null list. When no
// block can be allocated for it the entry is dropped.
CleanupList* AddCleanup(CleanupList* list, CleanupFunction function, void* argument);
// Runs every entry, last added first, and frees the list.
void DoCleanup(CleanupList* list);
#ifdef CLIENT_DIRECTORY
// Frees the list without running any entry: for owners that hand the
// registered objects on.
void DontCleanup(CleanupList* list);
#endif

CLIENT_BUILD_END

#endif
