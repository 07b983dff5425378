// The reader of a policy object's security descriptor, as the directory
// hands over the nTSecurityDescriptor value.
#include <string>

#include "fuzz/fuzz_util.h"
#include "platform/libulmo/ldap/security_descriptor.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    torvic::SecurityDescriptor sd(std::string(reinterpret_cast<const char*>(data), size));
    const torvic::SID everyone = torvic::SID::fromMSString("S-1-1-0");
    sd.allows(everyone, std::string(16, '\0'));
    sd.denies(everyone, std::string(16, '\0'));
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
