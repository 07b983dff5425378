// The rules by which the wrapper gets out of the way before any channel is
// opened (it drops out: it execs the real shell unaudited), the drop-out
// itself, and the tests on the wrapper's own command line.
#ifndef OSTREL_SHELLS_SESSWRAP_DROPOUT_H
#define OSTREL_SHELLS_SESSWRAP_DROPOUT_H

#include <string>

namespace swrap {

// Applies the rules in order; returns argc when none fires (a rule that
// fires does not return).
int DropoutChecks(int argc, char** argv, char** envp);
// The rules both builds share, from the forced audit to the run level; a
// rule that fires drops out (`setShell`: with the SHELL fix).
void SharedDropoutChecks(int argc, char** argv, char** envp, bool setShell);
// Closes the channels and the backend and execs the real shell; returns 1
// only when the exec failed.
int dropout(int argc, char** argv, char** envp);
bool IsSkipUser(const std::string& user);
bool IsSesswrapmod(const std::string& shell);
bool IsInteractiveShell(int argc, char** argv);
void initInteractiveShell();
bool IsSuShell(int argc, char** argv);
bool HasSu(int argc, char** argv);

}  // namespace swrap

#endif
