// FIPS mode of the directory-client programs. A host runs in FIPS mode when
// the setting "fips.mode.enable" is true; a process takes the setting as it
// is at its first question and keeps that answer for its life (a changed
// setting takes effect at the next start). In FIPS mode only the AES
// Kerberos encryption types are allowed, and NTLM is not.
#ifndef OSTREL_PLATFORM_LIBULMO_FIPS_HELPER_H
#define OSTREL_PLATFORM_LIBULMO_FIPS_HELPER_H

#include <string>

namespace torvic {

class FIPSHelper {
 public:
  static bool isStarted();
  // Whether the Kerberos encryption type `name` may be used in this
  // process: any type the Kerberos library knows outside FIPS mode, only
  // the AES types in it.
  static bool encTypeAllowed(const std::string& name);
  // The same for the type's number.
  static bool encTypeAllowed(int enctype);
  // Whether the protocol `name` is refused in this process: "NTLM" (MD4,
  // HMAC-MD5 and RC4) in FIPS mode.
  static bool typeForbidden(const std::string& name);
};

}  // namespace torvic

#endif
