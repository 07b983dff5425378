// A test-only build of the client API library's entry points, answered from
// a table file instead of the directory-client daemon, for the tests of the
// auditing programs that need directory answers without a daemon.
//
// Table file (named by QUIL_TABLE_FILE, else "/etc/ostrel/quil.table"): one
// object a line, fields separated by tabs:
//   <category> TAB <name> TAB <attribute>=<value> TAB ...
// category "Person" or "Group"; an attribute given twice has several values;
// blank lines and lines beginning with "#" are skipped. Search filters are
// one equality term or a conjunction of them. The attribute
// "auditLevel" holds a user's audit level (0 to 3 or its text); the
// attributes that "catalogOmits" names are left out of the objects of a
// global catalog search ("$"), as the catalog leaves out those outside its
// partial set.
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <fstream>

#include "platform/libquil/quil_backend.h"

namespace quil {

namespace {

const char kTableEnv[] = "QUIL_TABLE_FILE";
const char kTableDefault[] = "/etc/ostrel/quil.table";

bool Matches(const Object& o, const char* filter) {
  if (!filter || !*filter) return true;
  std::string f = filter;
  if (f.size() >= 2 && f.front() == '(' && f.back() == ')') f = f.substr(1, f.size() - 2);
  // A conjunction of equality terms without nested parentheses: "&(a=b)(c=d)".
  if (!f.empty() && f[0] == '&') {
    for (size_t open = f.find('('); open != std::string::npos; open = f.find('(', open + 1)) {
      size_t close = f.find(')', open);
      if (close == std::string::npos) return false;
      if (!Matches(o, f.substr(open, close - open + 1).c_str())) return false;
      open = close;
    }
    return true;
  }
  size_t eq = f.find('=');
  if (eq == std::string::npos) return false;
  std::string attr = f.substr(0, eq), value = f.substr(eq + 1);
  if (strcasecmp(attr.c_str(), "objectCategory") == 0 ||
      strcasecmp(attr.c_str(), "objectClass") == 0)
    return value == "*" || SameCategory(o.category, value);
  if ((strcasecmp(attr.c_str(), "cn") == 0 || strcasecmp(attr.c_str(), "name") == 0) &&
      (value == "*" || value == o.name))
    return true;
  auto it = o.attributes.find(attr);
  if (it == o.attributes.end()) return false;
  if (value == "*") return true;
  for (const std::string& v : it->second)
    if (v == value) return true;
  return false;
}

int ParseLevel(const std::string& text) {
  static const char* const names[] = {"audit_if_possible", "no_audit", "audit_required",
                                      "use_sysrights"};
  for (int i = 0; i < 4; ++i)
    if (strcasecmp(text.c_str(), names[i]) == 0) return i;
  char* end = nullptr;
  long v = strtol(text.c_str(), &end, 10);
  if (end != text.c_str() && *end == '\0' && v >= 0 && v <= 3) return static_cast<int>(v);
  return -1;
}

class TableBackend : public Backend {
 public:
  explicit TableBackend(std::string path) : path_(std::move(path)) {}

  int open(int, int) override {
    std::ifstream in(path_);
    if (!in) return QHN_IO;
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::vector<std::string> fields;
      size_t start = 0;
      for (;;) {
        size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos
                                                                     : tab - start));
        if (tab == std::string::npos) break;
        start = tab + 1;
      }
      if (fields.size() < 2 || fields[1].empty()) continue;
      Object o;
      o.category = fields[0];
      o.name = fields[1];
      for (size_t i = 2; i < fields.size(); ++i) {
        size_t eq = fields[i].find('=');
        if (eq == std::string::npos || eq == 0) continue;
        o.attributes[fields[i].substr(0, eq)].push_back(fields[i].substr(eq + 1));
      }
      if (!o.first("_UnixName")) o.attributes["_UnixName"].push_back(o.name);
      objects_.push_back(std::move(o));
    }
    return QHN_OK;
  }

  int lookupByName(const char* category, const std::string& name, Object& out) override {
    return First([&](const Object& o) {
      return (!category || SameCategory(o.category, category)) && o.name == name;
    }, out);
  }

  int lookupByUnixId(int kind, int id, Object& out) override {
    const char* attr = kind == 2 ? "_Gid" : "_Uid";
    const char* category = kind == 2 ? "Group" : "Person";
    std::string text = std::to_string(id);
    return First([&](const Object& o) {
      const std::string* v = o.first(attr);
      return v && *v == text && SameCategory(o.category, category);
    }, out);
  }

  int lookupBySid(const std::string& sid, Object& out) override {
    return First([&](const Object& o) {
      const std::string* v = o.first("objectSid");
      return v && *v == sid;
    }, out);
  }

  int fetch(const std::string&, const std::string& dn, const std::vector<std::string>&,
            Object& out) override {
    // By its DN, or by "<GUID=...>" when the object's "_GUID" is that text.
    return First([&](const Object& o) {
      const std::string* v = o.first("_dn");
      const std::string* g = o.first("_GUID");
      return (v && strcasecmp(v->c_str(), dn.c_str()) == 0) ||
             (g && strcasecmp(g->c_str(), dn.c_str()) == 0);
    }, out);
  }

  int searchOpen(const SearchRequest& request, std::unique_ptr<Search>& out) override {
    std::vector<Object> found;
    for (const Object& o : objects_)
      if (Matches(o, request.filter.c_str())) found.push_back(o);
    if (request.target == "$") {
      for (Object& o : found) {
        auto omits = o.attributes.find("catalogOmits");
        if (omits == o.attributes.end()) continue;
        for (const std::string& a : std::vector<std::string>(omits->second)) o.attributes.erase(a);
      }
    }
    out.reset(new ListSearch(std::move(found)));
    return QHN_OK;
  }

  int validateUserGroup(const std::string& user, const std::vector<std::string>& groups) override {
    for (const std::string& g : groups) {
      Object group;
      if (lookupByName("Group", g, group) != QHN_OK) continue;
      auto it = group.attributes.find("member");
      if (it == group.attributes.end()) continue;
      for (const std::string& m : it->second)
        if (m == user) return QHN_OK;
    }
    // As the library over the daemon answers: 34, not a member.
    return torvic::qhn::QHN_NOT_MEMBER;
  }

  int auditLevel(const std::string& user, int& level) override {
    Object o;
    int rc = lookupByName("Person", user, o);
    if (rc != QHN_OK) return rc;
    const std::string* v = o.first("auditLevel");
    if (!v) return QHN_NOT_FOUND;
    int l = ParseLevel(*v);
    if (l < 0) return QHN_INVALID;
    level = l;
    return QHN_OK;
  }

 private:
  template <typename Pred>
  int First(Pred pred, Object& out) {
    for (const Object& o : objects_)
      if (pred(o)) {
        out = o;
        return QHN_OK;
      }
    return QHN_NOT_FOUND;
  }

  std::string path_;
  std::vector<Object> objects_;
};

}  // namespace

std::unique_ptr<Backend> MakeBackend() {
  const char* env = getenv(kTableEnv);
  return std::unique_ptr<Backend>(new TableBackend(env && *env ? env : kTableDefault));
}

}  // namespace quil
