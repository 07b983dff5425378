// The NIS map cache opener on a damaged file: the input is the cache file;
// opening checks it (a refusal is an exception, never a crash), and a cache
// that opens is read through every layer it has.
#include <unistd.h>

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/niscache.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ClearWorkDir();
  if (chdir(fuzz::WorkDir().c_str()) != 0) return 0;
  fuzz::WriteFile("d:m:s.map", data, size);
  try {
    nis::NisCache cache("d:m:s.map");
    for (unsigned layer : {0u, 1u, 2u, 255u}) {
      int steps = 0;
      for (nis::MapEntry e = cache.getFirst(static_cast<unsigned char>(layer));
           e.isValid() && steps < 10000; e = cache.getNext(e.key(), static_cast<unsigned char>(layer)))
        ++steps;
    }
    cache.get("k", 0);
  } catch (const nis::NisException&) {
  }
  return 0;
}
