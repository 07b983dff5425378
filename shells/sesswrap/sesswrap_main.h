// The wrapper's entry: decides whether the session is audited, finds the
// user's real shell, opens the channels, starts the session with the audit
// daemon, forks the real shell, pumps the session and ends it; or, before
// the fork, drops out (execs the real shell unaudited with the reason in
// "VN_AUDIT").
//
// Exit statuses: the child's exit code when the session ran; 2 when the
// daemon is down (not stopped by the administrator) and the user may not go
// on with a derived shell, told so at once; 1 for a local failure or a refused user; 0 when
// the user quit while the spool was full, or the fork failed.
#ifndef OSTREL_SHELLS_SESSWRAP_SESSWRAP_MAIN_H
#define OSTREL_SHELLS_SESSWRAP_SESSWRAP_MAIN_H

#include <string>

namespace swrap {

int SesswrapMain(int argc, char** argv, char** envp);

// The name the wrapper runs under, from argv[0] ("-" and "INITSH..." stand
// for the system shell).
std::string ProgramNameFor(const char* argv0);

// Tells the user on standard error (and the log) that the daemon cannot be
// reached and the session cannot continue; `argv0` is the name run.
void TellNoDaemon(const char* argv0);

// The real program of the run, from the globals and the command line; an
// empty answer is refused by the emergency-shell checks.
std::string RealProgram(int argc, char** argv);

}  // namespace swrap

#endif
