#include "platform/libulmo/objects/legacy_passwd.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

constexpr size_t kFields = 7;
enum { kName, kPassword, kUid, kGid, kGecos, kHome, kShell };

struct Entry {
  std::vector<std::string> fields;
  unsigned int uid = 0, gid = 0;
};

// One line of the file as an entry; false for a line that is skipped.
bool ParseLine(const std::string& line, Entry* e) {
  if (line.empty() || line[0] == '#' || line[0] == '+' || line[0] == '-') return false;
  e->fields.clear();
  size_t start = 0;
  for (;;) {
    size_t colon = line.find(':', start);
    e->fields.push_back(line.substr(start, colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return e->fields.size() == kFields && !e->fields[kName].empty() &&
         ParseUnixId(e->fields[kUid], &e->uid) && ParseUnixId(e->fields[kGid], &e->gid);
}

// Runs `match` on each usable entry until it returns true; 0 then, else
// ENOENT or the file's errno.
int Scan(const std::function<bool(const Entry&)>& match) {
  FILE* f = fopen(PASSWD_FILE, "re");
  if (f == nullptr) return errno != 0 ? errno : ENOENT;
  char* line = nullptr;
  size_t cap = 0;
  ssize_t n;
  int rc = ENOENT;
  Entry e;
  while ((n = getline(&line, &cap, f)) >= 0) {
    std::string text(line, static_cast<size_t>(n));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (ParseLine(text, &e) && match(e)) {
      rc = 0;
      break;
    }
  }
  free(line);
  fclose(f);
  return rc;
}

// Copies `s` with its terminating zero to `*at` and moves past it.
// REQUIRES: the room was counted.
char* Put(const std::string& s, char** at) {
  char* start = *at;
  memcpy(start, s.c_str(), s.size() + 1);
  *at += s.size() + 1;
  return start;
}

}  // namespace

int FindLegacyPasswdByName(const char* name, struct passwd* pw, char* buf, size_t buflen) {
  if (name == nullptr || *name == '\0' || pw == nullptr || buf == nullptr) return ENOENT;
  Entry found;
  int rc = Scan([&](const Entry& e) {
    if (e.fields[kName] != name) return false;
    found = e;
    return true;
  });
  if (rc != 0) return rc;
  size_t need = 0;
  for (size_t i : {kName, kPassword, kGecos, kHome, kShell}) need += found.fields[i].size() + 1;
  if (need > buflen) return ERANGE;
  char* at = buf;
  pw->pw_name = Put(found.fields[kName], &at);
  pw->pw_passwd = Put(found.fields[kPassword], &at);
  pw->pw_gecos = Put(found.fields[kGecos], &at);
  pw->pw_dir = Put(found.fields[kHome], &at);
  pw->pw_shell = Put(found.fields[kShell], &at);
  pw->pw_uid = found.uid;
  pw->pw_gid = found.gid;
  return 0;
}

int FindLegacyUserNameByUID(uid_t uid, char* buf, size_t buflen) {
  if (buf == nullptr) return ENOENT;
  std::string name;
  int rc = Scan([&](const Entry& e) {
    if (e.uid != uid) return false;
    name = e.fields[kName];
    return true;
  });
  if (rc != 0) return rc;
  if (name.size() + 1 > buflen) return ERANGE;
  memcpy(buf, name.c_str(), name.size() + 1);
  return 0;
}

}  // namespace torvic
