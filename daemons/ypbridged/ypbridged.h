// The NIS server's life: the command line, the last-resort handlers, the
// serving phase (signals, threads, main loop, drain, teardown) and the map
// update loop that runs on the main thread.
#ifndef OSTREL_DAEMONS_YPBRIDGED_YPBRIDGED_H
#define OSTREL_DAEMONS_YPBRIDGED_YPBRIDGED_H

#include "daemons/ypbridged/ADNisServer.h"
#include "daemons/ypbridged/maps/ADInterface.h"
#include "daemons/ypbridged/store/nis_globals.h"

namespace nis {

extern ADNisServer* gServer;
extern ADInterface* gIdlinkd;

// Options "dfv": debug, flush; v prints the version and exits 0; anything
// else prints the usage and exits 1.
void parseCommandLine(int argc, char** argv, bool& debug, bool& flush);
[[noreturn]] void usage(const char* program, ExitCode code, const char* message);
void YpbridgedTerminate();
// Exit handler: removes the pid file, in the process that wrote it.
void CleanUp();
void SetPidFileOwner(pid_t pid);

void InitiateShutdown(int);
void InitiateReconfigure(int);
void InitiateRebuildMap(int);
void InitiateRefreshMap(int);

int RunServer(bool flush);
int UpdateLoop(bool force);
int Update(bool rebuild, bool force);

// Writes `pid` to `path` by atomic replace, mode 0600; false on failure.
bool WritePidFile(const char* path, pid_t pid);

int Main(int argc, char** argv);

}  // namespace nis

#endif
