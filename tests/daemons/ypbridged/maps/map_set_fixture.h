// Directory maps whose loads are counted and can be made to fail, and map
// sets that make them without a directory, for the map set tests.
#ifndef OSTREL_TESTS_DAEMONS_YPBRIDGED_MAPS_MAP_SET_FIXTURE_H
#define OSTREL_TESTS_DAEMONS_YPBRIDGED_MAPS_MAP_SET_FIXTURE_H

#include <list>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "daemons/ypbridged/maps/GlobalMapSet.h"
#include "daemons/ypbridged/maps/MapSet.h"
#include "daemons/ypbridged/maps/MapSetManager.h"
#include "daemons/ypbridged/store/DerivedMap.h"
#include "daemons/ypbridged/store/NisException.h"
#include "tests/daemons/ypbridged/store/store_fixture.h"

namespace nistest {

// What a fake map did and what it is to do, shared by every map of a test.
struct MapScript {
  std::vector<std::string> calls;        // "name:initialize", "name:update", ...
  std::map<std::string, std::string> failFs;  // name -> the call that throws FileSystemError
  std::map<std::string, std::vector<std::string>> derived;  // name -> derived names
  std::map<std::string, bool> notServed;  // name -> canServeToClients() false
  std::vector<std::string> removed;       // "owner:derivedMapRemoved name"
};

class FakeDirMap : public nis::ADNisMap {
 public:
  FakeDirMap(std::shared_ptr<nis::NisCache>& cache, MapScript* script)
      : ADNisMap(cache), script_(script) {}
  void initialize(Int64 usn) override { call("initialize", usn); }
  void update(Int64 usn) override { call("update", usn); }
  void rebuild(Int64 usn) override { call("rebuild", usn); }
  bool canServeToClients() const override { return !script_->notServed.count(getName()); }
  std::list<std::shared_ptr<nis::NisMap>> getDerivedMaps() override {
    std::list<std::shared_ptr<nis::NisMap>> out;
    auto self = std::static_pointer_cast<nis::ADNisMap>(shared_from_this());
    auto it = script_->derived.find(getName());
    if (it == script_->derived.end()) return out;
    for (const std::string& d : it->second) {
      // Only the forms that may be served, as the real maps offer them.
      if (!nis::MapSetManager::canServeToClients(d)) continue;
      out.push_back(std::make_shared<nis::DerivedMap>(d, self, 1));
    }
    return out;
  }
  void derivedMapRemoved(const std::string& name) override {
    script_->removed.push_back(getName() + ":" + name);
  }

 private:
  void call(const char* what, Int64 usn) {
    script_->calls.push_back(getName() + ":" + what + ":" + std::to_string(usn.toLongLong()));
    auto it = script_->failFs.find(getName());
    if (it != script_->failFs.end() && it->second == what) {
      NIS_THROW(nis::FileSystemError, "disk full", getName());
    }
  }
  MapScript* script_;
};

// Settings under which the global set wants neither passwd nor group, so
// that a manager's update asks no directory for users and groups.
inline constexpr char kNoIntrinsicMaps[] =
    "nisd.exclude.maps: passwd passwd.byname passwd.byuid group group.byname group.bygid\n";

// A map set of fake maps; new caches of a server's set get the hierarchy
// "h" (the global set's its own).
template <class Base>
class FakeSetOf : public Base {
 public:
  template <class... A>
  explicit FakeSetOf(MapScript* script, A... args) : Base(args...), script_(script) {}
  std::shared_ptr<nis::ADNisMap> makeADNisMap(std::shared_ptr<nis::NisCache> cache) override {
    return std::make_shared<FakeDirMap>(cache, script_);
  }
  std::shared_ptr<nis::ADNisMap> makeADNisMap(const std::string& name, const std::string& dn,
                                              const std::string& zoneDN) override {
    if constexpr (std::is_base_of<nis::GlobalMapSet, Base>::value) {
      return Base::makeADNisMap(name, dn, zoneDN);
    } else {
      return this->makeOnNewCache(name, dn, zoneDN, "h");
    }
  }

 private:
  MapScript* script_;
};
typedef FakeSetOf<nis::MapSet> FakeSet;

inline std::vector<std::string> Names(const std::shared_ptr<std::list<std::string>>& l) {
  return std::vector<std::string>(l->begin(), l->end());
}

}  // namespace nistest

#endif
