// The HTTP(S) client of the cloud code: one libcurl easy handle with a record
// of the options set on it, request headers, the body sent and received, the
// response header lines, an optional trace, and the proxy settings.
//
// Rules every request keeps:
// - only "https://" addresses are fetched (also "http://" once
//   allowPlainHttp() was called, for a connection test that the
//   administrator points at a plain address); anything else is refused
//   before the library is called;
// - a response body is at most MAX_RESPONSE_BODY bytes; a longer one aborts
//   the transfer;
// - a request made while certificate or host verification is off logs a
//   WARN, every time;
// - the trace (setDebug) never holds a secret: the values of Authorization,
//   Proxy-Authorization, Cookie and Set-Cookie headers, cookie values in the
//   library's own messages and the "OneTimePass" query value are replaced by
//   "(hidden)", and sent bodies are recorded by their length only.
//
// Debian's libcurl has no options for the negotiation SPN, the GSS credential
// and the GSS set-up hook (numbers 10035, 10055, 20066, 10067). The object
// keeps those values itself (OPT_* below) so that the proxy code can record
// and clear them like any other option, and makes a fresh SPNEGO token from
// them for each transfer (MakeNegotiateToken), sent to the proxy alone as
// the CONNECT's Proxy-Authorization header, or to the server as its
// Authorization header when there is no proxy. The library's own "negotiate"
// is never asked for: it would use the process's default credential.
#ifndef OSTREL_ULMO_CLOUD_CURL_OBJECT_H
#define OSTREL_ULMO_CLOUD_CURL_OBJECT_H

#include <curl/curl.h>
#include <gssapi/gssapi.h>
#include <stdint.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "daemons/idlinkd/cloud/curl_gsssetup.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

// The negotiation service principal name (text).
inline constexpr CURLoption OPT_NEGOTIATE_SPN = static_cast<CURLoption>(10035);
// The GSS credential used for "negotiate" (gss_cred_id_t).
inline constexpr CURLoption OPT_GSS_CREDENTIAL = static_cast<CURLoption>(10055);
// The hook called before a GSS context is set up (GssSetupFunction).
inline constexpr CURLoption OPT_GSS_SETUP_FUNCTION = static_cast<CURLoption>(20066);
// The data handed to that hook (gsssetup_callback*).
inline constexpr CURLoption OPT_GSS_SETUP_DATA = static_cast<CURLoption>(10067);

// The largest response body a request accepts.
inline constexpr size_t MAX_RESPONSE_BODY = 1024 * 1024;
// Response header lines longer than this are accepted but not kept.
inline constexpr size_t MAX_KEPT_HEADER_LINE = 102400;

// Request headers, sent in ascending byte order of their names.
class CurlHeader {
 public:
  CurlHeader() = default;
  CurlHeader(const CurlHeader&) = delete;
  CurlHeader& operator=(const CurlHeader&) = delete;
  ~CurlHeader();

  // Inserts or replaces; names are case-sensitive.
  void setHeader(const std::string& name, const std::string& value);
  void removeHeader(const std::string& name);
  // Rebuilds the library's list from the headers; null when there are none.
  // The list stays owned here until the next getSlist() or reset().
  curl_slist* getSlist();
  // Frees the list and its lines; the headers stay.
  void reset();

 private:
  std::map<std::string, std::string> headers;
  std::vector<std::string> lines;
  curl_slist* slist = nullptr;
};

// The status code and body of one request.
class HttpResult {
 public:
  // 0 when no response was received.
  int64_t httpCode = 0;
  std::string body;

  // The platform's success reply: code 200 and a body that is a JSON object
  // whose "success" member is the boolean true. A body that is no JSON (or a
  // "success" of any other type) is a failure.
  bool isSuccessReply() const;
};

// One proxy description.
class HttpProxy {
 public:
  HttpProxy() = default;
  HttpProxy(const HttpProxy&) = default;
  HttpProxy& operator=(const HttpProxy&) = default;
  ~HttpProxy() = default;

