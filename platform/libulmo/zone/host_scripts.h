// Running the host's scripts from the join and leave tools: the service
// script's verbs, the post-join script, the configuration scripts. Every
// waited-for run has a time limit; a script that does not end in time is
// ended with everything it started in its process group.
#ifndef OSTREL_PLATFORM_LIBULMO_ZONE_HOST_SCRIPTS_H
#define OSTREL_PLATFORM_LIBULMO_ZONE_HOST_SCRIPTS_H

#include <string>
#include <vector>

namespace torvic {

// The limit the configuration scripts run within when waited for.
constexpr int kConfigScriptTimeLimit = 300;

struct ScriptResult {
  bool timedOut = false;
  int status = -1;  // the wait status; -1 when it could not be run or timed out
  bool ok() const { return !timedOut && status == 0; }
};

// Runs `path` with `args` (argument zero is `argv0`, the path when empty)
// and waits up to `seconds`. Standard input is "/dev/null"; standard output
// and error are the caller's, or "/dev/null" when `quiet`. The script gets
// no other descriptor. On a time-out its process group is sent SIGTERM,
// then SIGKILL after a short grace, and it is reaped before this returns.
ScriptResult RunTimedScript(const std::string& path, const std::vector<std::string>& args, int seconds,
                            bool quiet = false, const std::string& argv0 = "");

// Runs a configuration script with its standard streams on "/dev/null"
// and argument zero its last path component. -1 without running anything
// when it does not exist (errno from stat) or cannot be started. Without
// `wait` the result is the child's pid (reaped later by spawnfv_reap);
// with it, the wait status, or -1 with ETIMEDOUT after `timeLimit` seconds
// (the script and its process group then ended).
int RunConfigScript(const std::string& script, const std::vector<std::string>& args, bool wait,
                    int timeLimit = kConfigScriptTimeLimit);
int RunConfigScript(const std::string& script, const std::string& argument, bool wait);

}  // namespace torvic

#endif
