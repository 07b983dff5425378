// The installation and service checks: the package and the service, the
// host's packages, the package verification script, the libraries of the
// PAM and name-service modules, and the daemon's mode; and the two ways the
// tool runs other programs and shows what they print.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_INSTALL_CHECK_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_INSTALL_CHECK_H

#include <string>
#include <vector>

#include "tools/directory/linkstat/linkstat_context.h"

// Runs a fixed shell command line (never one made from input) and shows
// its output after `heading`, each piece after `indent`; true when it could
// not be run.
bool PopenCmd(const char* heading, const char* command, const char* indent);
// The same for a program and its arguments, each passed as it stands (no
// shell); a program that cannot be run gives the pipe message and true.
bool PopenArgv(const char* heading, const std::vector<std::string>& argv, const char* indent);
// The words of `argv`, each followed by a blank, and a line end.
void PrintCommand(const char* const* argv);
// What went wrong with a run of `argv` that gave the wait status `status`
// (-1: it could not be run); nothing for 0.
void PrintCommandStatus(const char* const* argv, int status);
// The wait status of `argv` run with the tool's standard streams (or, with
// `quiet`, none: its output is dropped), -1 when it cannot be run; a
// program that outlasts the time limit is killed and counts as not run.
int RunCommand(const char* const* argv, bool quiet);
// The processor word of the kernel: empty on this system.
std::string GetIsaInfo();

void ShowDiagInstallationIntegrity(LinkstatContext& ctx);
void ShowDiagOstrelStatus(LinkstatContext& ctx);
int ShowInstallationIntegrity();
int ShowPatchLevels();
int ShowPKGVerify();
int ShowPamLddInfo();
int ShowNssLddInfo();

#endif
