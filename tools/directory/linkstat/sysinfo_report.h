// The daemon's system information, the parsed configuration file, and the
// small file and time reports the support report uses.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_SYSINFO_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_SYSINFO_REPORT_H

#include <stdint.h>

#include <ostream>
#include <string>

#include "tools/directory/linkstat/linkstat_context.h"

int ShowSysinfo(LinkstatContext& ctx, uint32_t modules, std::ostream* verbose);
// Every setting of the configuration file as "key: value" in case-blind key
// order; values of secret keys as "****".
int ShowConfigFile();
// The file's bytes on standard output, or the "Problem accessing" line.
void ContentsOf(const std::string& path);
// The property-list file through /usr/bin/defaults; answers the path.
std::string ContentsOfPlistFile(const std::string& path);
int ShowCurrentDateTime();
void ShowPrevKSetContent();

#endif
