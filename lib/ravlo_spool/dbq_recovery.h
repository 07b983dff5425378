// Recovery of a single-file block queue whose master was left in the middle
// of an operation (not shut cleanly, or a change that failed part-way): the
// walk from the head keeps every complete record and cuts off the first
// record that is incomplete or broken. When the walk stopped at a block of the
// file and a record may begin past it, nothing is changed: the file is left
// whole for its owner to move aside. Otherwise every block not kept goes to
// the free list (dbq_free_list.h).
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
  int stoppedAt = 0;  // unfit block or link out of the file that ended the walk, else 0
  int recordsAtTail = -1;  // records up to the master's recorded tail, -1 unless reached
};

// Walks the record chain from `head` through a file of `blocks` blocks of
// `dataSize` data bytes each. `read` returns a checked block or throws
// Base_Exception; a block that cannot be read, is free, of another `type`,
// out of the file, seen before or out of its place in its record ends the
// walk. With `stopTail` >= 0 the walk also ends after the record whose last
// block that is. `recordedTail` is the master's tail.
KeptChain WalkChain(int head, int blocks, int dataSize, uint8_t type, int stopTail,
                    int recordedTail,
                    const std::function<std::shared_ptr<DataBlock>(int)>& read);

// Follows the links on from block `from`, where a walk stopped, through blocks
// that `kept` does not mark, reading headers as they are (`readRaw` returns
// nullptr for a block it cannot read). Returns the first block that may begin
// an intact record (in use, of a data layout, sound magic and checksum, the
// first of its record), or 0 when none is reached. At most `blocks` steps.
int FindRecordPast(int from, int blocks, const std::vector<char>& kept,
                   const std::function<std::shared_ptr<DataBlock>(int)>& readRaw);

}  // namespace zolt

#endif
