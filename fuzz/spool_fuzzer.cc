// The audit spool store on a damaged file: a single-file queue made from the
// input is opened for writing (so an unclean one is recovered), every record
// is read and the integrity check runs; the same file as member "0" of a
// composite queue is drained record by record.
#include <sys/stat.h>

#include "fuzz/fuzz_util.h"
#include "ravlo/dbq_composite.h"
#include "ravlo/dbq_single.h"

namespace {

constexpr int kBlockSize = 512;

void ReadSingle(const std::string& path) {
  zolt::DBQSingle q(kBlockSize);
  if (!q.open(path, zolt::DBQReadWrite, 0600, false, "")) return;
  for (zolt::DBQSingle_iterator it = q.begin(); it != q.end(); ++it) *it;
  q.checkQueue();
  q.close();
}

void DrainComposite(const std::string& dir) {
  zolt::DBQComposite q(kBlockSize);
  if (!q.open(dir, zolt::DBQReadWrite, 0600, false, "")) return;
  for (int n = q.count(); n > 0 && !q.empty(); --n) {
    zolt::ByteArray data;
    unsigned int length = 0;
    q.dequeue(data, length);
  }
  q.close();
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
    ReadSingle(single);
  } catch (const ZOLTException&) {
  }
  // A fresh directory each time: the queue adds, deletes and sets aside
  // members and directories of its own.
  fuzz::ClearWorkDir();
  if (mkdir(dir.c_str(), 0700) != 0) abort();
  fuzz::WriteFile(dir + "/0", data, size);
  try {
    DrainComposite(dir);
  } catch (const ZOLTException&) {
  }
  fuzz::ClearWorkDir();
  return 0;
}
