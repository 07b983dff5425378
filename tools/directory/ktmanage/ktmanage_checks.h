// The checks of ktmanage's parameters before the command and of what a
// delete left after it, the question that lets the user go on, the words
// and status of a failed command, the return of a keytab moved aside, and
// the interrupt handler. Each check returns 0 to go on, else the exit
// status.
#ifndef OSTREL_TOOLS_DIRECTORY_KTMANAGE_KTMANAGE_CHECKS_H
#define OSTREL_TOOLS_DIRECTORY_KTMANAGE_KTMANAGE_CHECKS_H

#include <string>

#include "tools/directory/ktmanage/ktmanage.h"

namespace ktmanage {

extern const char kCliLogger[];   // "cli.ktmanage"
extern const char kSystemKeytab[];  // "/etc/krb5.keytab"

// Logs at DEBUG on the command-line logger and writes `text` and a newline
// to standard error.
void Say(const std::string& text);

int RunParameterChecks(torvic::Ktmanage& kt);
int RunPostCommandChecks(torvic::Ktmanage& kt);
int DomainNameCheck(torvic::Ktmanage& kt);
int PermissionChecks(torvic::Ktmanage& kt);
int DNSCheck(torvic::Ktmanage& kt);
int HostNameCheck(torvic::Ktmanage& kt);
int DESCheck(torvic::Ktmanage& kt);
int KeyTabCreateChecks(torvic::Ktmanage& kt);
int KeyTabExistsChecks(torvic::Ktmanage& kt);
int SrcKeyTabExistsChecks(torvic::Ktmanage& kt);
int KeyTabDeleteChecks(torvic::Ktmanage& kt);

// "<question>  Proceed anyway (Y/N)? " until Y or N; end of input is no.
bool ProceedAnyway(const std::string& question);

// Puts "<keytab>.tmp" back under the keytab's name when the keytab is
// missing.
void RestoreKeyTab(const torvic::Ktmanage& kt);

// The lines and exit status of the exception being handled (call inside a
// catch block); restores the keytab first unless a password change is
// still in progress.
int ReportCommandFailure(const torvic::Ktmanage& kt);

// Installs the interrupt handler for the command: it puts a keytab moved
// aside back, writes "Ktmanage was aborted." and ends with 1, doing only
// async-signal-safe work. SystemException when sigaction fails.
void InstallAbortHandlers(const torvic::Ktmanage& kt);

// The usage text on standard output.
void PrintUsage();

}  // namespace ktmanage

#endif
