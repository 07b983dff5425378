// Recovery of a single-file block queue whose master was left in the middle
// of an operation (not shut cleanly, or a change that failed part-way): the
// walk from the head keeps every complete record, cuts off the first record
// that is incomplete or broken (and everything after it), and every other
// block goes to the free list (dbq_free_list.h).
#ifndef OSTREL_LIB_RAVLO_SPOOL_DBQ_RECOVERY_H
#define OSTREL_LIB_RAVLO_SPOOL_DBQ_RECOVERY_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <vector>

#include "ravlo/dbq_block.h"

namespace zolt {

// The records a recovery walk keeps.
struct KeptChain {
  int head = 0, tail = 0, count = 0;
  uint64_t size = 0;
  std::shared_ptr<DataBlock> tailBlock;  // the last kept block, when any
  std::vector<char> kept;                // non-zero at the ids of kept blocks
  int droppedBlocks = 0;                 // blocks of the record cut off
};

// Walks the record chain from `head` through a file of `blocks` blocks of
// `dataSize` data bytes each. `read` returns a checked block or throws
// Base_Exception; a block that cannot be read, is free, of another `type`,
// out of the file, seen before or out of its place in its record ends the
// walk. With `stopTail` >= 0 the walk also ends after the record whose last
// block that is.
KeptChain WalkChain(int head, int blocks, int dataSize, uint8_t type, int stopTail,
                    const std::function<std::shared_ptr<DataBlock>(int)>& read);

}  // namespace zolt

#endif
