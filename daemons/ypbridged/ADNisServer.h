// The NIS server object of one domain: checks each request's arguments and
// domain, then asks its map set manager. At construction it scans the cache
// directory (the working directory) and installs the maps the previous run
// left, so the daemon answers at once while the first update runs.
#ifndef OSTREL_DAEMONS_YPBRIDGED_ADNISSERVER_H
#define OSTREL_DAEMONS_YPBRIDGED_ADNISSERVER_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/ypbridged/maps/DomainNisServer.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/rpc/NisServer.h"
#include "daemons/ypbridged/rpc/subnet.h"
#include "platform/libmirx/torvic_thread.h"

namespace nis {

inline constexpr char PROP_TRUSTED_NETS[] = "nisd.securenets";

class ADNisServer : public NisServer, public Reconfigurable {
 public:
  ADNisServer(const std::string& domain, bool flush);
  ~ADNisServer() noexcept(false) override;
  ADNisServer(const ADNisServer&) = delete;
  ADNisServer& operator=(const ADNisServer&) = delete;

  bool isDomainSupported(const char* domain) const override;
  std::string match(const char* domain, const char* map, const std::string& key) const override;
  MapEntry getFirst(const char* domain, const char* map) const override;
  MapEntry getNext(const char* domain, const char* map, const std::string& key) const override;
  std::shared_ptr<MapIterator> getAll(const char* domain, const char* map) const override;
  std::string getMaster(const char* domain, const char* map) const override;
  uint32_t getOrder(const char* domain, const char* map) const override;
  std::shared_ptr<std::list<std::string>> getMapList(const char* domain) const override;
  // Secure nets and map sets re-read their settings.
  void reconfigure() override;

  // Re-reads the zone hierarchy, then updates every map set.
  bool update(bool rebuild, bool refresh);
  int64_t getLastUpdateTime() const;
  int64_t getNextUpdateTime() const;
  bool allCacheFileLoaded() const { return m_allCachesLoaded; }
  std::string getDomain() const { return m_domain; }
  // The served domain's map list without the domain check.
  std::shared_ptr<std::list<std::string>> servedMapList() const;

  void initSecureNets();
  // `address` in host order.
  bool allowedSubnet(unsigned int address) const;

  MapSetManager& manager() { return m_manager; }

 private:
  void initMapSets(bool flush);
  void insureDomainCorrect(const char* domain) const;

  const std::string m_domain;
  mutable torvic::Mutex m_secureNetsLock;
  std::shared_ptr<const std::vector<Subnet>> m_secureNets;
  MapSetManager m_manager;
  bool m_allCachesLoaded = true;
};

}  // namespace nis

#endif