  // Empties every member and makes the description usable again.
  void reset();

  // "host:port"; empty means no proxy.
  std::string address;
  // Lower-case authentication type name; empty means none.
  std::string authType;
  std::string user;
  Shredder2 password;
  // False when the settings reader refused the configured proxy.
  bool usable = true;
};

class CurlObject {
 public:
  typedef CurlProxyNegotiateHelper::SetupFunction GssSetupFunction;

  // curl_global_init; once, before any thread is started.
  static void Initialize();

  // Throws CurlException -1 "Failed to create curl context".
  CurlObject();
  CurlObject(const CurlObject&) = delete;
  CurlObject& operator=(const CurlObject&) = delete;
  ~CurlObject();

  // Sets one option and records it; CurlException with the library's code
  // when refused (nothing recorded then).
  template <class T>
  CurlObject& setOption(CURLoption option, T value);
  CurlObject& setOption(CURLoption option, const std::string& value) {
    return setOption(option, value.c_str());
  }
  // Puts a recorded option back to the library's default; an option that is
  // not recorded is left alone (the library is not called).
  CurlObject& clearOption(CURLoption option);
  bool hasOption(CURLoption option) const { return options.count(option) != 0; }
  // The value of OPT_NEGOTIATE_SPN; empty when not set.
  const std::string& getNegotiateSpn() const { return negotiateSpn; }

  // Lets this object fetch "http://" addresses as well.
  CurlObject& allowPlainHttp() {
    plainHttp = true;
    return *this;
  }

  // Starts the in-memory cookie engine.
  CurlObject& enableCookie();
  // The library's own trace to standard error.
  CurlObject& setVerbose();
  // The trace into getDebug().
  CurlObject& setDebug();

  CurlObject& setHeader(const std::string& name, const std::string& value);
  CurlObject& setContentType(const std::string& type);
  std::string getInput() const { return input; }
  std::string getOutput() const { return output; }
  const std::vector<std::string>& getDebug() const { return debug; }
  std::vector<std::string>& getRspHeader() { return rspHeader; }
  // Zeroes and empties the bodies sent and received (answers and passwords
  // travel in them), before the object serves another borrower.
  CurlObject& wipeBodies();

  // POST with `body` when `post` is not 0, else GET. CurlException on
  // failure; an HTTP error code is a result, not a failure.
  HttpResult makeRequest(const std::string& url, const std::string& body, int post);
  // To url + "?" + UrlEncode(query); the "?" also for an empty query.
  HttpResult makeRequest(const std::string& url, const std::string& body,
                         const std::map<std::string, std::string>& query, int post);
  HttpResult get(const std::string& url);
  HttpResult get(const std::string& url, const std::map<std::string, std::string>& query);
  HttpResult post(const std::string& url, const std::string& body);
  HttpResult post(const std::string& url, const std::map<std::string, std::string>& query,
                  const std::string& body);

  // RFC 3986 percent-encoding (everything but letters, digits, "-._~").
  static std::string Escape(const std::string& text);
  // escaped key "=" escaped value, joined by "&", in key order.
  static std::string UrlEncode(const std::map<std::string, std::string>& pairs);

  // The value of the named cookie in the engine, or "".
  std::string getCookieItemValue(const std::string& name);
  // Expires the engine's ".ASPXAUTH" cookie and sends `cookie` as the Cookie
  // header text from now on.
  CurlObject& setCredCookie(const std::string& cookie);
  // Drops every cookie of the engine and the Cookie header text, so that the
  // next user of this object inherits no session.
  CurlObject& clearCookies();

  // Hands the negotiation helper's GSS credential to the object when the
  // helper has one; clears it again (with `alsoCache` also the helper's
  // credential cache).
  CurlObject& initGSSSetup();
  CurlObject& clearGSSSetup(bool alsoCache);

