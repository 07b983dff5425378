// How this host reaches the cloud platform: the daemon's answer, or, with
// the daemon down, one worked out from the cached connector list and the
// proxy settings. The exit status tells the kind of answer.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_HLX_REPORT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_HLX_REPORT_H

#include "tools/directory/linkstat/linkstat_context.h"

int ShowHLXInfo(LinkstatContext& ctx);

#endif
