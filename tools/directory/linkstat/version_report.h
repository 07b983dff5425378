// The tool's version line and the product family's version.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_VERSION_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_VERSION_REPORT_H

#include <string>

int ShowVersion();
int ShowKelvaronVersion();
// The trimmed family version text; on failure the fallback line goes to
// standard output and torvic::IOException or torvic::BadDataException is
// thrown.
std::string readKelvaronVerFile();

#endif