  // The bit mask of the lower-cased type name, or `defaultMask`.
  static unsigned long getAuthTypeFromName(const std::string& name, unsigned long defaultMask);
  static bool isValidAuthType(const std::string& name);
  // Sends every request through the proxy at `address` ("host:port") in a
  // CONNECT tunnel; an empty address means no proxy.
  CurlObject& setProxy(const std::string& address, const std::string& authType,
                       const std::string& user, const Shredder2& password);
  CurlObject& clearProxy(bool alsoCache);

  static size_t HeaderCallBack(char* data, size_t size, size_t count, void* object);
  static size_t WriteMemoryCallback(void* data, size_t size, size_t count, void* object);
  static size_t ReadMemoryCallback(void* target, size_t size, size_t count, void* object);
  static int CurlDebugCallBack(CURL* handle, curl_infotype type, char* data, size_t size,
                               void* object);

 private:
  void headerFunc(char* data, size_t length);
  size_t writeBuffer(void* data, size_t size, size_t count);
  size_t readBuffer(void* target, size_t size, size_t count);
  int debugFunc(curl_infotype type, char* data, size_t size);

  void initBuffer();
  // A fresh "Negotiate" token when a GSS credential is set: the CONNECT's
  // Proxy-Authorization header, or Authorization without a proxy.
  void setNegotiateToken();
  [[noreturn]] void throwCurlError(CURLcode code, const std::string& message);
  [[noreturn]] void throwSetoptError(CURLcode rc);
  // The options libcurl lacks; CURLE_UNKNOWN_OPTION for a value of the
  // wrong type.
  static bool IsLocalOption(CURLoption option);
  CURLcode setLocalOption(CURLoption option, const char* value);
  CURLcode setLocalOption(CURLoption option, gss_cred_id_t value);
  CURLcode setLocalOption(CURLoption option, GssSetupFunction value);
  CURLcode setLocalOption(CURLoption option, gsssetup_callback* value);
  template <class T>
  CURLcode setLocalOption(CURLoption, T) { return CURLE_UNKNOWN_OPTION; }
  void clearLocalOption(CURLoption option);
  // Keeps the verification switches for the per-request warning.
  template <class T>
  void noteVerification(CURLoption option, T value);

  CURL* handle = nullptr;
  std::set<CURLoption> options;
  std::string output;
  std::string input;
  const char* readPos = nullptr;
  size_t readLeft = 0;
  char* buffer = nullptr;
  size_t bufferSize = 0;
  // Why the write callback stopped the transfer: 0 none, else the message.
  const char* writeFailure = nullptr;
  std::vector<std::string> debug;
  std::vector<std::string> rspHeader;
  CurlHeader header;
  // Headers sent to the proxy only.
  CurlHeader proxyHeader;
  CurlProxyNegotiateHelper negotiate;
  gsssetup_callback gssSetupData{};
  std::string negotiateSpn;
  gss_cred_id_t gssCredential = GSS_C_NO_CREDENTIAL;
  GssSetupFunction gssSetupFunction = nullptr;
  gsssetup_callback* gssSetupDataOption = nullptr;
  // The Authorization header holds a token made here (for the server).
  bool serverToken = false;
  bool plainHttp = false;
  bool verifyPeer = true;
  bool verifyHost = true;
};

template <class T>
CurlObject& CurlObject::setOption(CURLoption option, T value) {
  CURLcode rc;
  if (IsLocalOption(option))
    rc = setLocalOption(option, value);
  else if constexpr (std::is_integral_v<T>)
    rc = curl_easy_setopt(handle, option, static_cast<long>(value));  // the library reads a long
  else
    rc = curl_easy_setopt(handle, option, value);
  if (rc != CURLE_OK) throwSetoptError(rc);
  noteVerification(option, value);
  options.insert(option);
  return *this;
}

template <class T>
void CurlObject::noteVerification(CURLoption option, T value) {
  if constexpr (std::is_integral_v<T>) {
    if (option == CURLOPT_SSL_VERIFYPEER) verifyPeer = value != 0;
    if (option == CURLOPT_SSL_VERIFYHOST) verifyHost = value != 0;
  }
}

}  // namespace torvic

#endif
