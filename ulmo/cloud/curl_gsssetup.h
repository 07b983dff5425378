// The proxy user's Kerberos side of "negotiate" proxy authentication, as far
// as the connection object calls it: the proxy host, user and password it is
// handed, and the GSS credential it offers. This form acquires no credential
// (hasValidGSSHandler() stays false and handleKrb5CCache() answers false), so
// a "negotiate" proxy is not passed yet; the other proxy types do not use it.
#ifndef OSTREL_ULMO_CLOUD_CURL_GSSSETUP_H
#define OSTREL_ULMO_CLOUD_CURL_GSSSETUP_H

#include <gssapi/gssapi.h>

#include <string>
#include <vector>

#include "ulmo/torvic_shredder.h"

namespace torvic {

// What the GSS set-up hook is handed: locator callback, initial-credentials
// callback, its data, copy and free functions for that data, the owner.
struct gsssetup_callback {
  void* locator;
  void* gicCallback;
  void* gicData;
  void* gicDataCopy;
  void* gicDataFree;
  void* owner;
};

class CurlProxyNegotiateHelper {
 public:
  typedef int (*SetupFunction)(void*, void*, void*, void*, void*);

  // "S-1-5-18": the computer's own credential.
  static constexpr const char* MACHINE_USER = "S-1-5-18";

  // Drops any credential, then keeps the three values.
  void setKrb5UserCredential(const std::string& proxyHost, const std::string& user,
                             const Shredder2& password);
  const std::string& getUsername() const { return userName; }
  bool isMachineUsername() const { return userName == MACHINE_USER; }

  bool hasValidGSSHandler() const { return credential != GSS_C_NO_CREDENTIAL; }
  gss_cred_id_t getGSSCredentialHandler() const { return credential; }
  SetupFunction getGSSSetupCallbackFunc() const { return nullptr; }
  gsssetup_callback* getGSSSetupCallbackData();

  void initGSSCredential() {}
  void clearGSSCredential(bool alsoCache);
  // True when the proxy demanded "Negotiate" and a credential is prepared.
  bool handleKrb5CCache(std::vector<std::string>&) { return false; }
  // The canonical form of `spn`, or "" when none is known.
  std::string canonicalizeSpn(const std::string&) { return ""; }

 private:
  std::string proxyHost;
  std::string userName;
  Shredder2 password;
  gss_cred_id_t credential = GSS_C_NO_CREDENTIAL;
  gsssetup_callback setupData{};
};

}  // namespace torvic

#endif
