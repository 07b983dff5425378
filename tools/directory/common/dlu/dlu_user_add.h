// The update engine's user creation: a zone profile for a directory user,
// which it may first create (password set through Kerberos, account
// enabled).
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_ADD_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_ADD_H

#include <string>

#include "ulmo/torvic_shredder.h"

struct userAddOptions {
  void* credentials = nullptr;      // the caller's; not read here
  const char* adUser = nullptr;     // the directory account name
  const char* login = nullptr;      // the zone (Unix) name
  const char* uid = nullptr;        // absent: the zone's next uid
  const char* group = nullptr;      // primary gid (a number); absent: the zone's default
  const char* home = nullptr;       // absent: the zone's template
  const char* shell = nullptr;      // absent: the zone's default
  bool create = false;              // create the directory user
  const char* container = nullptr;  // of a new user: a DN or a canonical name
  bool allowDuplicate = false;      // skip the duplicate checks of uid and profile
  bool showPassword = false;        // show the generated password
  Shredder password;                // of a new user; generated when empty
};

namespace torvic {
namespace DLU {

// 0 done; 7 no uid to take; 25 no zone; 26 bad container; 35 no such
// directory user; 158 the login or the user is in the zone already; 159
// create of an existing user; 160 the uid is taken; 162 no primary group;
// 163 create without a container. Every check comes before the first
// write; the uid is taken from the counter last, once.
int doUserAdd(userAddOptions& opts);

// The zone's home template with its first "${user}" replaced by `login`.
std::string HomeFromTemplate(const std::string& templ, const std::string& login);

}  // namespace DLU
}  // namespace torvic

#endif
