// The service script's stop and start, and the interrupt of a run that must
// bring the daemon back: the signal handler only sets a flag and writes a
// byte to a self-pipe; the main flow looks at the flag between steps and
// records, and the pipe wakes the wait for the script at once.
#ifndef OSTREL_TOOLS_DIRECTORY_STOREVIEW_SERVICE_RUN_H
#define OSTREL_TOOLS_DIRECTORY_STOREVIEW_SERVICE_RUN_H

#include <string>
#include <vector>

// Installs the handler for SIGTERM, SIGINT and SIGHUP; false (errno set)
// at the first failure.
bool InstallInterruptHandler();
// Whether one of those signals arrived since the handler was installed.
bool Interrupted();
// Runs `argv` (entry 0 the program's path) with standard input on
// /dev/null and waits for it, at most `seconds`; its exit status, or -1
// when it could not be run, was killed or outlived the limit (then killed).
int RunAndWait(const std::vector<std::string>& argv, int seconds);

#endif
