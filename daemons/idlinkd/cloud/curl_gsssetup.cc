#include "daemons/idlinkd/cloud/curl_gsssetup.h"

#include <gssapi/gssapi_krb5.h>
#include <openssl/evp.h>
#include <string.h>
#include <strings.h>

#include "platform/libmirx/kerberos.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/canonical_spn.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/krb5/machine_credentials.h"
#include "platform/libulmo/krb5/memory_ccache.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

krb5_ccache CurlProxyNegotiateHelper::gProxyCcache = nullptr;
std::string CurlProxyNegotiateHelper::gProxy;
std::string CurlProxyNegotiateHelper::gProxyUser;
Shredder2 CurlProxyNegotiateHelper::gProxyPwd;
Mutex CurlProxyNegotiateHelper::gProxyCredMutex;

namespace {

const char* const kLogger = "cloud.proxy.gss";
// Room for every encryption type the library knows, and the ending 0.
constexpr size_t kEnctypeRoom = 32;

// 1.3.6.1.5.5.2
gss_OID_desc kSpnego = {6, const_cast<char*>("\x2b\x06\x01\x05\x05\x02")};

bool SameSecret(const Shredder2& a, const Shredder2& b) {
  return a.size() == b.size() && memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string Trim(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

std::string ErrorText(krb5_context ctx, krb5_error_code code) {
  const char* text = krb5_get_error_message(ctx, code);
  std::string out = text ? text : "unknown error";
  krb5_free_error_message(ctx, text);
  return out;
}

[[noreturn]] void ThrowCall(krb5_context ctx, krb5_error_code code, const char* call) {
  char text[512];
  snprintf(text, sizeof text, "%s:%s", call, ErrorText(ctx, code).c_str());
  throw KerberosException(code, text, __FILE__, __LINE__, "KerberosException");
}

void DestroySharedCache(krb5_context ctx) {
  krb5_ccache& shared = CurlProxyNegotiateHelper::gProxyCcache;
  if (!shared) return;
  krb5_error_code rc = krb5_cc_destroy(ctx, shared);
  shared = nullptr;
  if (rc != 0)
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "Failed to destroy shared Kerberos credential cache for HTTP Proxy Server. (%d:%s)",
               rc, ErrorText(ctx, rc).c_str());
}

// The principal name of an exported GSS name (RFC 2743 3.2: 04 01, OID
// length and OID, name length and name); "" when the token is malformed.
std::string ExportedPrincipal(const gss_buffer_desc& exported) {
  const unsigned char* p = static_cast<const unsigned char*>(exported.value);
  size_t n = exported.length;
  if (n < 4 || p[0] != 0x04 || p[1] != 0x01) return "";
  size_t oidLength = (static_cast<size_t>(p[2]) << 8) | p[3];
  if (n < 8 + oidLength) return "";
  const unsigned char* q = p + 4 + oidLength;
  size_t nameLength = (static_cast<size_t>(q[0]) << 24) | (static_cast<size_t>(q[1]) << 16) |
                      (static_cast<size_t>(q[2]) << 8) | q[3];
  if (nameLength > n - 8 - oidLength) return "";
  std::string name(reinterpret_cast<const char*>(q + 4), nameLength);
  return name.substr(0, name.find('\0'));
}

}  // namespace

// --- Life

CurlProxyNegotiateHelper::CurlProxyNegotiateHelper() {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  context = agent ? CloneKerberosContext(agent->getKerberosContext()) : NewKerberosContext();
}

CurlProxyNegotiateHelper::~CurlProxyNegotiateHelper() {
  clearGSSCredential(true);
  if (context) krb5_free_context(context);
}

void CurlProxyNegotiateHelper::setKrb5UserCredential(const std::string& host,
                                                     const std::string& user,
                                                     const Shredder2& pwd) {
  clearGSSCredential(true);
  proxyHost = host;
  userName = user;
  password = pwd;
}

CurlProxyNegotiateHelper::SetupFunction CurlProxyNegotiateHelper::getGSSSetupCallbackFunc()
    const {
  return &CurlProxyNegotiateHelper_curl_gsssetup_cb;
}

gsssetup_callback* CurlProxyNegotiateHelper::getGSSSetupCallbackData() {
  setupData.owner = this;
  return &setupData;
}

// --- Caches and the credential

bool CurlProxyNegotiateHelper::initKrb5CCache() {
  LoggerPtr log = getLogger(kLogger);
  if (!cacheName.empty()) {
    TORVIC_LOG(log, Logger::DEBUG, "KRB5 CCache exists as '%s'.", cacheName.c_str());
    return true;
  }
  cacheName = isMachineUsername() ? machineCCache() : createUserCCache();
  return !cacheName.empty();
}

std::string CurlProxyNegotiateHelper::machineCCache() {
  std::string name = Krb5CredentialsCache::GetMachineCCache();
  if (!name.empty()) return name;
  // A tool: the computer's ticket from the host keytab, as the daemon gets
  // its own.
  try {
    ADAgentConfig config = ADAgentConfig::FromSettings();
    machineCreds.reset(new MachineCredentials(config.keytab, config.principal()));
    machineTicket = machineCreds->get();
    return machineTicket->ccacheName();
  } catch (const std::exception& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::WARN, "No machine credential for the proxy: %s",
               e.what());
    return std::string();
  }
}

