#include "quil_table.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <fstream>

namespace quil {

const char* const TABLE_ENV = "QUIL_TABLE_FILE";
const char* const TABLE_DEFAULT = "/etc/ostrel/quil.table";

const std::string* Object::first(const std::string& attr) const {
  auto it = attributes.find(attr);
  if (it == attributes.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

bool SameCategory(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& c) {
    return strcasecmp(c.c_str(), "User") == 0 ? std::string("person") : c;
  };
  return strcasecmp(norm(a).c_str(), norm(b).c_str()) == 0;
}

namespace {

class TableBackend : public Backend {
 public:
  explicit TableBackend(std::string path) : path_(std::move(path)) {}

  int load(std::vector<Object>& out) override {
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
      out.push_back(std::move(o));
    }
    return QHN_OK;
  }

 private:
  std::string path_;
};

}  // namespace

std::unique_ptr<Backend> MakeTableBackend() {
  const char* env = getenv(TABLE_ENV);
  return std::unique_ptr<Backend>(new TableBackend(env && *env ? env : TABLE_DEFAULT));
}

}  // namespace quil
