// A template's RA application policy text: whatever loads holds only the
// two accepted types, and every name has both a value and a type.
#include <cstdlib>
#include <string>

#include "tools/directory/pkienroll/ra_policies.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RaApplicationPolicies p;
  bool ok = p.load(2, std::string(reinterpret_cast<const char*>(data), size));
  if (p.values.size() != p.types.size()) abort();
  for (const auto& t : p.types)
    if (t.second != "DWORD" && t.second != "PZPWSTR") abort();
  (void)ok;
  return 0;
}
