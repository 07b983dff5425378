// Start-up, signals, ordered shutdown and stop mode of the directory-client
// daemon idlinkd.
//
// Signals: the handler of SIGTERM and SIGHUP only notes the signal on a pipe;
// a thread of the daemon reads it and carries out the stop request (log line,
// the watchdog flag, a watchdog that is to go ended at once, the server's
// stop flag, the agent's shutdown, both signals ignored from then on), so
// nothing runs in signal context that could deadlock against the interrupted
// thread.
#ifndef OSTREL_IDLINKD_DAEMON_MAIN_H
#define OSTREL_IDLINKD_DAEMON_MAIN_H

#include <atomic>
#include <string>
#include <vector>


namespace torvic {
class IPCServer;
}

namespace idlinkd {

// The server while it exists; read by the stop request.
extern std::atomic<torvic::IPCServer*> gServer;
// Cleared by SIGHUP (the watchdog must survive to restart the daemon) and by
// a fatal failure of the socket loop.
extern std::atomic<bool> killWatchDog;

// The signal handler of SIGTERM and SIGHUP.
void terminate(int signal);
// The stop request of a signal; run on the signal thread.
void handleTerminate(int signal);
// `main` of idlinkd; returns the exit status or ends the process.
int IdlinkdMain(int argc, char** argv);
// Asks the running daemon to stop through the legacy socket; never returns.
[[noreturn]] void stopOtherServer(char* program);

// The watchdog's argument vector: "agentguard", our pid, our own arguments
// (without "-F" when the watchdog must not flush, PN::QHN_WATCH_FLUSH), then
// "-F" and "-M" when they were not given.
std::vector<std::string> WatchdogArguments(int argc, char** argv, bool flushGiven,
                                           bool memoryLogGiven);

}  // namespace idlinkd

#endif
