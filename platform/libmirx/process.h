// Process helpers of the directory-client programs. The lock files
// (QhnLock/QhnUnlock), spawnfv_reap, OSVersion and shortLocalHostName are the
// auditing framework's (zolt/osport.h, zolt/osversion.h, zolt/osutil.h).
#ifndef OSTREL_PLATFORM_LIBMIRX_PROCESS_H
#define OSTREL_PLATFORM_LIBMIRX_PROCESS_H

#include <string>
#include <vector>

#include "zolt/osport.h"
#include "zolt/osutil.h"
#include "zolt/osversion.h"

using zolt::OSVersion;
using zolt::shortLocalHostName;

// Installs `handler` (or SIG_IGN / SIG_DFL) for `signal`; system calls that it
// interrupts are not restarted, so a daemon's poll loop sees EINTR. Returns 0,
// or -1 with errno.
int ConfigSignalHandler(int signal, void (*handler)(int));

namespace torvic {

// Runs `program` (an absolute path, never through a shell) with `args` as its
// arguments, each as it stands, and waits at most `timeLimit`
// seconds (0 or less: no limit), through zolt::CmdExec. Its standard input is
// /dev/null; its output and errors are dropped with `quiet`, else written to
// the caller's standard output once it ended. The environment is exactly
// `env` unless `inheritEnv`, which adds `env` to the caller's. Returns the
// wait status, or -1 when the program could not be started or ran out of
// time (it is then killed).
int CmdExec(const std::string& program, const std::vector<std::string>& args, bool quiet,
            int timeLimit, const std::vector<std::string>& env, bool inheritEnv);

// Allows (unlimited) or forbids (size 0) core files of this process.
void ulimitSetCore(bool allowed);
// Raises the data-size limit to its hard limit (the daemon's caches and
// thread stacks grow with the directory).
void ulimitSetData();

}  // namespace torvic

#endif
