#include "daemons/idlinkd/cloud/include/curl_object.h"

#include <rapidjson/document.h>
#include <string.h>
#include <strings.h>

#include <cstdlib>
#include <sstream>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char* const kLogger = "curl.object";
const char* const kHidden = "(hidden)";
const char* const kNoMemory = "Not enough memory for curl write buffer";

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  return strncasecmp(text.c_str(), prefix, strlen(prefix)) == 0;
}

// Replaces the value of every "OneTimePass" query parameter by "(hidden)".
std::string HideOneTimePass(std::string text) {
  static const std::string kKey = "OneTimePass=";
  for (size_t at = text.find(kKey); at != std::string::npos; at = text.find(kKey, at)) {
    bool parameter = at > 0 && (text[at - 1] == '?' || text[at - 1] == '&');
    at += kKey.size();
    if (!parameter) continue;
    size_t end = text.find_first_of("& \r\n#", at);
    if (end == std::string::npos) end = text.size();
    text.replace(at, end - at, kHidden);
    at += strlen(kHidden);
  }
  return text;
}

// Header lines whose values are secrets.
bool IsSecretHeader(const std::string& line) {
  for (const char* name : {"Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"})
    if (StartsWithNoCase(line, name)) return true;
  return false;
}

// One block of header lines with the secret values hidden.
std::string HideHeaderSecrets(const std::string& block) {
  std::string out;
  size_t pos = 0;
  while (pos < block.size()) {
    size_t nl = block.find('\n', pos);
    size_t end = nl == std::string::npos ? block.size() : nl + 1;
    std::string line = block.substr(pos, end - pos);
    if (IsSecretHeader(line)) {
      size_t colon = line.find(':');
      size_t eol = line.find_first_of("\r\n");
      out += line.substr(0, colon + 1) + " " + kHidden +
             (eol == std::string::npos ? "" : line.substr(eol));
    } else {
      out += HideOneTimePass(line);
    }
    pos = end;
  }
  return out;
}

// The library's cookie messages ("Added cookie NAME="VALUE" for domain ...")
// with the value hidden.
std::string HideCookieValues(std::string text) {
  for (size_t at = text.find("cookie "); at != std::string::npos; at = text.find("cookie ", at)) {
    size_t open = text.find("=\"", at);
    size_t stop = text.find_first_of(" \n", at + 7);
    at += 7;
    if (open == std::string::npos || (stop != std::string::npos && stop < open)) continue;
    size_t close = text.find('"', open + 2);
    if (close == std::string::npos) close = text.size();
    text.replace(open + 2, close - open - 2, kHidden);
    at = open + 2 + strlen(kHidden);
  }
  return HideOneTimePass(text);
}

// The seven fields of one line of the library's cookie list; false when the
// line has fewer.
bool ReadCookieLine(const char* line, std::vector<std::string>& fields) {
  std::istringstream in(line);
  fields.assign(7, "");
  for (std::string& f : fields)
    if (!(in >> f)) return false;
  return true;
}

struct CookieList {
  curl_slist* list = nullptr;
  ~CookieList() { curl_slist_free_all(list); }
};

}  // namespace

// --- CurlHeader

CurlHeader::~CurlHeader() { reset(); }

void CurlHeader::removeHeader(const std::string& name) { headers.erase(name); }

void CurlHeader::setHeader(const std::string& name, const std::string& value) {
  headers[name] = value;
}

curl_slist* CurlHeader::getSlist() {
  reset();
  for (const auto& h : headers) {
    lines.push_back(h.first + ": " + h.second);
    slist = curl_slist_append(slist, lines.back().c_str());
  }
  return slist;
}

void CurlHeader::reset() {
  if (slist) curl_slist_free_all(slist);
  slist = nullptr;
  lines.clear();
}

// --- HttpResult, HttpProxy

bool HttpResult::isSuccessReply() const {
  if (httpCode != 200) return false;
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject()) return false;
  auto it = doc.FindMember("success");
  return it != doc.MemberEnd() && it->value.IsBool() && it->value.GetBool();
}

