// The parsers of group policy files fetched from SYSVOL: the first byte picks
// the registry-policy records (even) or the security template (odd); the rest
// is the file's content. The parsed values are then printed as the applied
// policy lines, which must be one line per value (no value may forge lines
// for the mappers), and each line is read back as the mappers' reader does.
#include <stdlib.h>

#include <sstream>
#include <string>

#include "daemons/idlinkd/gp/policy_set.h"
#include "daemons/idlinkd/gp/registry.h"
#include "fuzz/fuzz_util.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool quiet = (fuzz::QuietLogs(), true);
  (void)quiet;
  if (size == 0) return 0;
  const std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  torvic::GP::PolicySet set;
  torvic::GP::PolicyPath path("gpo", "fuzz");
  try {
    if (data[0] % 2 == 0) {
      set.parsePolicy(path, content);
    } else {
      std::istringstream in(content);
      set.parseSec(path, in);
    }
  } catch (const TORVICException&) {
  }
  for (const auto& category : set.values().categories()) {
    std::ostringstream lines;
    category.second.print(lines);
    std::istringstream in(lines.str());
    size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) {
      try {
        torvic::GP::RegValue value(line);
      } catch (const torvic::GP::RegNotFoundException&) {
      }
    }
    if (count != category.second.values().size()) abort();
  }
  return 0;
}
