#include "ulmo/cloud/curl_gsssetup.h"

namespace torvic {

void CurlProxyNegotiateHelper::setKrb5UserCredential(const std::string& host,
                                                     const std::string& user,
                                                     const Shredder2& pwd) {
  clearGSSCredential(true);
  proxyHost = host;
  userName = user;
  password = pwd;
}

gsssetup_callback* CurlProxyNegotiateHelper::getGSSSetupCallbackData() {
  setupData.owner = this;
  return &setupData;
}

void CurlProxyNegotiateHelper::clearGSSCredential(bool) {
  credential = GSS_C_NO_CREDENTIAL;
}

}  // namespace torvic