void HttpProxy::reset() {
  address.clear();
  authType.clear();
  user.clear();
  password = Shredder2();
  usable = true;
}

// --- CurlObject

void CurlObject::Initialize() { curl_global_init(CURL_GLOBAL_ALL); }

CurlObject::CurlObject() {
  handle = curl_easy_init();
  if (!handle) throw CurlException(-1, "Failed to create curl context", __FILE__, __LINE__,
                                   "CurlException");
  enableCookie();
  setOption(CURLOPT_NOSIGNAL, 1);
  setOption(CURLOPT_SSL_VERIFYPEER, 1);
  setOption(CURLOPT_SSL_VERIFYHOST, 2);
  int timeout = static_cast<int>(Props().getTime(PN::CLOUD_CURL_TIMEOUT, 's', 30));
  setOption(CURLOPT_TIMEOUT, timeout);
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Setup CURL timeout as:%ds", timeout);
}

CurlObject::~CurlObject() {
  if (handle) curl_easy_cleanup(handle);
  free(buffer);
}

void CurlObject::throwCurlError(CURLcode code, const std::string& message) {
  char text[512];
  snprintf(text, sizeof text, "%s", message.c_str());
  throw CurlException(code, text, __FILE__, __LINE__, "CurlException");
}

void CurlObject::throwSetoptError(CURLcode rc) {
  throwCurlError(rc, VS("curl error occurred in curl_easy_setopt: %s (%d)",
                        curl_easy_strerror(rc), rc));
}

bool CurlObject::IsLocalOption(CURLoption option) {
  return option == OPT_NEGOTIATE_SPN || option == OPT_GSS_CREDENTIAL ||
         option == OPT_GSS_SETUP_FUNCTION || option == OPT_GSS_SETUP_DATA;
}

CURLcode CurlObject::setLocalOption(CURLoption option, const char* value) {
  if (option != OPT_NEGOTIATE_SPN) return CURLE_UNKNOWN_OPTION;
  negotiateSpn = value ? value : "";
  return CURLE_OK;
}

CURLcode CurlObject::setLocalOption(CURLoption option, gss_cred_id_t value) {
  if (option != OPT_GSS_CREDENTIAL) return CURLE_UNKNOWN_OPTION;
  gssCredential = value;
  return CURLE_OK;
}

CURLcode CurlObject::setLocalOption(CURLoption option, GssSetupFunction value) {
  if (option != OPT_GSS_SETUP_FUNCTION) return CURLE_UNKNOWN_OPTION;
  gssSetupFunction = value;
  return CURLE_OK;
}

CURLcode CurlObject::setLocalOption(CURLoption option, gsssetup_callback* value) {
  if (option != OPT_GSS_SETUP_DATA) return CURLE_UNKNOWN_OPTION;
  gssSetupDataOption = value;
  return CURLE_OK;
}

void CurlObject::clearLocalOption(CURLoption option) {
  if (option == OPT_NEGOTIATE_SPN) negotiateSpn.clear();
  if (option == OPT_GSS_CREDENTIAL) gssCredential = GSS_C_NO_CREDENTIAL;
  if (option == OPT_GSS_SETUP_FUNCTION) gssSetupFunction = nullptr;
  if (option == OPT_GSS_SETUP_DATA) gssSetupDataOption = nullptr;
}

CurlObject& CurlObject::clearOption(CURLoption option) {
  if (!options.erase(option)) return *this;
  if (IsLocalOption(option)) {
    clearLocalOption(option);
    return *this;
  }
  // Every option takes a null pointer (or 0 read as one) as its default.
  CURLcode rc = curl_easy_setopt(handle, option, static_cast<void*>(nullptr));
  if (option == CURLOPT_SSL_VERIFYPEER) verifyPeer = true;
  if (option == CURLOPT_SSL_VERIFYHOST) verifyHost = true;
  if (rc != CURLE_OK)
    throwCurlError(rc, VS("curl error occurred in curl_easy_setopt to clear option: %s (%d)",
                          curl_easy_strerror(rc), rc));
  return *this;
}

