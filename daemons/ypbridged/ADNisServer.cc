#include "ADNisServer.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <list>
#include <stdexcept>

#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/maps/GlobalMapSet.h"
#include "daemons/ypbridged/maps/MapSet.h"
#include "daemons/ypbridged/store/CacheSnapshot.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/niscache.h"
#include "daemons/ypbridged/store/nis_globals.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/torvic_exception.h"
#include "platform/libulmo/dns/ip_addresses.h"
#include "zolt/file_util.h"

namespace nis {

namespace {
const char* const SRC = "ADNisServer";
std::string Esc(const std::string& s) { return torvic::EscapeSpecialChars(s); }
}  // namespace

ADNisServer::ADNisServer(const std::string& domain, bool flush)
    : m_domain(domain), m_manager(domain) {
  initSecureNets();
  initMapSets(flush);
}

ADNisServer::~ADNisServer() noexcept(false) { torvic::DBStoreInterface::closeAll(); }

void ADNisServer::insureDomainCorrect(const char* domain) const {
  if (m_domain != domain) NIS_THROW(WrongDomainError, domain);
}

bool ADNisServer::isDomainSupported(const char* domain) const {
  InsureNotZero(domain, "domain argument is zero");
  return m_domain == domain;
}

std::string ADNisServer::match(const char* domain, const char* map, const std::string& key) const {
  InsureNotZero(domain, "domain argument is zero");
  InsureNotZero(map, "map argument is zero");
  insureDomainCorrect(domain);
  return m_manager.match(map, key);
}

MapEntry ADNisServer::getFirst(const char* domain, const char* map) const {
  InsureNotZero(domain, "domain argument is zero");
  InsureNotZero(map, "map argument is zero");
  insureDomainCorrect(domain);
  return m_manager.getFirst(map);
}

MapEntry ADNisServer::getNext(const char* domain, const char* map, const std::string& key) const {
  InsureNotZero(domain, "domain argument is zero");
  InsureNotZero(map, "map argument is zero");
  insureDomainCorrect(domain);
  return m_manager.getNext(map, key);
}

std::shared_ptr<MapIterator> ADNisServer::getAll(const char* domain, const char* map) const {
  InsureNotZero(domain, "domain argument is zero");
  InsureNotZero(map, "map argument is zero");
  insureDomainCorrect(domain);
  return m_manager.getAll(map);
}

std::string ADNisServer::getMaster(const char* domain, const char* map) const {
  InsureNotZero(domain, "domain argument is zero");
  InsureNotZero(map, "map argument is zero");
  insureDomainCorrect(domain);
  if (!m_manager.doesMapExist(map)) NIS_THROW(UnknownMapError, map);
  char host[257] = {0};
  if (gethostname(host, 256) != 0) return std::string();
  return host;
}

uint32_t ADNisServer::getOrder(const char* domain, const char* map) const {
  InsureNotZero(domain, "domain argument is zero");
  InsureNotZero(map, "map argument is zero");
  insureDomainCorrect(domain);
  return m_manager.getOrder(map);
}

std::shared_ptr<std::list<std::string>> ADNisServer::getMapList(const char* domain) const {
  InsureNotZero(domain, "domain argument is zero");
  insureDomainCorrect(domain);
  return m_manager.getMapList();
}

std::shared_ptr<std::list<std::string>> ADNisServer::servedMapList() const {
  return m_manager.getMapList();
}

void ADNisServer::reconfigure() {
  initSecureNets();
  m_manager.reconfigure();
}

bool ADNisServer::update(bool rebuild, bool refresh) {
  if (ADInterface* ad = getADInterface()) ad->updateZoneHierarchy();
  return m_manager.update(rebuild, refresh);
}

int64_t ADNisServer::getLastUpdateTime() const { return m_manager.getLastUpdateTime(); }
int64_t ADNisServer::getNextUpdateTime() const { return m_manager.getNextUpdateTime(); }

void ADNisServer::initSecureNets() {
  auto nets = std::make_shared<std::vector<Subnet>>();
  try {
    nets->push_back(Subnet(Subnet::MakeAddr("127.0.0.0"), Subnet::MakeAddr("255.0.0.0")));
    std::list<torvic::InterfaceDescription> interfaces;
    torvic::GetIpAddresses(interfaces, 1, false);
    for (const auto& i : interfaces)
      nets->push_back(Subnet(ntohl(i.address), Subnet::MakeAddr("255.255.255.255")));
  } catch (const std::invalid_argument& e) {
    NIS_LOG(ERROR, SRC, "initSecureNets bad subnet format returned from GetIpAddresses: %s",
            e.what());
  }
  std::shared_ptr<torvic::Properties> config = GetConfig();
  if (config) {
    if (LogEnabled(torvic::Logger::DEBUG))
      NIS_LOG(DEBUG, SRC, "initSecureNets: %s=%s", PROP_TRUSTED_NETS,
              Esc(config->getProperty(PROP_TRUSTED_NETS, "")).c_str());
    std::shared_ptr<const std::list<std::string>> items = config->getValueList(PROP_TRUSTED_NETS, "");
    if (items) {
      for (const std::string& item : *items) {
        try {
          nets->push_back(Subnet(item));
        } catch (const std::invalid_argument& e) {
          NIS_LOG(WARN, SRC, "invalid securenet format %s: %s", Esc(item).c_str(),
                  Esc(e.what()).c_str());
        }
      }
    }
  }
  if (LogEnabled(torvic::Logger::DEBUG))
    for (const Subnet& s : *nets) NIS_LOG(DEBUG, SRC, "Allowed subnet %s", s.toString().c_str());
  torvic::Lock l(m_secureNetsLock);
  m_secureNets = nets;
}

bool ADNisServer::allowedSubnet(unsigned int address) const {
  std::shared_ptr<const std::vector<Subnet>> nets;
  {
    torvic::Lock l(m_secureNetsLock);
    nets = m_secureNets;
  }
  if (!nets) return false;
  for (const Subnet& s : *nets)
    if (s.isMember(address)) return true;
  return false;
}

void ADNisServer::initMapSets(bool flush) {
  m_allCachesLoaded = true;
  std::vector<std::string> names;
  {
    ::Directory dir(".");
    while (struct dirent* d = dir.readdir()) names.push_back(d->d_name);
  }
  std::list<std::shared_ptr<NisCache>> caches;
  std::list<std::shared_ptr<CacheSnapshot>> snapshots;
  for (const std::string& name : names) {
    if (name == "." || name == "..") continue;
    struct stat st;
    if (stat(name.c_str(), &st) != 0) {
      NIS_LOG(WARN, SRC, "Cannot stat '%s'. Ignoring.", Esc(name).c_str());
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      NIS_LOG(WARN, SRC, "Unexpected directory '%s'. Ignoring.", Esc(name).c_str());
      continue;
    }
    if (!S_ISREG(st.st_mode)) {
      NIS_LOG(WARN, SRC, "Deleting unexpected non-file entry '%s'.", Esc(name).c_str());
      unlink(name.c_str());
      continue;
    }
    if (NisCache::IsCacheFile(name)) {
      try {
        caches.push_back(std::make_shared<NisCache>(name));
      } catch (DatabaseError& e) {
        NIS_LOG(INFO, SRC, "While opening cache file '%s': %s. Deleting file.", Esc(name).c_str(),
                e.what());
        unlink(name.c_str());
        m_allCachesLoaded = false;
      } catch (...) {
        NIS_LOG(INFO, SRC, "While opening cache file '%s': unknown exception. Deleting file.",
                Esc(name).c_str());
        unlink(name.c_str());
        m_allCachesLoaded = false;
      }
    } else if (CacheSnapshot::IsCacheSnapshotFile(name)) {
      try {
        snapshots.push_back(std::make_shared<CacheSnapshot>(name));
      } catch (TORVICException& e) {
        NIS_LOG(INFO, SRC, "While opening snapshot file '%s': %s. Deleting file.",
                Esc(name).c_str(), e.what());
        unlink(name.c_str());
        m_allCachesLoaded = false;
      } catch (FileSystemError& e) {
        NIS_LOG(INFO, SRC, "While opening snapshot file '%s': %s. Deleting file.",
                Esc(name).c_str(), e.what());
        unlink(name.c_str());
        m_allCachesLoaded = false;
      } catch (...) {
        NIS_LOG(INFO, SRC, "While opening snapshot file '%s': unknown exception. Deleting file.",
                Esc(name).c_str());
        unlink(name.c_str());
        m_allCachesLoaded = false;
      }
    } else {
      NIS_LOG(INFO, SRC, "Deleting unknown file '%s'.", Esc(name).c_str());
      unlink(name.c_str());
    }
  }

  // Caches of another zone hierarchy than the directory's (or the first
  // cache's) make every cache stale.
  std::string expected;
  ADInterface* ad = getADInterface();
  if (ad != nullptr && ad->hierarchyRead()) expected = ad->getZoneHierarchy();
  for (const auto& c : caches) {
    if (c->getZoneHierarchy() == GlobalMapSet::GLOBAL_NAME) continue;
    if (expected.empty()) expected = c->getZoneHierarchy();
    if (c->getZoneHierarchy() != expected) {
      m_allCachesLoaded = false;
      for (const auto& all : caches) all->deleteOnClose();
      caches.clear();
      break;
    }
  }

  for (const auto& c : caches) {
    const char* why = nullptr;
    if (flush)
      why = "";
    else if (c->getDomain() != m_domain)
      why = ": wrong domain";
    else if (c->getHighUSN() == Int64(0))
      why = ": initialization incomplete";
    else if (!m_manager.mustCacheThisMap(c->getMapName()))
      why = ": map not permitted by configuration";
    if (why != nullptr) {
      NIS_LOG(DEBUG, SRC, "Discarding cache %s%s", Esc(c->getFilename()).c_str(), why);
      c->deleteOnClose();
      m_allCachesLoaded = false;
      continue;
    }
    std::shared_ptr<MapSet> set = m_manager.getMapSet(c->getServer());
    set->install(set->makeADNisMap(c));
  }
  caches.clear();
  m_manager.sortMapSets();

  for (auto& s : snapshots) {
    if (flush) {
      NIS_LOG(DEBUG, SRC, "Discarding snapshot %s", Esc(s->getFilename()).c_str());
      m_allCachesLoaded = false;
      s.reset();
      continue;
    }
    try {
      m_manager.attachSnapshot(s);
    } catch (TORVICException& e) {
      NIS_LOG(DEBUG, SRC, "Attach snapshot %s failed: %s", Esc(s->getFilename()).c_str(), e.what());
      m_allCachesLoaded = false;
    } catch (...) {
      NIS_LOG(DEBUG, SRC, "Attach snapshot %s failed: unknow exception",
              Esc(s->getFilename()).c_str());
      m_allCachesLoaded = false;
    }
  }
}

}  // namespace nis
