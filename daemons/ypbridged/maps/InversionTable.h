// The netgroup inversions: from a host (or user) and domain to the netgroups
// whose triples name them, from a netgroup to the netgroups that list it
// (its parents), and the maps "netgroup.byhost" and "netgroup.byuser" that
// answer a key with the netgroups found and all their ancestors.
//
// The tables change only under the netgroup map's write lock; the lookups
// hold its read lock, so several may walk the parents at once (a walk never
// changes a table).
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_INVERSIONTABLE_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_INVERSIONTABLE_H

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "daemons/ypbridged/store/NisMap.h"

namespace nis {

// The standard ordered set with the query hasKey.
template <class T>
class set : public std::set<T> {
 public:
  using std::set<T>::set;
  bool hasKey(T key) const { return this->find(key) != this->end(); }
};

// "name.domain", each part "*" when empty.
std::string MakeKey(const std::string& name, const std::string& domain);

class NetgroupByInversionTable : public std::unordered_map<std::string, set<std::string>> {
 public:
  NetgroupByInversionTable() : std::unordered_map<std::string, set<std::string>>(11) {}
  // Members with a name or domain "-" are skipped.
  void put(const std::string& netgroup, const std::string& name, const std::string& domain);
  void remove(const std::string& netgroup, const std::string& name, const std::string& domain);
};

class GroupInversionTable : public std::unordered_map<std::string, set<std::string>> {
 public:
  GroupInversionTable() : std::unordered_map<std::string, set<std::string>>(11) {}
  void put(const std::string& parent, const std::string& member);
  void remove(const std::string& parent, const std::string& member);
  // Adds to `result` the netgroups and every netgroup that contains one of
  // them, directly or through a chain; cycles end. A work list, not
  // recursion, so a chain of any depth fits the stack.
  void expand(const set<std::string>& netgroups, set<std::string>& result) const;
};

class NetgroupBy : public NisMap {
 public:
  static constexpr size_t MAX_VALUE = 1024;

  NetgroupBy(const char* name, NetgroupByInversionTable& table, GroupInversionTable& groups,
             std::shared_ptr<NisMap> source, const std::string& domain,
             const std::string& server);
  ~NetgroupBy() override;

  std::string getName() const override { return name_; }
  // The source's lock; UnknownMapError once the source is gone.
  ReaderWriterLock& getReaderWriterLock() const override;
  std::string match(const std::string& key) const override;
  MapEntry getFirst() const override;
  MapEntry getNext(const std::string& key) const override;
  uint32_t getOrder() const override;
  std::string getDomain() const override { return domain_; }
  std::string getServer() const override { return server_; }

  // The netgroups and their ancestors, ascending, joined by "," up to 1,024
  // characters (names that no longer fit are dropped).
  std::string expandGroups(const set<std::string>& netgroups) const;

 private:
  std::shared_ptr<NisMap> source() const;

  std::string name_, domain_, server_;
  NetgroupByInversionTable& table_;
  GroupInversionTable& groups_;
  std::weak_ptr<NisMap> source_;
};

}  // namespace nis

#endif