CurlObject& CurlObject::enableCookie() { return setOption(CURLOPT_COOKIEFILE, ""); }

CurlObject& CurlObject::setVerbose() { return setOption(CURLOPT_VERBOSE, 1L); }

CurlObject& CurlObject::setDebug() {
  setOption(CURLOPT_VERBOSE, 1L);
  setOption(CURLOPT_DEBUGDATA, this);
  return setOption(CURLOPT_DEBUGFUNCTION, &CurlDebugCallBack);
}

CurlObject& CurlObject::setHeader(const std::string& name, const std::string& value) {
  header.setHeader(name, value);
  return *this;
}

CurlObject& CurlObject::setContentType(const std::string& type) {
  return setHeader("Content-Type", type);
}

void CurlObject::initBuffer() {
  readPos = output.data();
  readLeft = output.size();
  free(buffer);
  buffer = static_cast<char*>(malloc(1));
  bufferSize = 0;
  if (!buffer) throw CurlException(-1, kNoMemory, __FILE__, __LINE__, "CurlException");
  buffer[0] = '\0';
}

HttpResult CurlObject::makeRequest(const std::string& url, const std::string& body, int post) {
  LoggerPtr log = getLogger(kLogger);
  std::string shown = HideOneTimePass(url);
  if (!StartsWithNoCase(url, "https://") && !(plainHttp && StartsWithNoCase(url, "http://")))
    throw CurlException(-1, VS("Refused to connect to '%s': only https addresses are allowed.",
                               shown.c_str()).c_str(),
                        __FILE__, __LINE__, "CurlException");
  for (int attempt = 1;; ++attempt) {
    setOption(CURLOPT_POST, post);
    // A known size: the library would otherwise send the body chunked.
    if (post) setOption(CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
    debug.clear();
    rspHeader.clear();
    setOption(CURLOPT_HEADERDATA, this);
    setOption(CURLOPT_HEADERFUNCTION, &HeaderCallBack);
    output = body;
    initBuffer();
    writeFailure = nullptr;
    setHeader("Content-Length", std::to_string(body.size()));
    if (post)
      TORVIC_LOG(log, Logger::DEBUG, "HTTP post URL = %s. with content: (hidden)", shown.c_str());
    else
      TORVIC_LOG(log, Logger::DEBUG, "HTTP get URL = %s", shown.c_str());
    if (!verifyPeer || !verifyHost)
      TORVIC_LOG(log, Logger::WARN,
                 "TLS certificate verification is off for %s: the server is not authenticated.",
                 shown.c_str());
    setOption(CURLOPT_URL, url);
    setOption(CURLOPT_READFUNCTION, &ReadMemoryCallback);
    setOption(CURLOPT_WRITEFUNCTION, &WriteMemoryCallback);
    setOption(CURLOPT_READDATA, this);
    setOption(CURLOPT_WRITEDATA, this);
    setNegotiateToken();
    setOption(CURLOPT_HTTPHEADER, header.getSlist());
    CURLcode rc = curl_easy_perform(handle);
    if (rc == CURLE_OK) break;
    if (writeFailure) throw CurlException(-1, writeFailure, __FILE__, __LINE__, "CurlException");

    bool retry = false;
    if (hasOption(CURLOPT_PROXYAUTH)) {
      long offered = 0;
      if (curl_easy_getinfo(handle, CURLINFO_PROXYAUTH_AVAIL, &offered) != CURLE_OK) offered = 0;
      const std::string& user = negotiate.getUsername();
      bool badName = false;
      if ((offered & CURLAUTH_NEGOTIATE) && user.find_first_of("\\/") != std::string::npos) {
        badName = true;
        TORVIC_LOG(log, Logger::WARN,
                   "The user name format \"%s\" for 'negotiate' auth type is incorrect. Please "
                   "ensure the user name for 'negotiate' auth type is in the format of "
                   "<username> or <username>@<domain>.",
                   user.c_str());
      } else if (!(offered & CURLAUTH_NEGOTIATE) && (offered & CURLAUTH_NTLM) &&
                 user.find('@') != std::string::npos) {
        badName = true;
        TORVIC_LOG(log, Logger::WARN,
                   "The user name format \"%s\" for 'ntlm' auth type is incorrect. Please "
                   "ensure the user name for 'ntlm' auth type is in the format of <username>, "
                   "<domain>\\<username> or <domain>/<username>.",
                   user.c_str());
      }
      retry = !badName && attempt == 1 && negotiate.handleKrb5CCache(rspHeader);
    }
    if (!retry)
      throwCurlError(rc, VS("curl error occurred in curl_easy_perform: %s (%d)",
                            curl_easy_strerror(rc), rc));
    clearGSSSetup(false);
    initGSSSetup();
  }
  HttpResult result;
  long code = 0;
  CURLcode rc = curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code);
  if (rc != CURLE_OK)
    throwCurlError(rc, VS("curl error occurred in curl_easy_getinfo: %s (%d)",
                          curl_easy_strerror(rc), rc));
  result.httpCode = code;
  input = buffer ? std::string(buffer) : std::string();
  result.body = input;
  return result;
}

