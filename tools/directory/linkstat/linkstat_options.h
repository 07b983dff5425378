// linkstat's command line: the task of the run, the options record, the
// run's credentials and the parser that fills them.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_LINKSTAT_OPTIONS_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_LINKSTAT_OPTIONS_H

#include <stdint.h>

#include <string>

#include "tools/directory/linkstat/identifier.h"

// The one task a run performs.
enum TaskTypes : int {
  TASK_ALL = 0,
  TASK_DIAG = 1,
  TASK_DOMAIN = 2,
  TASK_ZONE = 3,
  TASK_ZONEDN = 4,
  TASK_SITE = 5,
  TASK_SERVER = 6,
  TASK_NAME = 7,
  TASK_MODE = 8,
  TASK_CONFIG = 10,
  TASK_SUPPORT = 11,
  TASK_DEBUGCACHE = 12,
  TASK_COMPUTER = 13,
  TASK_AUTH = 14,
  TASK_NTLMAUTH = 15,
  TASK_TEST = 16,
  TASK_JOINEDCOUNT = 17,
  TASK_VERSION = 18,
  TASK_KELVARON_VERSION = 19,
  TASK_PRODUCT_VERSION = 20,
  TASK_GC = 21,
  TASK_SYSINFO = 22,
  TASK_HLXINFO = 23,
  TASK_HELP = 24,  // --help was given: the run ends with 0
};

// The word of the task for the verbose options block; "<unknown>" for
// tasks without one.
const char* TaskToString(TaskTypes task);

struct LinkstatOptions {
  explicit LinkstatOptions(TaskTypes t) : task(t) {}
  TaskTypes task;
  const char* taskDomain = nullptr;  // borrowed from argv
  const char* outputFile = nullptr;
  const char* extraPaths = nullptr;
  Identifier* bindIdentifier = nullptr;  // null: the machine's credentials
  const char* serverName = nullptr;
  bool verbose = false;
  uint32_t sysinfoModules = 0;
};

// Fills the identifier and options from the command line: 0 to go on (also
// after --help, task TASK_HELP), 7 for a usage error, 9 when root is needed.
int ParseCommandLineOpts(int argc, char** argv, Identifier& id, LinkstatOptions& opts);
// The message (when not null) and a line end, then the usage text, on
// standard output.
void printUsage(const char* message);
// 0, or 158 after the two lines on standard error: a name starting with a
// digit or holding no dot is no fully qualified DNS name.
int checkSeverName(const char* name);

#endif
