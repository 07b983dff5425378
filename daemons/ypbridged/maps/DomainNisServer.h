// What serves the maps of one NIS domain (a map set, the map set manager),
// and what re-reads its settings on SIGHUP.
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_DOMAINNISSERVER_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_DOMAINNISSERVER_H

#include <stdint.h>

#include <list>
#include <map>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/MapEntry.h"

namespace nis {

// The standard ordered map with the query hasKey.
template <class K, class V>
class map : public std::map<K, V> {
 public:
  using std::map<K, V>::map;
  bool hasKey(K key) const { return this->find(key) != this->end(); }
};

class DomainNisServer {
 public:
  DomainNisServer() {}
  // noexcept(false): the implementations hold framework mutexes, whose
  // destructors may throw.
  virtual ~DomainNisServer() noexcept(false) {}

  virtual std::string match(const std::string& map, const std::string& key) const = 0;
  virtual MapEntry getFirst(const std::string& map) const = 0;
  virtual MapEntry getNext(const std::string& map, const std::string& key) const = 0;
  virtual std::shared_ptr<MapIterator> getAll(const std::string& map) const = 0;
  virtual bool doesMapExist(const std::string& map) const = 0;
  virtual uint32_t getOrder(const std::string& map) const = 0;
  virtual std::shared_ptr<std::list<std::string>> getMapList() const = 0;
};

class Reconfigurable {
 public:
  virtual ~Reconfigurable() noexcept(false) {}
  virtual void reconfigure() = 0;
};

}  // namespace nis

#endif
