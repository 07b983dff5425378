// The real shell behind the name the wrapper runs under ("-ksh", a path of
// the shell list, a hooked shell whose real program carries the extension
// ".vnaudit"), and its launch with the argument vector a login shell
// expects.
#ifndef OSTREL_SHELLS_SESSWRAP_SHELL_RESOLVE_H
#define OSTREL_SHELLS_SESSWRAP_SHELL_RESOLVE_H

#include <string>

namespace swrap {

// The real program for `name`; "" when the user must not get a shell.
std::string DeriveShell(const std::string& name);
// The real program behind a hooked shell (at most 256 links followed).
std::string DeriveShellFromExt(const std::string& path);
std::string DeriveShellFromEnv(const std::string& name);
std::string DeriveShellFromBase(const std::string& name);
bool FileExist(const std::string& path);
bool getExecFullPath(const std::string& command, std::string& path);
bool getActualAuditedCommand(const std::string& command, char* buffer, size_t size);
// Execs `program`; returns errno only when that fails.
int ExecUserShell(const std::string& program, int count, char** args, char** envp);
int SwrapExecve(char** vector, char** envp);

}  // namespace swrap

#endif
