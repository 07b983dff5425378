// The join step of hostenlist: DNS, clock, interrupt handlers, the join
// request, the library's join and the settings that follow from the
// options; every failure becomes one message and one exit code.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_JOIN_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_JOIN_H

#include <exception>
#include <string>

#include "tools/directory/hostenlist/options.h"

// Set to 1 by onJoinSignal; never reset.
extern volatile int joinInterrupted;

void onJoinSignal(int signo);

// 0 when joined (or precreated), else the exit code.
int join(Options& options);

// Run by cleanExit before the process ends (the driver posts the run's
// audit event there).
extern void (*onAbortExit)();

// Ends the process with 8 after an interrupt: without the daemon the
// library's leave and the settings clean-up run, with it the service
// script's "leave".
[[noreturn]] void cleanExit(bool daemonStarted);

// The message (already printed and logged) and code of a failure of the
// library's join; `unexpected` tells whether the closing hint follows.
int JoinFailureCode(const std::exception* e, const Options& options, bool* unexpected);

// Puts the Kerberos configuration moved aside for the join back when the
// join installed none.
void RestoreKrb5Conf();

#endif
