// The audit spool store on a damaged file: a single-file queue made from the
// input is opened for writing (so an unclean one is recovered), every record
// is read, the integrity check runs and a few records are appended; the same
// file as member "0" of a composite queue is drained record by record. A file
// may only grow by the records appended to it: a queue that writes where the
// damaged file says (past its end) aborts the run.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include "fuzz/fuzz_util.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/dbq_single.h"

namespace {

constexpr int kBlockSize = 512;
// The smallest data area of a block (extended layout), for the bound.
constexpr int64_t kLeastData = kBlockSize - 42;
// The records appended to the recovered file: one block, a spanning one and
// an empty one.
constexpr unsigned kAppended[] = {5, 1200, 0};

int64_t BlocksOf(unsigned length) { return (length + kLeastData - 1) / kLeastData; }

int64_t AllAppendedBlocks() {
  int64_t n = 0;
  for (unsigned length : kAppended) n += BlocksOf(length);
  return n;
}

int64_t FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

// What a file of `input` bytes may hold after recovery and the appends: its
// whole blocks (a partial last block is rewritten whole), at least a master,
// and the blocks of the records appended.
int64_t AllowedSize(size_t input, int64_t appendedBlocks) {
  int64_t blocks = (static_cast<int64_t>(input) + kBlockSize - 1) / kBlockSize;
  if (blocks < 1) blocks = 1;
  return (blocks + appendedBlocks) * kBlockSize;
}

void CheckGrowth(const char* what, const std::string& path, size_t input, int64_t appendedBlocks) {
  int64_t size = FileSize(path);
  int64_t allowed = AllowedSize(input, appendedBlocks);
  if (size > allowed) {
    fprintf(stderr, "%s: a file of %zu bytes grew to %lld (at most %lld allowed)\n", what, input,
            static_cast<long long>(size), static_cast<long long>(allowed));
    abort();
  }
}

void ReadSingle(const std::string& path, size_t input) {
  zolt::DBQSingle q(kBlockSize);
  if (!q.open(path, zolt::DBQReadWrite, 0600, false, "")) return;
  CheckGrowth("open", path, input, 0);
  try {
    for (zolt::DBQSingle_iterator it = q.begin(); it != q.end(); ++it) *it;
    q.checkQueue();
  } catch (const ZOLTException&) {
  }
  CheckGrowth("reading", path, input, 0);
  int64_t appendedBlocks = 0;
  for (unsigned length : kAppended) {
    appendedBlocks += BlocksOf(length);
    zolt::ByteArray data(new unsigned char[length + 1]());
    try {
      q.enqueue(data, length);
    } catch (const ZOLTException&) {
    }
    CheckGrowth("append", path, input, appendedBlocks);
  }
  q.close();
}

void DrainComposite(const std::string& dir, size_t input) {
  zolt::DBQComposite q(kBlockSize);
  if (!q.open(dir, zolt::DBQReadWrite, 0600, false, "")) return;
  for (int n = q.count(); n > 0 && !q.empty(); --n) {
    zolt::ByteArray data;
    unsigned int length = 0;
    q.dequeue(data, length);
  }
  q.close();
  // Draining writes no block the input did not have.
  CheckGrowth("drain", dir + "/0", input, 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string single = fuzz::WorkDir() + "single";
  static const std::string dir = fuzz::WorkDir() + "composite";
  zolt::DBQSingle::setGroupCommitMillis(-1);  // nothing needs to be durable here
  fuzz::ClearWorkDir();
  fuzz::WriteFile(single, data, size);
  try {
    ReadSingle(single, size);
  } catch (const ZOLTException&) {
  }
  CheckGrowth("single", single, size, AllAppendedBlocks());
  // A fresh directory each time: the queue adds, deletes and sets aside
  // members and directories of its own.
  fuzz::ClearWorkDir();
  if (mkdir(dir.c_str(), 0700) != 0) abort();
  fuzz::WriteFile(dir + "/0", data, size);
  try {
    DrainComposite(dir, size);
  } catch (const ZOLTException&) {
  }
  fuzz::ClearWorkDir();
  return 0;
}