HttpResult CurlObject::makeRequest(const std::string& url, const std::string& body,
                                   const std::map<std::string, std::string>& query, int post) {
  return makeRequest(url + "?" + UrlEncode(query), body, post);
}

HttpResult CurlObject::get(const std::string& url) { return makeRequest(url, "", 0); }

HttpResult CurlObject::get(const std::string& url,
                           const std::map<std::string, std::string>& query) {
  return makeRequest(url, "", query, 0);
}

HttpResult CurlObject::post(const std::string& url, const std::string& body) {
  return makeRequest(url, body, 1);
}

HttpResult CurlObject::post(const std::string& url,
                            const std::map<std::string, std::string>& query,
                            const std::string& body) {
  return makeRequest(url, body, query, 1);
}

std::string CurlObject::Escape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.c_str(), 0);
  if (!escaped) return "";
  std::string out(escaped);
  curl_free(escaped);
  return out;
}

std::string CurlObject::UrlEncode(const std::map<std::string, std::string>& pairs) {
  std::string out;
  for (const auto& p : pairs) {
    if (!out.empty()) out += "&";
    out += Escape(p.first) + "=" + Escape(p.second);
  }
  return out;
}

CurlObject& CurlObject::wipeBodies() {
  for (std::string* text : {&output, &input}) {
    if (!text->empty()) explicit_bzero(&(*text)[0], text->size());
    text->clear();
  }
  if (buffer) explicit_bzero(buffer, bufferSize);
  bufferSize = 0;
  readPos = nullptr;
  readLeft = 0;
  return *this;
}

// --- Cookies

std::string CurlObject::getCookieItemValue(const std::string& name) {
  CookieList cookies;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &cookies.list) != CURLE_OK) return "";
  std::vector<std::string> f;
  for (curl_slist* l = cookies.list; l; l = l->next)
    if (ReadCookieLine(l->data, f) && f[5] == name) return f[6];
  return "";
}

CurlObject& CurlObject::setCredCookie(const std::string& cookie) {
  CookieList cookies;
  if (curl_easy_getinfo(handle, CURLINFO_COOKIELIST, &cookies.list) == CURLE_OK) {
    std::vector<std::string> f;
    for (curl_slist* l = cookies.list; l; l = l->next) {
      if (!ReadCookieLine(l->data, f) || f[5] != ".ASPXAUTH") continue;
      std::string expired = f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + f[3] + "\t1\t" + f[5] +
                            "\t" + f[6];
      setOption(CURLOPT_COOKIELIST, expired);
      break;
    }
  }
  return setOption(CURLOPT_COOKIE, cookie);
}

CurlObject& CurlObject::clearCookies() {
  setOption(CURLOPT_COOKIELIST, "ALL");
  return clearOption(CURLOPT_COOKIE);
}

