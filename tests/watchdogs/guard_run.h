// Running a watchdog program and the processes it watches, for the tests of
// the three watchdogs: each runs inside the body of a harness::Isolated.
#ifndef OSTREL_TESTS_WATCHDOGS_GUARD_RUN_H
#define OSTREL_TESTS_WATCHDOGS_GUARD_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace guard {

// Starts `argv` (entry 0 the program's path) with its output dropped.
pid_t Spawn(const std::vector<std::string>& argv);
// The same in a session and process group of its own: a daemon that a test
// stops with SIGSTOP stays stopped (the kernel continues stopped members of
// a process group that is orphaned when another member ends), and
// KillGroup ends it with all it forked.
pid_t SpawnDaemon(const std::vector<std::string>& argv);
// SIGKILLs the process group `pid` leads and reaps its leader.
void KillGroup(pid_t pid);

// Kills the daemons started for a test when it ends, passed or not.
class Daemons {
 public:
  Daemons() = default;
  Daemons(const Daemons&) = delete;
  Daemons& operator=(const Daemons&) = delete;
  ~Daemons();
  pid_t start(const std::vector<std::string>& argv);

 private:
  std::vector<pid_t> pids_;
};
// Polls `ready` every 20 ms for up to `seconds`; true once it held.
bool WaitFor(const std::function<bool()>& ready, double seconds);
// Reaps `pid` within `seconds`; its wait status, or -1 when it still runs
// (it is then left running).
int WaitExit(pid_t pid, double seconds);
// The file's text, "" when it cannot be read.
std::string ReadText(const std::string& path);
bool Contains(const std::string& path, const std::string& text);
// A shell script that appends its arguments as one line to `record`.
std::string RecordingScript(const std::string& record);
// The record of a script that runs in the background after the watchdog
// ended: waited for up to 3 seconds.
std::string Recorded(const std::string& record);
bool Exited(int status, int code);
bool KilledBy(int status, int signal);
// A command line the watchdog must refuse, and the line it must log.
struct Refusal {
  std::vector<std::string> args;
  std::string message;
};
// Runs `program` with each case's arguments: exit code 1 and the message in
// `log`, for every case (gtest expectations).
void ExpectRefusals(const std::string& program, const std::string& log,
                    const std::vector<Refusal>& cases);
// Kills and reaps `pid` if it still runs.
void KillAndReap(pid_t pid);
// The process that holds the write lock of the file `path`, 0 when none
// does (a watchdog's lock).
pid_t LockHolder(const std::string& path);

}  // namespace guard

#endif
