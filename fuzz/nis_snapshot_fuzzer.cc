// The NIS map snapshot reader on a damaged file: opening checks the header
// (a refusal is an exception), and a snapshot that opens is read to its end
// by an iterator; no read may reach past the file.
#include <unistd.h>

#include <memory>

#include "daemons/ypbridged/store/CacheSnapshot.h"
#include "daemons/ypbridged/store/NisException.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ClearWorkDir();
  if (chdir(fuzz::WorkDir().c_str()) != 0) return 0;
  fuzz::WriteFile("d:m:s:1.snap", data, size);
  try {
    auto snap = std::make_shared<nis::CacheSnapshot>("d:m:s:1.snap");
    snap->preserveOnClose();
    auto it = snap->getIterator(snap);
    for (nis::MapEntry e = **it; e.isValid(); e = *++*it) {
    }
  } catch (const nis::NisException&) {
  }
  return 0;
}