// --- GSS set-up

CurlObject& CurlObject::initGSSSetup() {
  negotiate.initGSSCredential();
  if (!negotiate.hasValidGSSHandler()) return *this;
  setOption(OPT_GSS_CREDENTIAL, negotiate.getGSSCredentialHandler());
  setOption(OPT_GSS_SETUP_FUNCTION, negotiate.getGSSSetupCallbackFunc());
  return setOption(OPT_GSS_SETUP_DATA, negotiate.getGSSSetupCallbackData());
}

CurlObject& CurlObject::clearGSSSetup(bool alsoCache) {
  clearOption(OPT_GSS_CREDENTIAL);
  clearOption(OPT_GSS_SETUP_FUNCTION);
  clearOption(OPT_GSS_SETUP_DATA);
  negotiate.clearGSSCredential(alsoCache);
  return *this;
}

// --- Proxy

namespace {

const std::map<std::string, unsigned long>& AuthTypes() {
  static const std::map<std::string, unsigned long> kTypes = {
      {"", CURLAUTH_NONE},          {"basic", CURLAUTH_BASIC}, {"digest", CURLAUTH_DIGEST},
      {"negotiate", CURLAUTH_NEGOTIATE}, {"ntlm", CURLAUTH_NTLM}, {"anyauth", CURLAUTH_ANY}};
  return kTypes;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

unsigned long CurlObject::getAuthTypeFromName(const std::string& name,
                                              unsigned long defaultMask) {
  auto it = AuthTypes().find(Lower(name));
  return it == AuthTypes().end() ? defaultMask : it->second;
}

bool CurlObject::isValidAuthType(const std::string& name) {
  return AuthTypes().count(Lower(name)) != 0;
}

CurlObject& CurlObject::setProxy(const std::string& address, const std::string& authType,
                                 const std::string& user, const Shredder2& password) {
  clearProxy(false);
  if (address.empty()) return *this;
  setOption(CURLOPT_PROXY, address);
  if (!authType.empty()) {
    unsigned long mask = getAuthTypeFromName(authType, CURLAUTH_ANY);
    // The library's own "negotiate" would use the process's default
    // credential: the proxy user's tokens are made here (setNegotiateToken).
    setOption(CURLOPT_PROXYAUTH, mask & ~static_cast<unsigned long>(CURLAUTH_NEGOTIATE));
    // user ":" password, wiped once the library has its own copy.
    std::vector<char> joined(user.begin(), user.end());
    joined.push_back(':');
    joined.insert(joined.end(), password.data(), password.data() + password.size());
    joined.push_back('\0');
    try {
      setOption(CURLOPT_PROXYUSERPWD, static_cast<const char*>(joined.data()));
    } catch (...) {
      explicit_bzero(joined.data(), joined.size());
      throw;
    }
    explicit_bzero(joined.data(), joined.size());
    std::string host = address.substr(0, address.find(':'));
    std::string spn = negotiate.canonicalizeSpn("HTTP/" + host);
    if (spn.empty()) spn = "HTTP/" + host;
    setOption(OPT_NEGOTIATE_SPN, spn);
    if (mask == CURLAUTH_NEGOTIATE || mask == CURLAUTH_ANY) {
      negotiate.setKrb5UserCredential(host, user, password);
      if (mask == CURLAUTH_NEGOTIATE) initGSSSetup();
    }
  }
  return setOption(CURLOPT_HTTPPROXYTUNNEL, 1L);
}

void CurlObject::setNegotiateToken() {
  proxyHeader.reset();
  if (serverToken) header.removeHeader("Authorization");
  serverToken = false;
  if (gssCredential == GSS_C_NO_CREDENTIAL) {
    clearOption(CURLOPT_PROXYHEADER);
    return;
  }
  std::string why;
  std::string token = MakeNegotiateToken(gssCredential, negotiateSpn, gssSetupFunction,
                                         gssSetupDataOption, &why);
  if (token.empty()) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "No 'negotiate' token for '%s': %s",
               negotiateSpn.c_str(), why.c_str());
    clearOption(CURLOPT_PROXYHEADER);
    return;
  }
  if (!hasOption(CURLOPT_PROXY)) {
    // No proxy: the credential is for the server itself (a connector's
    // integrated Windows authentication).
    clearOption(CURLOPT_PROXYHEADER);
    header.setHeader("Authorization", "Negotiate " + token);
    serverToken = true;
    return;
  }
  proxyHeader.setHeader("Proxy-Authorization", "Negotiate " + token);
  setOption(CURLOPT_HEADEROPT, static_cast<long>(CURLHEADER_SEPARATE));
  setOption(CURLOPT_PROXYHEADER, proxyHeader.getSlist());
}

