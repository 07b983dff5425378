#include "platform/libulmo/user_name.h"

#include <errno.h>
#include <pwd.h>
#include <stdio.h>

#include <vector>

#include "platform/libulmo/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

// fgetpwent_r parses the file itself; no name-service module is involved.
bool LocalName(uid_t uid, std::string* name) {
  FILE* f = fopen(PASSWD_FILE, "re");
  if (f == nullptr) return false;
  std::vector<char> buf(4096);
  struct passwd pw;
  struct passwd* entry = nullptr;
  bool found = false;
  for (;;) {
    int rc = fgetpwent_r(f, &pw, buf.data(), buf.size(), &entry);
    if (rc == ERANGE && buf.size() < (1u << 20)) {
      // An over-long line: the library steps back; read it again, larger.
      buf.resize(buf.size() * 4);
      continue;
    }
    if (rc != 0 || entry == nullptr) break;
    if (entry->pw_uid == uid && entry->pw_name != nullptr) {
      *name = entry->pw_name;
      found = true;
      break;
    }
  }
  fclose(f);
  return found;
}

}  // namespace

std::string GetUserNameByUid(uid_t uid, const CacheOps& ops) {
  std::string name;
  if (LocalName(uid, &name)) return name;
  ADObject user = UserObjectHelper::GetObjectHelper()->findUserByUID(uid, ops);
  if (user.isNull() || user.isNegative()) return std::string();
  return user.getString(TORVIC_UNIXNAME, std::string());
}

}  // namespace torvic
