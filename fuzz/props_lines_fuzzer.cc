// The settings line reader on arbitrary text: every logical line (comment
// lines joined and not), the setting read from it, and that setting written
// back with putPropertyToLine, which must read as the same name and value.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <sstream>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/libmirx/props.h"

using torvic::Properties;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (bool exempt : {false, true}) {
    std::istringstream in(text);
    std::string line, physical, key, value;
    size_t consumed = 0;
    while (Properties::getLine(in, line, physical, exempt)) {
      consumed += physical.size();
      if (consumed > text.size()) abort();
      // Embedded NULs end a C string: the writer cannot carry them.
      if (line.find('\0') != std::string::npos) continue;
      if (!Properties::getPropertyFromLine(line, key, value)) continue;
      // A quote in a name stops the reader's unescaping of the rest of it:
      // such a name has no written form; the value is checked under a plain
      // name then.
      if (key.find_first_of("\"'") != std::string::npos) key = "k";
      // Quote characters left inside a value (an unbalanced quote) change how
      // the reader treats every escape after them: such a value is read, not
      // checked.
      if (value.find_first_of("\"'") != std::string::npos) continue;
      std::string written, key2, value2;
      Properties::putPropertyToLine(written, key, value, false);
      if (!Properties::getPropertyFromLine(written, key2, value2)) abort();
      if (key2 != key || value2 != value) {
        fprintf(stderr, "LINE[%s] KEY[%s] VALUE[%s] WRITTEN[%s] KEY2[%s] VALUE2[%s]\n", line.c_str(), key.c_str(), value.c_str(), written.c_str(), key2.c_str(), value2.c_str());
        abort();
      }
    }
    if (consumed != text.size()) abort();
  }
  std::istringstream list(text);
  Properties::getValueList(list);
  return 0;
}
