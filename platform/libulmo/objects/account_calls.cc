#include "platform/libulmo/objects/account_calls.h"

#include <errno.h>

namespace {

// The getXXX_r convention: a zero result without an entry, or one of the
// "not found" codes some libraries return, is no account.
int Result(int rc, const void* found) {
  if (rc == 0) return found != nullptr ? 0 : ENOENT;
  if (rc == ENOENT || rc == ESRCH || rc == EBADF || rc == EPERM) return ENOENT;
  return rc;
}

}  // namespace

int CallGetpwnam_r(const char* name, struct passwd* entry, char* buffer, size_t length) {
  if (name == nullptr) return ENOENT;
  struct passwd* found = nullptr;
  int rc = getpwnam_r(name, entry, buffer, length, &found);
  return Result(rc, found);
}

int CallGetpwuid_r(uid_t uid, struct passwd* entry, char* buffer, size_t length) {
  struct passwd* found = nullptr;
  int rc = getpwuid_r(uid, entry, buffer, length, &found);
  return Result(rc, found);
}

int CallGetgrnam_r(const char* name, struct group* entry, char* buffer, size_t length) {
  if (name == nullptr) return ENOENT;
  struct group* found = nullptr;
  int rc = getgrnam_r(name, entry, buffer, length, &found);
  return Result(rc, found);
}

int CallGetgrgid_r(gid_t gid, struct group* entry, char* buffer, size_t length) {
  struct group* found = nullptr;
  int rc = getgrgid_r(gid, entry, buffer, length, &found);
  return Result(rc, found);
}
