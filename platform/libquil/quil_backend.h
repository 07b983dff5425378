// The directory answers behind the entry points of our client API library
// (quil.cc): one request per call. The library asks the directory-client
// daemon over its current-protocol socket (quil_daemon.cc); the tests build
// the same entry points over a table of their own. Each library defines
// MakeBackend().
//
// Objects carry the attribute names that the library's callers read
// ("_dn", "_SID", "_GUID", "_objectCategory", "_UnixName", "_Uid", "_Gid",
// "_GECOS", "_HomeDirectory", "_LoginShell", "vAZAccountName") beside the
// directory's own; names compare without case.
#ifndef OSTREL_PLATFORM_LIBQUIL_QUIL_BACKEND_H
#define OSTREL_PLATFORM_LIBQUIL_QUIL_BACKEND_H

#include <strings.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/libulmo/qhn_codes.h"

namespace quil {

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
  }
};

struct Object {
  std::string category;  // "Person", "Group", "Computer" or ""
  std::string name;
  std::map<std::string, std::vector<std::string>, NoCase> attributes;

  const std::string* first(const std::string& attr) const;
};

// Status codes of the library: the daemon's result codes (qhn_codes.h).
enum Code {
  QHN_OK = torvic::qhn::QHN_SUCCESS,
  QHN_IO = torvic::qhn::QHN_IO,
  QHN_NO_MORE = torvic::qhn::QHN_NO_MORE,
  QHN_NOMEM = torvic::qhn::QHN_NOMEM,
  QHN_INVALID = torvic::qhn::QHN_INVALID,
  QHN_NOT_FOUND = torvic::qhn::QHN_NOT_FOUND,
};

// An open search: its count, and its objects one by one.
class Search {
 public:
  virtual ~Search() = default;
  virtual unsigned long count() const = 0;
  // QHN_NO_MORE after the last object.
  virtual int next(Object& out) = 0;
};

// A search over objects already found.
class ListSearch : public Search {
 public:
  explicit ListSearch(std::vector<Object> objects) : objects_(std::move(objects)) {}
  unsigned long count() const override { return objects_.size(); }
  int next(Object& out) override;

 private:
  std::vector<Object> objects_;
  size_t next_ = 0;
};

struct SearchRequest {
  std::string target;  // "" the joined domain, "$" the global catalog, or a domain
  std::string filter;
  std::string base;
  std::vector<std::string> attributes;  // empty: all
  int scope = 2;
  unsigned long maxCount = 0;
  unsigned long pageSize = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Made ready for requests; the caller's two numbers are its version.
  virtual int open(int appMajor, int appMinor) = 0;
  // Option 1 of qhnSetOption: objects without a Unix name are not found.
  virtual void setUnixOnly(bool on) { unixOnly_ = on; }
  // category null: users.
  virtual int lookupByName(const char* category, const std::string& name, Object& out) = 0;
  // kind 2 groups by gid, otherwise users by uid.
  virtual int lookupByUnixId(int kind, int id, Object& out) = 0;
  virtual int lookupBySid(const std::string& sid, Object& out) = 0;
  virtual int fetch(const std::string& domain, const std::string& dn,
                    const std::vector<std::string>& attributes, Object& out) = 0;
  virtual int searchOpen(const SearchRequest& request, std::unique_ptr<Search>& out) = 0;
  // QHN_OK when the user is a member of one of the groups.
  virtual int validateUserGroup(const std::string& user, const std::vector<std::string>& groups) = 0;
  virtual int auditLevel(const std::string& user, int& level) = 0;
  // The daemon's map of two-way trusted domains to their id prefixes, in its
  // order; not QHN_OK while the daemon is still loading domains and trusts.
  virtual int domainRids(std::vector<std::pair<std::string, std::string>>& out) {
    (void)out;
    return QHN_INVALID;
  }

 protected:
  bool unixOnly_ = false;
};

// The backend of this library.
std::unique_ptr<Backend> MakeBackend();

// The DNS name of a DN's domain components ("" without any).
std::string DomainOfDn(const std::string& dn);

// The category name as callers give it: "Person" and "User" both mean users.
bool SameCategory(const std::string& a, const std::string& b);

}  // namespace quil

#endif
