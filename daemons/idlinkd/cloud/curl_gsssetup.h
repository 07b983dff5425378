// The proxy user's Kerberos side of "negotiate" proxy authentication: a
// credential cache for the proxy user (a password login, or a copy of the
// cache that all connections of the process share), a GSS credential
// acquired from it, and the SPNEGO tokens sent to the proxy.
//
// Rules:
// - the user "S-1-5-18" is the computer: its own credential cache serves, no
//   password login is made; a process without a directory agent (a tool)
//   has no such cache and gets the computer's ticket from the host keytab;
// - password logins at the KDC are few: while the shared cache belongs to
//   the same proxy host, user and password and its earliest ticket ends
//   later than cloud.proxy.cred.exp.chk.time (3600 s) from now, a new
//   connection copies it; a connection that obtained an HTTP service ticket
//   writes its cache back when it releases it;
// - the shared cache and its three remembered values are touched only under
//   gProxyCredMutex.
//
// MIT's library has no hooks for locating domain controllers or obtaining
// initial credentials inside a context set-up, so the credentials are
// obtained before a credential is acquired (password login here, the
// computer's cache from the directory agent), and the set-up hook only
// limits the encryption types to those allowed in the target's realm.
#ifndef OSTREL_ULMO_CLOUD_CURL_GSSSETUP_H
#define OSTREL_ULMO_CLOUD_CURL_GSSSETUP_H

#include <gssapi/gssapi.h>
#include <krb5/krb5.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/torvic_thread.h"
#include "platform/libulmo/krb5/gss_credential.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

class MemoryCCache;
class MachineCredentials;
class MachineTicket;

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

  // The shared cache: credentials of the last password login, with the
  // service tickets that connections wrote back; null when there is none.
  static krb5_ccache gProxyCcache;
  // Proxy host, user and password of that login.
  static std::string gProxy;
  static std::string gProxyUser;
  static Shredder2 gProxyPwd;
  static Mutex gProxyCredMutex;

  // A Kerberos context of its own (a clone of the directory agent's, else of
  // the system's configuration). Throws KerberosException when none can be
  // made.
  CurlProxyNegotiateHelper();
  ~CurlProxyNegotiateHelper();
  CurlProxyNegotiateHelper(const CurlProxyNegotiateHelper&) = delete;
  CurlProxyNegotiateHelper& operator=(const CurlProxyNegotiateHelper&) = delete;

  // Drops any credential and cache, then keeps the three values.
  void setKrb5UserCredential(const std::string& proxyHost, const std::string& user,
                             const Shredder2& password);
  const std::string& getUsername() const { return userName; }
  bool isMachineUsername() const { return userName == MACHINE_USER; }
  // The cache the credential is acquired from; "" when none is prepared.
  const std::string& getCacheName() const { return cacheName; }

  bool hasValidGSSHandler() const { return credential.isValid(); }
  gss_cred_id_t getGSSCredentialHandler() const { return credential.get(); }
  SetupFunction getGSSSetupCallbackFunc() const;
  gsssetup_callback* getGSSSetupCallbackData();

  // True when a cache name is prepared (made now when there was none).
  bool initKrb5CCache();
  // The computer's credential cache: the directory agent's, else one made
  // here from the host keytab; "" (WARN) when there is none.
  std::string machineCCache();
  // Prepares the cache and acquires the GSS credential from it.
  void initGSSCredential();
  // The name of a new memory cache of the proxy user, "" on failure (WARN).
  std::string createUserCCache();
  // The earliest ticket end time in `cache`; 0 for a null or empty cache.
  time_t getEarliestExpireTime(krb5_ccache cache);
  // True when `cache` holds a ticket of an "HTTP/..." service.
  bool hasHttpSvcTkt(krb5_ccache cache);
  // Releases the memory cache, first writing it to the shared cache when it
  // holds an HTTP service ticket of the shared cache's proxy and user.
  void clearUserKrb5CCache();
  // Releases the GSS credential; with `alsoCache` also the memory cache.
  void clearGSSCredential(bool alsoCache);
  // The response header lines of a failed transfer: true when the proxy
  // answered 407 demanding "Negotiate" and a cache is prepared.
  bool handleKrb5CCache(std::vector<std::string>& lines);
  // Limits the credential to the encryption types allowed in the realm of
  // `principal` (the text after its last "@").
  void setAllowableEtypes(const std::string& principal);
  // The directory's canonical form of `spn`, or "" when none is known.
  std::string canonicalizeSpn(const std::string& spn);

 private:
  std::unique_ptr<MemoryCCache> memoryCache;
  // The computer's ticket of a process without a directory agent.
  std::unique_ptr<MachineCredentials> machineCreds;
  std::shared_ptr<MachineTicket> machineTicket;
  krb5_context context = nullptr;
  std::string cacheName;
  std::string proxyHost;
  std::string userName;
  Shredder2 password;
  GSSCredential credential;
  gsssetup_callback setupData{};
};

// The set-up hook: called with the target name (a gss_name_t) as `b` and
// the set-up record as `record` before a context is started; 0 for a null
// record.
int CurlProxyNegotiateHelper_curl_gsssetup_cb(void* a, void* b, void* c, void* d,
                                              void* record);

// The base64 text of a fresh SPNEGO token for the service principal `spn`
// (an exact Kerberos principal name, "HTTP/proxy.example.test"), made with
// `credential` after `hook` (when given) was called with `record`. "" with
// the library's text in `why` when no token can be made.
std::string MakeNegotiateToken(gss_cred_id_t credential, const std::string& spn,
                               CurlProxyNegotiateHelper::SetupFunction hook,
                               gsssetup_callback* record, std::string* why);

}  // namespace torvic

#endif
