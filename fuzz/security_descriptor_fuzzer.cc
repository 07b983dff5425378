// The decoder of security descriptors, as the directory hands over the
// nTSecurityDescriptor value: what it accepts re-encodes and decodes to the
// same bytes.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/libulmo/objects/security_descriptor.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    torvic::SecurityDescriptor sd(std::string(reinterpret_cast<const char*>(data), size));
    const torvic::SID everyone = torvic::SID::fromMSString("S-1-1-0");
    sd.allows(everyone, std::string(16, '\0'));
    sd.denies(everyone, std::string(16, '\0'));
    const std::string once = sd.marshal();
    torvic::SecurityDescriptor again(once);
    if (again.marshal() != once) abort();
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
