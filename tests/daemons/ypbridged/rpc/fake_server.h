// An in-memory NIS server for the RPC tests: maps of sorted keys, one
// domain, an iterator that can be made to fail after some records (a
// snapshot cut short), and the process-wide start and stop of the
// transport's threads around it.
#ifndef OSTREL_TESTS_DAEMONS_YPBRIDGED_RPC_FAKE_SERVER_H
#define OSTREL_TESTS_DAEMONS_YPBRIDGED_RPC_FAKE_SERVER_H

#include <unistd.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "daemons/ypbridged/rpc/NisServer.h"
#include "daemons/ypbridged/rpc/rpc_transport.h"
#include "daemons/ypbridged/rpc/serving_state.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/nis_globals.h"

namespace ypfake {

typedef std::map<std::string, std::string> Map;

class Iterator : public nis::MapIterator {
 public:
  Iterator(std::string name, const Map& m, int failAfter)
      : name_(std::move(name)), map_(m), at_(map_.begin()), failAfter_(failAfter) {}
  // REQUIRES: the map outlives the iterator (the server's maps are fixed
  // while it serves).
  MapIterator& operator++() override {
    if (at_ != map_.end()) ++at_;
    if (failAfter_ >= 0 && ++stepped_ >= failAfter_)
      NIS_THROW(nis::BadSnapshotFileError, "snapshot cut short");
    return *this;
  }
  nis::MapEntry operator*() override {
    return at_ == map_.end() ? nis::MapEntry::NOT_FOUND : nis::MapEntry(at_->first, at_->second);
  }
  std::string getMapName() const override { return name_; }

 private:
  std::string name_;
  const Map& map_;
  Map::const_iterator at_;
  int failAfter_;
  int stepped_ = 0;
};

class Server : public nis::NisServer {
 public:
  explicit Server(std::string domain) : domain_(std::move(domain)) {}
  std::map<std::string, Map> maps;
  // Maps whose ALL stream fails after this many records.
  std::map<std::string, int> failAfter;

  bool isDomainSupported(const char* d) const override {
    nis::InsureNotZero(d, "domain argument is zero");
    return domain_ == d;
  }
  std::string match(const char* d, const char* m, const std::string& key) const override {
    const Map& map = find(d, m);
    auto it = map.find(key);
    if (it == map.end()) NIS_THROW(nis::UnknownKeyError, key);
    return it->second;
  }
  nis::MapEntry getFirst(const char* d, const char* m) const override {
    const Map& map = find(d, m);
    return map.empty() ? nis::MapEntry::NOT_FOUND
                       : nis::MapEntry(map.begin()->first, map.begin()->second);
  }
  nis::MapEntry getNext(const char* d, const char* m, const std::string& key) const override {
    const Map& map = find(d, m);
    auto it = map.upper_bound(key);
    return it == map.end() ? nis::MapEntry::NOT_FOUND : nis::MapEntry(it->first, it->second);
  }
  std::shared_ptr<nis::MapIterator> getAll(const char* d, const char* m) const override {
    const Map& map = find(d, m);
    auto f = failAfter.find(m);
    return std::make_shared<Iterator>(m, map, f == failAfter.end() ? -1 : f->second);
  }
  std::string getMaster(const char* d, const char* m) const override {
    find(d, m);
    char host[257] = {0};
    gethostname(host, 256);
    return host;
  }
  uint32_t getOrder(const char* d, const char* m) const override {
    find(d, m);
    return 1234;
  }
  std::shared_ptr<std::list<std::string>> getMapList(const char* d) const override {
    check(d);
    auto l = std::make_shared<std::list<std::string>>();
    for (const auto& m : maps) l->push_back(m.first);
    return l;
  }

 private:
  void check(const char* d) const {
    nis::InsureNotZero(d, "domain argument is zero");
    if (domain_ != d) NIS_THROW(nis::WrongDomainError, d);
  }
  const Map& find(const char* d, const char* m) const {
    check(d);
    nis::InsureNotZero(m, "map argument is zero");
    auto it = maps.find(m);
    if (it == maps.end()) NIS_THROW(nis::UnknownMapError, m);
    return it->second;
  }
  std::string domain_;
};

// The transport serving `server` on this host (rpcbind running) with
// `threads` RPC threads, from settings `conf` (lines of a settings file).
class Serving {
 public:
  Serving(nis::NisServer* server, int threads, const std::string& conf = "") {
    const char* path = "/run/ypbridged-test.conf";
    std::ofstream(path) << conf;
    nis::SetConfig(std::make_shared<torvic::Properties>(path));
    nis::setNisServer(server);
    nis::gInitialized = true;
    nis::PrepareSocket();
    for (int i = 0; i < threads; ++i) threads_.emplace_back([] { RpcClient_main(nullptr); });
  }
  ~Serving() {
    nis::UnregisterRPC();
    nis::StopServing();
    for (auto& t : threads_) t.join();
    nis::CloseEndpoints();
    nis::setNisServer(nullptr);
  }

 private:
  std::vector<std::thread> threads_;
};

}  // namespace ypfake

#endif
