// The free list of a single-file block queue: free data blocks in a doubly
// linked chain (each block's previous and next id) whose ends the master
// names. Blocks are taken from the head and put back at the tail; a new block
// is added at the file's end when the list is empty, and a free last block is
// cut off the file now and then (DBQSingle::DECAY_RATE).
#ifndef OSTREL_LIB_RAVLO_SPOOL_DBQ_FREE_LIST_H
#define OSTREL_LIB_RAVLO_SPOOL_DBQ_FREE_LIST_H

#include <stdint.h>

#include <functional>
#include <utility>
#include <vector>

#include "ravlo/dbq_block.h"

namespace zolt {

// Rebuilds the free list of a file of `blocks` blocks after a recovery: every
// data block that `kept` does not mark becomes a free block of `type`, linked
// in ascending id order, and is handed to `write`. Returns the new list's head
// and tail (both 0 when every block is kept).
// REQUIRES: kept.size() >= blocks.
std::pair<int, int> RelinkFreeBlocks(int fd, int blockSize, int blocks, uint8_t type,
                                     const std::vector<char>& kept,
                                     const std::function<void(DataBlock&)>& write);

}  // namespace zolt

#endif