void CurlProxyNegotiateHelper::initGSSCredential() {
  LoggerPtr log = getLogger(kLogger);
  initKrb5CCache();
  TORVIC_LOG(log, Logger::DEBUG, "initGSSCredential with KRB5 CCache '%s'.", cacheName.c_str());
  std::string why;
  if (cacheName.empty() || !credential.acquireCred(cacheName, &why))
    TORVIC_LOG(log, Logger::DEBUG, "Failed to get gss credential. %s", why.c_str());
  // The initial credentials are in the cache already (see the header); the
  // record only names its owner and, for a user, the password it holds.
  setupData = gsssetup_callback{};
  if (!isMachineUsername()) setupData.gicData = &password;
}

std::string CurlProxyNegotiateHelper::createUserCCache() {
  LoggerPtr log = getLogger(kLogger);
  std::string result;
  try {
    clearUserKrb5CCache();
    KerberosPrincipal principal(context);
    krb5_error_code rc = krb5_parse_name(context, userName.c_str(), &principal);
    if (rc != 0) ThrowCall(context, rc, "krb5_parse_name");
    principal.okToFree(true);
    time_t threshold = Props().getTime(PN::CLOUD_PROXY_CRED_EXP_CHK_TIME, 's', 3600);
    memoryCache.reset(new MemoryCCache(context, principal));
    time_t now = zolt::Now();
    Lock lock(gProxyCredMutex);
    bool login = proxyHost != gProxy || userName != gProxyUser ||
                 !SameSecret(password, gProxyPwd) ||
                 getEarliestExpireTime(gProxyCcache) < now + threshold;
    if (login) {
      KerberosCredentials creds(context);
      try {
        GetPasswordCredentials(context, userName, password, "", &creds);
      } catch (const TORVICException& e) {
        char text[512];
        snprintf(text, sizeof text, "getCredentials:%s", e.what());
        throw KerberosException(e.rc(), text, __FILE__, __LINE__, "KerberosException");
      }
      TORVIC_LOG(log, Logger::DEBUG,
                 "Retrieved Kerberos credential to access HTTP Proxy Server as user %s",
                 userName.c_str());
      memoryCache->storeCred(&creds);
      DestroySharedCache(context);
      gProxyCcache = memoryCache->copyCache();
      gProxy = proxyHost;
      gProxyUser = userName;
      gProxyPwd = password;
    } else {
      TORVIC_LOG(log, Logger::DEBUG, "Copy shared Kerberos credential to access HTTP Proxy Server");
      rc = krb5_cc_copy_creds(context, gProxyCcache, memoryCache->getCache());
      if (rc != 0) ThrowCall(context, rc, "krb5_cc_copy_creds");
    }
    result = memoryCache->getCacheName();
  } catch (const std::exception& e) {
    TORVIC_LOG(log, Logger::WARN,
               "Failed to get/store Kerberos credential to access HTTP Proxy Server (Error:%s). "
               "Use of HTTP Proxy Server might fail!",
               e.what());
  }
  if (result.empty()) {
    memoryCache.reset();
  } else {
    TORVIC_LOG(log, Logger::DEBUG, "Created User CCache '%s' to access HTTP Proxy Server",
               result.c_str());
  }
  return result;
}

