// The start-up checks every directory-client tool makes: root, the form of a
// numeric option value, the one-line command line for logs and audit
// records, the world-writability of a path, the processor count and the
// switch of every logger to DEBUG. Failures write one line to standard error
// and return a code of the common exit-code family.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_TOOL_CHECKS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_TOOL_CHECKS_H

#include <string>

// The program's name (detected from the kernel's record when unset).
const char* getProgramName();
// 0 when the real uid is 0; otherwise "Error: <program> may only be run by
// root." on standard error (and at DEBUG on `loggerName`) and 9.
int rootCheck(const char* loggerName);
// 0 when `value`, after one leading "-", is a non-empty run of decimal
// digits; otherwise "<option> option requires a valid integer value: <value>
// is not allowed" on standard error (and at DEBUG) and 7. Form only: no range.
int validateIntValue(const char* value, const char* option, const char* loggerName);
// The arguments after the program name joined by blanks; an empty argument or
// one holding a blank or tab is put between double quotes; "(none)" for no
// arguments.
std::string GetCliOptionsString(int argc, char** argv);
// The resolved path when neither it nor a directory above it is writable by
// others; empty otherwise.
std::string CheckAllLevelNonWorldWritable(const std::string& path);
// Processors online, or -1.
int checkCpuCount();
// Sets the default log level to DEBUG unless the root logger already logs at
// DEBUG.
void SetRootLoggerToDebug();
// `s` unless it is null or empty, else `fallback`.
const char* CHKNULL(const char* s, const char* fallback);
// Raises every logger to DEBUG for the rest of the run: the default level
// set to DEBUG, the levels taken anew, then the setting's old text put back
// (the levels stay).
void ApplyDebugLogLevels();

#endif
