// The process-wide pool of connections to the cloud platform.
//
// A connection is lent to one borrower for one request and handed back; an
// idle one is lent again (the one with the lowest object address first) with
// its request headers. The pool limits how many are lent at once, stamps each
// lending with the borrower's user and program and the time, applies its
// proxy at every lending, and frees idle connections when it is reaped.
//
// Rules that keep borrowers apart:
// - a lending is a CurlLease: the object and a generation number of that
//   lending. Handing back checks both, so a second hand-back of the same
//   lease, or a late one after the object was lent again, changes nothing;
// - handing back clears the proxy, the cookie engine and the Cookie header
//   text, so the next borrower inherits no session;
// - a reap never frees a lent connection: one lent for longer than the
//   occupied time-out stops counting as lent (so others can borrow) and is
//   freed when its borrower hands it back.
#ifndef OSTREL_ULMO_CLOUD_CLOUD_OBJECT_H
#define OSTREL_ULMO_CLOUD_CLOUD_OBJECT_H

#include <stdint.h>
#include <time.h>

#include <map>
#include <string>
#include <vector>

#include "platform/libmirx/torvic_thread.h"
#include "ulmo/cloud/include/curl_object.h"

namespace CloudMFA {

// One pooled connection.
struct CloudConnInfo {
  bool occupied = false;
  bool m_destroyWhenDone = false;
  // Time of the last lending.
  time_t timestamp = 0;
  std::string userName;
  std::string programName;
  // Generation of the last lending.
  uint64_t generation = 0;
};

}  // namespace CloudMFA

namespace torvic {

// Request conventions of every pooled connection.
inline constexpr const char* CURL_CONTENT_TYPE = "application/json";
inline constexpr const char* CURL_HEADER = "X-QUORVANE-NATIVE-CLIENT";
inline constexpr const char* CURL_HEADER_VALUE = "1";
inline constexpr const char* CURL_HEADER_SRC = "X-QRN-SRC";
inline constexpr const char* CURL_HEADER_SRC_VALUE = "KVS";
inline constexpr const char* CURL_HEADER_TZOFF = "X-TZOFF";

// One lending of a pooled connection; empty when it holds none.
class CurlLease {
 public:
  CurlLease() = default;
  CurlObject* get() const { return conn; }
  CurlObject* operator->() const { return conn; }
  explicit operator bool() const { return conn != nullptr; }
  uint64_t generation() const { return gen; }

 private:
  friend class CloudConnPool;
  CurlLease(CurlObject* c, uint64_t g) : conn(c), gen(g) {}
  CurlObject* conn = nullptr;
  uint64_t gen = 0;
};

class CloudConnPool {
 public:
  // Guards every pool; re-entered by the holder (getCurl reaps under it).
  static Mutex gCloudConnAccess;

  // The process's pool, created on first use.
  static CloudConnPool* getCloudConnPoolHandle();

  // Tests use pools of their own; the process uses getCloudConnPoolHandle().
  CloudConnPool() = default;
  CloudConnPool(const CloudConnPool&) = delete;
  CloudConnPool& operator=(const CloudConnPool&) = delete;
  ~CloudConnPool();

  // Reads the maximum and the occupied time-out where still 0.
  void setConnProps();
  // Lends a connection; CloudConnException -1 when the pool is full after a
  // reap ("connections exceeded") or no object can be made.
  CurlLease getCurl(const std::string& userName, const std::string& programName);
  // Hands a lending back and empties `lease`; a stale or empty lease does
  // nothing.
  void releaseCurl(CurlLease& lease);
  // Frees the idle connections; an expired lent one is freed when handed
  // back. `force` marks the others to be freed when handed back.
  void reapCurls(bool force);
  std::string dumpConns();
  void setProxy(const HttpProxy& proxy);
  HttpProxy getProxy();

  // Minutes from local time to UTC at `now` ("-120" at UTC+02:00).
  static std::string TimeZoneOffset(time_t now);

 private:
  // Requires gCloudConnAccess.
  size_t positionOf(CurlObject* conn) const;
  void applyProxy(CurlObject* conn);

  uint64_t maximum = 0;
  uint64_t occupiedCount = 0;
  int32_t occupiedTimeout = 0;
  HttpProxy proxy;
  std::map<CurlObject*, CloudMFA::CloudConnInfo> table;
  // Lent connections taken out of the table by a reap, by lending generation;
  // freed when handed back.
  std::map<CurlObject*, uint64_t> expiredLent;
  uint64_t nextGeneration = 1;
};

// The base of every REST client of the cloud platform: the service URL, the
// connection it borrowed from a pool, the CA bundle and the last result.
// Derived classes evaluate each reply (processResult).
//
// TLS: peer and host verification are on with the configured CA bundle (or
// the first non-empty one of the known locations). Switching verification
// off (idlinkd.cloud.skip.cert.verification) is refused in FIPS mode; where
// it is allowed every request logs a WARN.
class CloudBase {
 public:
  // The known locations of a system CA bundle, in the order they are tried.
  static const std::vector<std::string>& CertStoreLocations();

  // `pool` null: the process's pool.
  explicit CloudBase(const std::string& serviceUrl, CloudConnPool* pool = nullptr);
  CloudBase(const CloudBase&) = delete;
  CloudBase& operator=(const CloudBase&) = delete;
  virtual bool processResult() = 0;
  // Does not hand the connection back (the derived classes do).
  virtual ~CloudBase();

  // Borrows and prepares a connection; nothing when one is held already.
  // CloudConnException of the pool passes.
  void getCurl(const std::string& userName, const std::string& programName);
  void releaseCurl();
  CurlObject* getConnection() const { return connection.get(); }

  // The request through the held connection; the reply becomes the last
  // result and processResult() the answer. CurlException passes and leaves
  // the last result as it was; without a connection CloudException -1.
  bool get(const std::string& url);
  bool get(const std::string& url, const std::map<std::string, std::string>& query);
  bool post(const std::string& url, const std::string& body);
  bool post(const std::string& url, const std::map<std::string, std::string>& query,
            const std::string& body);
  HttpResult getResult() const { return lastResult; }

  // The pool's proxy, for every connection lent from now on.
  void setProxy(const HttpProxy& proxy);

  void setVerbose();
  void setDebug();
  std::string getOutput() const;
  std::string getInput() const;
  std::vector<std::string> getDebug() const;

  const std::string& getServiceUrl() const { return serviceUrl; }
  const std::string& getCABundle() const { return caBundle; }
  // The first of CertStoreLocations() that exists and is not empty, or "".
  static std::string getCertStore();

 protected:
  CurlObject& held();

  CloudConnPool* pool;
  CurlLease connection;
  std::string serviceUrl;
  // The platform instance serving the tenant ("PodFqdn"), once named.
  std::string restHost;
  std::string caBundle;
  HttpResult lastResult;
};

}  // namespace torvic

#endif