time_t CurlProxyNegotiateHelper::getEarliestExpireTime(krb5_ccache cache) {
  if (!cache) return 0;
  time_t earliest = 0;
  try {
    KerberosCCacheCursor cursor(context, cache);
    for (;;) {
      KerberosCredentials creds(context);
      if (cursor.getNextCreds(&creds) != 0) break;
      if (krb5_is_config_principal(context, creds->server)) continue;
      time_t end = creds->times.endtime;
      if (earliest == 0 || end < earliest) earliest = end;
    }
  } catch (const KerberosException& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "failed to get earliest expire time of all tickets:%s", e.what());
  }
  return earliest;
}

bool CurlProxyNegotiateHelper::hasHttpSvcTkt(krb5_ccache cache) {
  if (!cache) return false;
  try {
    KerberosCCacheCursor cursor(context, cache);
    for (;;) {
      KerberosCredentials creds(context);
      if (cursor.getNextCreds(&creds) != 0) return false;
      krb5_const_principal server = creds->server;
      if (!server || krb5_princ_size(context, server) < 2) continue;
      const krb5_data* first = krb5_princ_component(context, server, 0);
      if (first->length == 4 && strncasecmp(first->data, "HTTP", 4) == 0) return true;
    }
  } catch (const KerberosException& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "failed to check if HTTP service tickets available:%s", e.what());
  }
  return false;
}

void CurlProxyNegotiateHelper::clearUserKrb5CCache() {
  LoggerPtr log = getLogger(kLogger);
  if (memoryCache && hasHttpSvcTkt(memoryCache->getCache())) {
    Lock lock(gProxyCredMutex);
    if (gProxyCcache && proxyHost == gProxy && userName == gProxyUser &&
        SameSecret(password, gProxyPwd)) {
      DestroySharedCache(context);
      try {
        gProxyCcache = memoryCache->copyCache();
        TORVIC_LOG(log, Logger::DEBUG, "Update shared Kerberos credential cache for HTTP Proxy Server.");
      } catch (const std::exception& e) {
        TORVIC_LOG(log, Logger::DEBUG, "Failed to copy Kerberos credential cache: %s", e.what());
      }
    }
  }
  if (memoryCache) {
    TORVIC_LOG(log, Logger::DEBUG, "Clear Krb5CCache '%s'.", memoryCache->getCacheName().c_str());
    memoryCache.reset();
  }
  cacheName.clear();
}

void CurlProxyNegotiateHelper::clearGSSCredential(bool alsoCache) {
  if (credential.isValid()) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Release GSS credential handler.");
    credential.releaseCred();
  }
  if (alsoCache) clearUserKrb5CCache();
}

bool CurlProxyNegotiateHelper::handleKrb5CCache(std::vector<std::string>& lines) {
  LoggerPtr log = getLogger(kLogger);
  if (userName.empty()) {
    TORVIC_LOG(log, Logger::DEBUG,
               "Username not available/set. Username must be provided to create krb5 ccache!");
    return false;
  }
  TORVIC_LOG(log, Logger::DEBUG, "HEADER size = %d\n", static_cast<int>(lines.size()));
  bool saw407 = false, negotiate = false;
  for (const std::string& raw : lines) {
    std::string line = Trim(raw);
    TORVIC_LOG(log, Logger::DEBUG, "HEADER %s\n", line.c_str());
    if (line.compare(0, 5, "HTTP/") == 0) {
      if (line.find("407 Proxy Authentication Required") == std::string::npos) break;
      saw407 = true;
    } else if (saw407 && line.compare(0, 19, "Proxy-Authenticate:") == 0 &&
               line.find(" Negotiate") != std::string::npos) {
      negotiate = true;
      break;
    }
  }
  if (!negotiate) return false;
  TORVIC_LOG(log, Logger::DEBUG,
             "'negotiate' proxy authentication failed, Refresh krb5 credential cache file.");
  return initKrb5CCache();
}

