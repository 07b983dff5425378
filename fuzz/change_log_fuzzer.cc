// idrepair's change-log lines: every line of the input read as the log
// reader reads it; a file or link record rendered again must read back to
// the same path and numbers.

#include <stdlib.h>

#include <string>

#include "fuzz/fuzz_util.h"
#include "tools/directory/idrepair/change_log_record.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t nl = text.find('\n', pos);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(pos, nl - pos);
    pos = nl + 1;
    idrepair::FileID f, back;
    idrepair::AccountUpdate u, u2;
    idrepair::LineKind kind = idrepair::parseLine(line, f, u);
    if (kind == idrepair::LINE_FILE || kind == idrepair::LINE_FOLLOWED) {
      std::string again = idrepair::FileRecordStart(f, kind == idrepair::LINE_FOLLOWED) +
                          idrepair::FileRecordEnd(f.GetUidNew(), f.GetGidNew());
      if (idrepair::parseLine(again, back, u2) != kind || back.GetFile() != f.GetFile() ||
          back.GetDev() != f.GetDev() || back.GetIno() != f.GetIno() ||
          back.GetUidNew() != f.GetUidNew())
        abort();
    }
  }
  return 0;
}
