// The directory answers of our client API library, behind one interface so
// that the source can change (today a table file; later the directory-client
// daemon's socket) without touching the entry points.
//
// Table file: one object a line, fields separated by tabs:
//   <category> TAB <name> TAB <attribute>=<value> TAB ...
// category "Person" or "Group"; an attribute given twice has several values;
// blank lines and lines beginning with "#" are skipped. The attribute
// "auditLevel" holds a user's audit level (0 to 3 or its text).
#ifndef OSTREL_PLATFORM_LIBQUIL_QUIL_TABLE_H
#define OSTREL_PLATFORM_LIBQUIL_QUIL_TABLE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quil {

// Environment variable naming the table file, and the path used without it.
extern const char* const TABLE_ENV;       // "QUIL_TABLE_FILE"
extern const char* const TABLE_DEFAULT;   // "/etc/ostrel/quil.table"

struct Object {
  std::string category;
  std::string name;
  std::map<std::string, std::vector<std::string>> attributes;

  const std::string* first(const std::string& attr) const;
};

// Status codes of the library (0 success).
enum Code {
  QHN_OK = 0,
  QHN_IO = 5,
  QHN_NO_MORE = 7,
  QHN_NOMEM = 12,
  QHN_INVALID = 22,
  QHN_NOT_FOUND = 36,
};

// Where the answers come from: one request per call, so that a source that
// asks the directory-client daemon fits the same shape. Each returns a Code.
class Backend {
 public:
  virtual ~Backend() = default;
  // Made ready for requests (the table read, or the daemon reached).
  virtual int open() = 0;
  // category null: any.
  virtual int lookupByName(const char* category, const std::string& name, Object& out) = 0;
  // kind 2 groups by gid, otherwise users by uid.
  virtual int lookupByUnixId(int kind, int id, Object& out) = 0;
  virtual int lookupBySid(const std::string& sid, Object& out) = 0;
  virtual int fetch(const std::string& dn, const char* filter, Object& out) = 0;
  // filter "(attr=value)", "attr=value", "*" values, or null/empty for all.
  virtual int search(const char* filter, std::vector<Object>& out) = 0;
  // QHN_OK when the user is a member of one of the groups.
  virtual int validateUserGroup(const std::string& user, const std::vector<std::string>& groups) = 0;
  virtual int auditLevel(const std::string& user, int& level) = 0;
};

// Reads the table file named by TABLE_ENV, else TABLE_DEFAULT.
std::unique_ptr<Backend> MakeTableBackend();

// The category name as callers give it: "Person" and "User" both mean users.
bool SameCategory(const std::string& a, const std::string& b);

}  // namespace quil

#endif