// --- Encryption types, SPN

void CurlProxyNegotiateHelper::setAllowableEtypes(const std::string& principal) {
  size_t at = principal.rfind('@');
  std::string realm = at == std::string::npos ? "" : principal.substr(at + 1);
  TORVIC_LOG(getLogger(kLogger), Logger::TRACE,
             "CurlProxyNegotiateHelper::setAllowableEtypes for realm '%s'", realm.c_str());
  // Every realm of the directory allows the same types here: the
  // directory's usual ones, in FIPS mode only the AES ones among them.
  krb5_enctype known[kEnctypeRoom + 1] = {};
  getKrb5EncList(known, kEnctypeRoom + 1, "");
  krb5_enctype list[kEnctypeRoom + 1] = {};
  size_t count = 0;
  for (size_t i = 0; i < kEnctypeRoom && known[i] != 0; ++i)
    if (FIPSHelper::encTypeAllowed(static_cast<int>(known[i]))) list[count++] = known[i];
  credential.setAllowableEtypes(count, list);
}

std::string CurlProxyNegotiateHelper::canonicalizeSpn(const std::string& spn) {
  CanonicalSpn name(spn);
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (!name.isValid() || !agent) return "";
  try {
    return name.canonicalize(agent);
  } catch (const std::exception& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Failed to canonicalize SPN '%s': %s",
               spn.c_str(), e.what());
    return "";
  }
}

// --- The hook and the tokens

int CurlProxyNegotiateHelper_curl_gsssetup_cb(void*, void* b, void*, void*, void* record) {
  gsssetup_callback* setup = static_cast<gsssetup_callback*>(record);
  if (!setup) return 0;
  auto* owner = static_cast<CurlProxyNegotiateHelper*>(setup->owner);
  if (!b || !owner) return 0;
  OM_uint32 minor = 0;
  gss_name_t canonical = GSS_C_NO_NAME;
  gss_buffer_desc exported = GSS_C_EMPTY_BUFFER;
  if (!GSS_ERROR(gss_canonicalize_name(&minor, static_cast<gss_name_t>(b),
                                       const_cast<gss_OID>(gss_mech_krb5), &canonical)) &&
      !GSS_ERROR(gss_export_name(&minor, canonical, &exported)))
    owner->setAllowableEtypes(ExportedPrincipal(exported));
  gss_release_name(&minor, &canonical);
  gss_release_buffer(&minor, &exported);
  return 0;
}

std::string MakeNegotiateToken(gss_cred_id_t credential, const std::string& spn,
                               CurlProxyNegotiateHelper::SetupFunction hook,
                               gsssetup_callback* record, std::string* why) {
  OM_uint32 minor = 0;
  gss_buffer_desc nameText = {spn.size(), const_cast<char*>(spn.data())};
  gss_name_t target = GSS_C_NO_NAME;
  OM_uint32 major = gss_import_name(&minor, &nameText,
                                    const_cast<gss_OID>(GSS_KRB5_NT_PRINCIPAL_NAME), &target);
  if (GSS_ERROR(major)) {
    if (why) *why = GSSCredential::StatusText(major, minor);
    return "";
  }
  if (hook) hook(nullptr, target, nullptr, nullptr, record);
  gss_ctx_id_t context = GSS_C_NO_CONTEXT;
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  major = gss_init_sec_context(&minor, credential, &context, target, &kSpnego, 0, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, GSS_C_NO_BUFFER, nullptr, &out,
                               nullptr, nullptr);
  std::string token;
  if (GSS_ERROR(major) || out.length == 0) {
    if (why) *why = GSSCredential::StatusText(major, minor);
  } else {
    token.resize(4 * ((out.length + 2) / 3) + 1);
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&token[0]),
                            static_cast<const unsigned char*>(out.value),
                            static_cast<int>(out.length));
    token.resize(n);
  }
  gss_release_buffer(&minor, &out);
  gss_delete_sec_context(&minor, &context, GSS_C_NO_BUFFER);
  gss_release_name(&minor, &target);
  return token;
}

}  // namespace torvic
