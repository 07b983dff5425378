#include "platform/libulmo/fips_helper.h"

#include <krb5/krb5.h>

#include <mutex>

#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace torvic {

bool FIPSHelper::isStarted() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] { started = Props().getBool(PN::FIPS_MODE_ENABLE, false); });
  return started;
}

bool FIPSHelper::encTypeAllowed(const std::string& name) {
  krb5_enctype type = 0;
  if (krb5_string_to_enctype(const_cast<char*>(name.c_str()), &type) != 0) return false;
  return encTypeAllowed(static_cast<int>(type));
}

bool FIPSHelper::encTypeAllowed(int enctype) {
  krb5_enctype type = static_cast<krb5_enctype>(enctype);
  if (!krb5_c_valid_enctype(type)) return false;
  if (!isStarted()) return true;
  switch (type) {
    case ENCTYPE_AES128_CTS_HMAC_SHA1_96:
    case ENCTYPE_AES256_CTS_HMAC_SHA1_96:
    case ENCTYPE_AES128_CTS_HMAC_SHA256_128:
    case ENCTYPE_AES256_CTS_HMAC_SHA384_192:
      return true;
    default:
      return false;
  }
}

bool FIPSHelper::typeForbidden(const std::string& name) { return name == "NTLM" && isStarted(); }

}  // namespace torvic
