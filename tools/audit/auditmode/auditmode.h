// auditmode, the audit control tool: reports the host's auditing state and,
// one action per run, switches session auditing (the name service) and the
// auditing of single commands on and off, suspends and resumes command
// auditing, binds the host to an audit installation, and sets the marker
// that lets sessions go on without the audit daemon. Root only; one instance
// at a time (the lock "/var/run/auditmode.lock").
//
// A hooked program P in directory D: P is a symbolic link to the wrapper
// copy D/<"swrap.shell.name">, the real program is P + <"shell.real.extension">.
// Hooking and unhooking never leave P missing: a hook adds the extended name
// as a hard link, then renames a fresh symbolic link over P; an unhook
// renames the extended name back over the link.
#ifndef OSTREL_TOOLS_AUDIT_AUDITMODE_H
#define OSTREL_TOOLS_AUDIT_AUDITMODE_H

#include <stddef.h>

#include <memory>
#include <string>
#include <vector>

#include "ravlo/installation_info.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace auditmode {

// Process-wide state.
constexpr size_t kPathBuffer = 4096;
extern zolt::Properties* gSettings;
extern int gLockFd;
extern bool gVerbose;
extern char gExtension[kPathBuffer];   // the real-program extension
extern char gInProgress[kPathBuffer];  // the program being hooked or unhooked
zolt::LoggerPtr Logger();

// Event ids of the audit trail.
enum { EV_ENABLED = 0, EV_ENABLE_FAILED = 1, EV_DISABLED = 100, EV_DISABLE_FAILED = 101 };

// Lock, signals, zone, events.
int takeLock();
void ReleaseLock();
int SigRegisterHandler();
void OnTerminationSignal(int signal);
int RestoreRenamedProgram(const char* path, size_t length);
bool DetectGlobalZone(bool& global);
void WarnIfGlobalZone();
void VNAuditTrail(int eventId, const std::string& error, const std::string& target);
// The wait before each retry of the lock (seconds); tests shorten it.
extern unsigned int gLockFirstWait;

// Session auditing.
int enableSessionAuditing();
int disableSessionAuditing();
void PrintRestartForNSS();

// Hooks of single programs.
bool SymlinkHook(const std::string& path, std::string& error);
bool SymlinkHookHelper(const std::string& path);
bool SymlinkHookReal(const std::string& path);
bool SymlinkUnhook(std::string& path, bool perUser);
// Removes the extended name an interrupted hook left beside `path` (a second
// name of the very same file, so nothing is lost); true when it did.
bool DropStaleExtendedName(const std::string& path, const std::string& extended);
bool DropStaleExtendedName(const std::string& path);
void SymlinkUnhookAll(bool perUser);
int PreDisableCheck(const std::string& path, bool perUser);
bool CreateFallbackShell(const zolt::LoggerPtr& logger);
int copy_file_warn(const zolt::LoggerPtr& logger, const char* source, const char* target);

// Command actions.
int hookCmd(const std::string& path);
int unhookCmd(const std::string& path);
int queryCmd(const std::string& path);
int unhookAllCmds();
int suspendAudit();
int resumeAudit();

// Installations.
void ListAvailableInstallations(std::vector<std::shared_ptr<brisca::InstallationInfo>>& list);
int SetInstallation(const std::string& name);

// The run.
int main2(int argc, char** argv);

}  // namespace auditmode

#endif
