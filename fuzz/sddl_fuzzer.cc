// The editor's SDDL parser: any text is parsed or refused with
// BadDataException; what parses formats, encodes and decodes again.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "sddl/sddl.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    SDPtr sd = ParseSddl(text);
    std::string formatted = SDToString(sd);
    std::string bytes = sd->marshal();
    torvic::SecurityDescriptor back(bytes);
    if (back.marshal() != bytes) abort();
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
