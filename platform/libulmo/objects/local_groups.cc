// Members of the host's own groups merged into directory groups of the same
// name.
#include <grp.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace torvic {
namespace {

constexpr const char* kGroupFile = torvic::GROUP_FILE;

// The members of the group file's entry named `name`; false without one.
bool LocalMembers(const std::string& name, std::vector<std::string>* members) {
  FILE* f = fopen(kGroupFile, "re");
  if (f == nullptr) return false;
  struct group gr, *res = nullptr;
  std::vector<char> buf(16384);
  bool found = false;
  for (;;) {
    int rc = fgetgrent_r(f, &gr, buf.data(), buf.size(), &res);
    if (rc == ERANGE && buf.size() < (1u << 24)) {
      // A line too long for the buffer is read again into a larger one.
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || res == nullptr) break;
    if (name == res->gr_name) {
      for (char** m = res->gr_mem; m != nullptr && *m != nullptr; ++m) members->push_back(*m);
      found = true;
      break;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

int AddLocalGroupMembers(ADObject& group) {
  if (group.isNull()) return 0;
  std::string name = group.getString(TORVIC_GROUPNAME, std::string());
  std::vector<std::string> members;
  if (name.empty() || !LocalMembers(name, &members)) return 0;
  ADAttribute& list = group[TORVIC_GROUP_MEMBERS];
  int added = 0;
  for (const std::string& m : members) {
    if (m.empty() || list.contains(m)) continue;
    list.addVal(m);
    ++added;
  }
  return added;
}

}  // namespace torvic
