// The name-service hook of session auditing: the source "pellum" on the
// passwd line of "/etc/nsswitch.conf", switched on and off by the scripts of
// the directory-client installation, its marker, nscd requests, the cached
// test of the switch file, the open-file limit, and the ksh path mapping.
//
// Scripts are always started with an argument vector (never through a shell)
// and standard streams on "/dev/null".
#ifndef OSTREL_RAVLO_NSS_HOOK_H
#define OSTREL_RAVLO_NSS_HOOK_H

#include <functional>
#include <string>
#include <vector>

#include "zolt/log.h"

namespace ravlo {

enum NSCD_REQUEST { NSCD_RESTART = 0, NSCD_FLUSH = 1, NSCD_RESTART_AND_FLUSH = 2 };

// Runs `script` with one argument. With `wait` the status is the wait status,
// otherwise the child's pid (-1 when it could not start). False, with errno
// from stat, when the script does not exist.
bool RunConfigScript(const std::string& script, const std::string& argument, bool wait,
                     int& status);
bool RunConfigScript(const std::string& script, const std::vector<std::string>& arguments,
                     bool wait, int& status, void (*childSetup)() = nullptr);
// Runs `script` with `arguments` split at white space (no shell), logging
// each line of its output on `loggerName`; the status is the wait status.
bool RunConfigScript(const std::string& script, const std::string& arguments, int& status,
                     const std::string& loggerName);
// Runs `path` (zolt::CmdExec) with the argument vector `argv` (argument zero
// included, no shell), the caller's environment, standard input on
// "/dev/null", and hands its standard output (with its errors in order when
// `withErrors`, else without them) to `sink` once it ended. Returns the wait
// status, or -1 when it could not start.
int RunCapturingOutput(const std::string& path, std::vector<std::string> argv, bool withErrors,
                       const std::function<void(const char*, size_t)>& sink);
// 0, the script's exit code, or -1 when it could not run or was killed.
int RunAutoEditScript(const std::string& script, const std::vector<std::string>& arguments);
const char* getAutoEditScriptStatusString(int status);
void logAutoEditScriptExecFailure(const zolt::LoggerPtr& logger, const char* function,
                                  const std::string& script,
                                  const std::vector<std::string>& arguments, size_t count);

void HookByNSS();
void UnhookNSS();
bool IsNSSHooked();
bool IsNSSNormal(bool joined);
bool IsHooked();
void EnableSessionAudit();
void DisableSessionAudit();

void GetUnhookMarker(std::string& path);
void MarkHook(const zolt::LoggerPtr& logger);
void MarkUnhook(const zolt::LoggerPtr& logger);
bool IsPurposelyUnhooked();

void ProcessNscdRequest(const zolt::LoggerPtr& logger, int request);
void IncreaseOpenFilesLimit(const zolt::LoggerPtr& logger);
bool IsVNConfigured(bool force);

void usr2usRForSolarisKsh(std::string& path);
void usR2usrForSolarisKsh(std::string& path);

}  // namespace ravlo

#endif
