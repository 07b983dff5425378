// authverify: checks a local user's password and account through PAM.
//
// Run with no arguments. The user name comes in OSTREL_CHKPWD_USER and the
// password in OSTREL_CHKPWD_PASS; both are taken out of the environment (and
// their characters wiped) before PAM starts, so no module or child of a module
// sees them. Prints and logs nothing; the exit status is the answer:
// 0 accepted, 1 a variable missing or PAM not set up, 2 authentication
// refused, 5 account refused. Descriptors 5 to 999 are closed before anything
// else, so no PAM module inherits what the daemon had open.
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "pam_wrapper.h"
#include "ulmo/mlock_alloc.h"
#include "ulmo/torvic_shredder.h"

extern char** environ;

namespace {

const char kUserVar[] = "OSTREL_CHKPWD_USER";
const char kPassVar[] = "OSTREL_CHKPWD_PASS";

// Takes the value of `name` out of the environment. Returns false when it is
// not set (an empty value counts as set). Every entry of that name is removed
// and its characters zeroed, so the value is left only in `value`.
bool TakeEnv(const char* name, Shredder* value) {
  size_t n = strlen(name);
  std::vector<char*> entries;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e)
    if (strncmp(*e, name, n) == 0 && (*e)[n] == '=') entries.push_back(*e);
  if (entries.empty()) return false;
  const char* v = entries.front() + n + 1;
  value->assign(v, strlen(v));
  unsetenv(name);
  for (char* entry : entries) torvic::WipeBytes(entry, strlen(entry));
  return true;
}

// Descriptors the daemon may have left open; 0 to 4 stay.
void CloseInherited() {
  if (close_range(5, 999, 0) == 0) return;
  for (int fd = 5; fd <= 999; ++fd) close(fd);
}

}  // namespace

int main() {
  CloseInherited();
  try {
    Shredder user, password;
    bool haveUser = TakeEnv(kUserVar, &user);
    bool havePass = TakeEnv(kPassVar, &password);
    if (!haveUser || !havePass) return 1;
    return CheckPassword(user.c_str(), password.c_str());
  } catch (...) {
    return 1;
  }
}
