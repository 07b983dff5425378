// The two questions rolelogincheck answers for a remote-login server: may a
// user use a "pjssh-" service, and does he need multi-factor
// authentication. Both read the user's rules through the rules library.
#ifndef OSTREL_TOOLS_DIRECTORY_ROLELOGINCHECK_LOGIN_CHECK_H
#define OSTREL_TOOLS_DIRECTORY_ROLELOGINCHECK_LOGIN_CHECK_H

#include <string>
#include <vector>

#include "authz/brulo/brulo_interface.h"

namespace rolelogincheck {

// Set by -d and -V.
extern int gDiag;
extern int gVerbose;

// A result line: to "pj.rolelogincheck" at `level`, and with -d to `stream`
// (null: not printed) followed by a newline.
void Message(int level, FILE* stream, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// With -V: the text (cut at 2047 bytes), then an empty line.
void Verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The service-right rule over the user's effective rights: a service not
// beginning with "pjssh-" is denied; the first PAM right whose application
// pattern matches allows; with no match only a version-1 store without any
// "pjssh-" right allows.
bool CheckServiceRight(brulo::BruloInterface& rules, std::vector<brulo::RightPtr>& rights,
                       const std::string& service);
// The service check of `user`: allowed when authorization is disabled.
bool CheckVaz(const std::string& user, const std::string& service);
// Whether `user` needs multi-factor authentication by the merged system
// rights of his roles usable now; never when authorization is disabled.
bool CheckMfa(const std::string& user);
// The merged system rights of the roles that are not restricted now; 0 for
// none.
unsigned int MergedUsableSysRights(std::vector<brulo::RolePtr>& roles);

}  // namespace rolelogincheck

#endif
