// The update engine's user creation: a zone profile for a directory user,
// which it may first create (password set through Kerberos, account
// enabled).
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_ADD_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_USER_ADD_H

#include <string>

#include "tools/directory/common/dlu/dlu_options.h"

namespace torvic {
namespace DLU {

// 0 done; 7 no uid to take; 25 no zone; 26 bad container; 35 no such
// directory user; 158 the login or the user is in the zone already; 159
// create of an existing user; 160 the uid is taken; 162 no primary group;
// 163 create without a container; 182 (183) a new account's UPN (SPN)
// that another object has. Every check comes before the first
// write; the uid is taken from the counter last, once.
int doUserAdd(userAddOptions& opts);

// The zone's home template with its first "${user}" replaced by `login`.
std::string HomeFromTemplate(const std::string& templ, const std::string& login);

}  // namespace DLU
}  // namespace torvic

#endif
