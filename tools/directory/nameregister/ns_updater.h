// The update tool's client of one DNS server: dynamic updates (RFC 2136) of
// address and pointer records and deletions, signed with GSS-TSIG after a
// TKEY negotiation (RFC 2930, RFC 3645) when the server refuses unsigned
// ones; zone discovery (SOA) and plain lookups.
#ifndef OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NS_UPDATER_H
#define OSTREL_TOOLS_DIRECTORY_NAMEREGISTER_NS_UPDATER_H

#include <list>
#include <memory>
#include <string>

#include "platform/libulmo/dns/gss_kerberos.h"
#include "platform/libulmo/dns/ns_looker.h"
#include "tools/directory/nameregister/dns_records.h"

namespace torvic {

class NSUpdater : public NSLooker {
 public:
  // TKEY rounds of one negotiation before it is given up.
  static constexpr int kMaxTKeyRounds = 10;

  NSUpdater(const std::string& server, unsigned int timeout, int tries, bool tcp);
  ~NSUpdater() override;

  void init(const std::string& serverName, bool authenticated);
  bool hasGssSupport() const { return gssContext_ != nullptr; }
  std::string getServerName() const { return serverName_; }
  const std::string& getKeyName() const { return keyName_; }

  // Throws NameRegisterException code 3 when the server's name or realm
  // cannot be found; the GSS set-up's own failures pass through.
  void addGssSupport(const std::string& ccName, void* locator, const std::string& hostName,
                     const std::string& realm);
  // Also used by tests to give a client a prepared context.
  void setGssContext(const std::shared_ptr<GSSKerberos>& gss) { gssContext_ = gss; }
  bool authenticate();
  DnsRecordsPtr tKeyExchange(const std::string& keyName, const NetBuf& token);
  DnsRecordsPtr transaction(DnsRecords& request);
  DnsRecordsPtr secureTransaction(DnsRecords& request);

  // Response codes; -1 when no answer came.
  int sendHostUpdate(const std::string& zone, const std::string& host, const std::list<std::string>& addrs,
                     uint32_t ttl, bool secure);
  int sendPtrUpdate(const std::string& zone, const std::string& owner, const std::string& target, uint32_t ttl);
  int sendDelete(const std::string& zone, const std::string& owner, DnsType type, const NetBuf* data);
  // 0 or 3 with the zone and its primary servers' records; another code,
  // or 5 when the answer or its parts are missing.
  int getZoneInfo(const std::string& name, std::string& zone, std::list<DnsRecordPtr>& servers,
                  std::shared_ptr<NetBuf>* buffer = nullptr);
  DnsMessagePtr lookupHostRecords(const std::string& host);
  DnsMessagePtr lookupPtrRecords(const std::string& addr);
  static std::string swapIPAddr(const std::string& addr);

 private:
  bool authenticated_ = false;
  std::shared_ptr<GSSKerberos> gssContext_;
  std::string keyName_;
  std::string serverName_;
};

typedef std::shared_ptr<NSUpdater> NSUpdaterPtr;

}  // namespace torvic

#endif
