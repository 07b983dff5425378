// What the YP procedures ask of the server: the eight request operations of
// one NIS domain. Domain and map come straight from the decoded call as
// C strings; failures are thrown as members of the NIS exception family.
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_NISSERVER_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_NISSERVER_H

#include <stdint.h>

#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/MapEntry.h"

namespace nis {

class NisServer {
 public:
  NisServer() {}
  virtual ~NisServer() noexcept(false) {}

  virtual bool isDomainSupported(const char* domain) const = 0;
  virtual std::string match(const char* domain, const char* map, const std::string& key) const = 0;
  virtual MapEntry getFirst(const char* domain, const char* map) const = 0;
  virtual MapEntry getNext(const char* domain, const char* map, const std::string& key) const = 0;
  virtual std::shared_ptr<MapIterator> getAll(const char* domain, const char* map) const = 0;
  virtual std::string getMaster(const char* domain, const char* map) const = 0;
  virtual uint32_t getOrder(const char* domain, const char* map) const = 0;
  virtual std::shared_ptr<std::list<std::string>> getMapList(const char* domain) const = 0;
};

// The server the procedures call (set by the daemon while it serves; tests
// set their own). Null outside a run.
NisServer* getNisServer();
void setNisServer(NisServer* server);

}  // namespace nis

#endif