CurlObject& CurlObject::clearProxy(bool alsoCache) {
  clearOption(CURLOPT_PROXYHEADER);
  proxyHeader.reset();
  clearOption(CURLOPT_PROXY);
  clearOption(CURLOPT_PROXYAUTH);
  clearOption(CURLOPT_PROXYUSERPWD);
  setOption(CURLOPT_HTTPPROXYTUNNEL, 0L);
  clearOption(OPT_NEGOTIATE_SPN);
  clearGSSSetup(alsoCache);
  negotiate.setKrb5UserCredential("", "", Shredder2());
  return *this;
}

// --- Callbacks

size_t CurlObject::HeaderCallBack(char* data, size_t size, size_t count, void* object) {
  size_t n = size * count;
  if (data && object && n <= MAX_KEPT_HEADER_LINE)
    static_cast<CurlObject*>(object)->headerFunc(data, n);
  return n;
}

void CurlObject::headerFunc(char* data, size_t length) { rspHeader.emplace_back(data, length); }

size_t CurlObject::WriteMemoryCallback(void* data, size_t size, size_t count, void* object) {
  return static_cast<CurlObject*>(object)->writeBuffer(data, size, count);
}

size_t CurlObject::writeBuffer(void* data, size_t size, size_t count) {
  size_t n = size * count;
  if (n > MAX_RESPONSE_BODY || bufferSize + n > MAX_RESPONSE_BODY) {
    writeFailure = "Response body exceeds 1048576 bytes; refused";
    return 0;
  }
  char* grown = static_cast<char*>(realloc(buffer, bufferSize + n + 1));
  if (!grown) {
    writeFailure = kNoMemory;
    return 0;
  }
  buffer = grown;
  memcpy(buffer + bufferSize, data, n);
  bufferSize += n;
  buffer[bufferSize] = '\0';
  return n;
}

size_t CurlObject::ReadMemoryCallback(void* target, size_t size, size_t count, void* object) {
  return static_cast<CurlObject*>(object)->readBuffer(target, size, count);
}

size_t CurlObject::readBuffer(void* target, size_t size, size_t count) {
  size_t n = size * count;
  if (n > readLeft) n = readLeft;
  memcpy(target, readPos, n);
  readPos += n;
  readLeft -= n;
  return n;
}

int CurlObject::CurlDebugCallBack(CURL*, curl_infotype type, char* data, size_t size,
                                  void* object) {
  return static_cast<CurlObject*>(object)->debugFunc(type, data, size);
}

int CurlObject::debugFunc(curl_infotype type, char* data, size_t size) {
  std::string text(data, size);
  switch (type) {
    case CURLINFO_TEXT:
      debug.push_back("*" + HideCookieValues(text));
      break;
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT:
      debug.push_back((type == CURLINFO_HEADER_IN ? "<" : ">") + HideHeaderSecrets(text));
      break;
    case CURLINFO_DATA_IN:
    case CURLINFO_SSL_DATA_IN:
      debug.push_back("<" + text);
      break;
    case CURLINFO_DATA_OUT:
    case CURLINFO_SSL_DATA_OUT:
      // Sent bodies carry passwords and answers: only their length is kept.
      debug.push_back(">(" + std::to_string(size) + " bytes sent, hidden)");
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace torvic
