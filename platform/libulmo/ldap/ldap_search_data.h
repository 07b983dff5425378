// The open LDAP searches of a client-API connection: the state that a
// search keeps between its "next" requests, kept in the connection's
// session data (SessionData::addLdapSearch) under an integer handle.
//
//   LdapPagedSearchList   a list the daemon holds (forests, domains, the
//                         root entry, a plain search's results)
//   LdapPagedSearchData2  a directory search served page by page, or a list
//                         given as such a search
//   SchemaLdapPagedSearchData  a whole object type, served by the
//                         connection's name-service enumeration
//   LdapPagedSearchData1  a directory search of the legacy protocol,
//                         served a page at a time
//
// A search remembers its attribute filter (the names the client asked for)
// and the cache flags of its look-ups, and when it was last used, so that
// searches a client forgot go stale.
#ifndef OSTREL_PLATFORM_LIBULMO_LDAP_SEARCH_DATA_H
#define OSTREL_PLATFORM_LIBULMO_LDAP_SEARCH_DATA_H

#include <stdint.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class LdapPagedSearchData {
 public:
  LdapPagedSearchData();
  virtual ~LdapPagedSearchData();
  LdapPagedSearchData(const LdapPagedSearchData&) = delete;
  LdapPagedSearchData& operator=(const LdapPagedSearchData&) = delete;

  // The next object, or a null object at the end (and after it).
  virtual ADObject nextObject() = 0;

  // The attribute names (null-terminated), or null when none were given.
  const char* const* getAttrFilter() const;
  // Copies the names of a null-terminated array (null: none).
  void setAttrFilter(const char* const* names);
  CacheOps& getCacheOps() { return ops_; }
  bool useCache() const { return ops_.read(); }

  // Marks the search used now (zolt::Now()); stale once unused for more
  // than `seconds`.
  void touch();
  bool isStale(long seconds) const;

 private:
  std::vector<std::string> names_;
  std::vector<const char*> pointers_;
  CacheOps ops_;
  time_t used_;
};

class LdapPagedSearchList : public LdapPagedSearchData {
 public:
  explicit LdapPagedSearchList(const ADObjectList& list);
  ADObject nextObject() override;
  size_t size() const { return objects_.size(); }

 private:
  std::vector<ADObject> objects_;
  size_t next_ = 0;
};

class LdapPagedSearchData2 : public LdapPagedSearchData {
 public:
  // The directory's answer to the search, all of it.
  typedef std::function<std::vector<ADObject>()> Search;

  // A list served as one last page.
  explicit LdapPagedSearchData2(const ADObjectList& list);
  // A directory search: `search` is asked once, its answer cut to
  // `maxCount` objects (0: no cut) and served in pages of `pageSize` (0: one
  // page). `ops` are the search's cache flags.
  LdapPagedSearchData2(unsigned pageSize, const Search& search, unsigned maxCount,
                       const CacheOps& ops);
  ADObject nextObject() override;

  // The number of objects in the current page; whether it is the last.
  uint32_t getCount() const;
  bool isLastPage() const;

 private:
  std::vector<ADObject> objects_;
  size_t pageSize_;
  size_t next_ = 0;  // the next object
  size_t page_ = 0;  // first object of the current page
};

// A zone search of a whole object type, served by the connection's
// name-service enumeration of that type (SessionData) instead of results of
// its own; at most `limit` objects (0: no limit).
class SchemaLdapPagedSearchData : public LdapPagedSearchData2 {
 public:
  SchemaLdapPagedSearchData(int objectType, unsigned limit);
  // Never used: the enumeration serves the objects.
  ADObject nextObject() override { return ADObject(); }
  bool doItemIteration() const { return true; }
  int getObjType() const { return type_; }
  // Counts one more object served; false once the limit is reached.
  bool take();

 private:
  int type_;
  unsigned limit_;
  unsigned served_ = 0;
};

// A search of the legacy protocol's paged requests: the directory's answer
// (as LdapPagedSearchData2 takes it) served a page at a time, with the
// attribute names the client asked for as its filter.
class LdapPagedSearchData1 : public LdapPagedSearchData2 {
 public:
  LdapPagedSearchData1(unsigned pageSize, const Search& search, unsigned maxCount,
                       const CacheOps& ops, const char* const* names);
  // The next `pageSize` objects (all that are left for 0); an empty list
  // once the search is exhausted. Marks the search used.
  ADObjectList nextPage();

 private:
  unsigned pageSize_;
};

}  // namespace torvic

#endif
