// Helpers shared by the audit tools auditstat and auditmode: the commands
// audited one by one and their tracking list "/etc/pellum/audited.lst", the
// name-service hook and a user's audited status as the audit daemon reports
// them, the audit installations of the directory, and the isaexec launcher
// (Solaris only: on Linux the helpers find nothing).
//
// The tracking list is plain text, one absolute command path a line, each
// ended by "\n"; it is appended to when a command is hooked and rewritten
// whole (through a synced temporary file renamed over it) when one is
// unhooked. Failures are thrown as the framework's exceptions.
#ifndef OSTREL_TOOLS_AUDIT_CLI_COMMON_H
#define OSTREL_TOOLS_AUDIT_CLI_COMMON_H

#include <memory>
#include <string>
#include <vector>

#include "ravlo/installation_info.h"

// The commands hooked for per-command auditing: shells of the shell list that
// are links to the wrapper, then the tracked list; sorted, unique.
void getAuditedCommand(std::vector<std::string>& commands);
// Prints the per-command auditing report on standard output.
void QueryCurrentState();
// zolt::IOException when the list cannot be opened.
void trackAuditedApp(const std::string& path);
// Rewrites the list without `path` and without entries no longer hooked.
void removeAuditedApp(const std::string& path);

// Every audit installation of the directory, in the directory's order.
// zolt::QuilException when the client API fails; the session is closed on
// every path.
void GetInstallations(std::vector<std::shared_ptr<brisca::InstallationInfo>>& out);

// The path is a symbolic link to the wrapper (by name or contents).
bool IsHookedBySymlink(std::string& path);
// The name service is hooked to the auditing module, as the audit daemon
// says; zolt::SystemException when the daemon cannot be reached.
bool IsModHooked();
// The audit daemon audits `user` (any level but no_audit);
// zolt::SystemException when the daemon cannot be reached.
bool IsUserAudited(const std::string& user);
// "Varmont NSS module: Active" or "... Inactive", or the failure on
// standard error.
void PrintNssInfo();

// The file is the isaexec launcher or an identical copy of it.
bool IsIsaexecBinary(const std::string& path);
// The instruction-set variants of a program that exist (none on Linux).
std::vector<std::string> getIsaexecTargets(const std::string& path);

namespace clicommon {

extern const char* const ISAEXEC_PATH;  // "/usr/lib/isaexec"
extern const char* const REAL_EXTENSION_KEY;      // "shell.real.extension"
extern const char* const REAL_EXTENSION_DEFAULT;  // ".vnaudit"

// IsModHooked with its failure reduced to a text: the system or I/O error's
// text, "Unknown exception" for any other; false then.
bool QueryModHooked(std::string& failure);

// Runs a tool's main routine and returns its status. An exception that
// escapes it prints "The following error has occurred: " and its text (with
// `toStdout` on standard output followed by ".", else on standard error), or
// "The following error has occurred: An unknown exception has occurred." on
// standard error, and the status is `failure`.
int GuardedMain(int (*body)(int, char**), int argc, char** argv, int failure, bool toStdout);

// The option that getopt_long refused last, as the user typed it: its
// character when it has one, else (an unknown long option, for which getopt
// has no character) the command-line word itself.
std::string RefusedOption(int argc, char** argv);

// One setting of "/etc/pellum/pellum.conf", read afresh.
std::string ConfSetting(const std::string& key, const std::string& def);

// A client API session (arguments 1 and 21), closed when the object goes:
// zolt::QuilException "Unable to connect to idlinkd: <code text>" when it
// cannot be opened.
class QuilSession {
 public:
  QuilSession();
  ~QuilSession();
  QuilSession(const QuilSession&) = delete;
  QuilSession& operator=(const QuilSession&) = delete;
  qhnSession* get() const { return session_; }

 private:
  qhnSession* session_ = nullptr;
};

}  // namespace clicommon

#endif
