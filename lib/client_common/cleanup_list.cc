#include "lib/client_common/cleanup_list.h"

#include <stdlib.h>

CLIENT_BUILD_BEGIN

CleanupList* InitCleanup() { return static_cast<CleanupList*>(calloc(1, sizeof(CleanupList))); }

CleanupList* AddCleanup(CleanupList* list, CleanupFunction function, void* argument) {
  if (!list) return nullptr;
  CleanupList* block = list;
  while (block->next || block->count >= CLEANUP_BLOCK_ENTRIES) {
    if (!block->next) {
      block->next = InitCleanup();
      if (!block->next) return list;  // no room: the entry is dropped
    }
    block = block->next;
  }
  block->entries[block->count].function = function;
  block->entries[block->count].argument = argument;
  ++block->count;
  return list;
}

void DoCleanup(CleanupList* list) {
  // Iterative so that a long chain cannot exhaust the stack: collect the blocks,
  // then run them from the last one back.
  size_t blocks = 0;
  for (CleanupList* b = list; b; b = b->next) ++blocks;
  while (blocks > 0) {
    CleanupList* b = list;
    for (size_t i = 1; i < blocks; ++i) b = b->next;
    for (int i = b->count - 1; i >= 0; --i)
      if (b->entries[i].function) b->entries[i].function(b->entries[i].argument);
    free(b);
    --blocks;
  }
}

#ifdef CLIENT_DIRECTORY
void DontCleanup(CleanupList* list) {
  while (list) {
    CleanupList* next = list->next;
    free(list);
    list = next;
  }
}
#endif

CLIENT_BUILD_END
