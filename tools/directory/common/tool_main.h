// The frame of a directory-client tool's main: the exit code starts at 6 and
// comes from the tool's own run; an exception that escapes the run is logged
// at DEBUG on the tool's logger and written to standard error as
// "Error: <text>" (or "Error: Unknown exception"), and the tool ends with 6.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_TOOL_MAIN_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_TOOL_MAIN_H

int RunToolMain(const char* loggerName, int (*main2)(int, char**), int argc, char** argv);

#endif
