// The support bundle: one report file with everything a support engineer
// looks at on a directory-client host, then the stack trace and bundle
// scripts; and the cache collection script of --debugcache.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_SUPPORT_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_SUPPORT_REPORT_H

#include <ostream>
#include <string>
#include <vector>

#include "tools/directory/linkstat/linkstat_context.h"

// The task: the report into `output` ("-": standard output, and nothing
// else is done; null: linkstat_support.txt in the caller's temporary
// directory, made new with mode 0400), then the scripts. 0, or 6 when the
// output cannot be set up or restored; torvic::IOException without a
// temporary directory.
int ShowSupportInfo(LinkstatContext& ctx, const char* output, const char* extraPaths, const char* server,
                    std::ostream* verbose);
// The report on standard output; 0.
int ShowSupportInfo(LinkstatContext& ctx, const char* server, std::ostream* verbose);
// The regular files of /etc/pam.d/ but the saved ".pre_qhn" copies.
void ShowPamDContent();
// Runs the cache collection script; 0.
int ShowDebugCache(LinkstatContext& ctx);
// The bundle script's argument vector: the script, each blank-separated
// word of `extraPaths` as it stands, and the report path.
std::vector<std::string> BundleCommand(const char* extraPaths, const std::string& report);

#endif
