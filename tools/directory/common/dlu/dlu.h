// The directory user and group update engine. Its state is process-wide:
// the writable bindings to the administrator's and the zone's domain, and
// the legacy session to the directory-client daemon that the query tool's
// look-ups and the engine's cache purges go through.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_DLU_DLU_H

#include <memory>
#include <string>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libulmo/ldap/ad_binding.h"

// The running tool's name (the base name of its first argument); the tool
// defines it.
extern std::string gProgramName;

namespace torvic {
namespace DLU {

extern std::shared_ptr<ADBinding> domainBind;
extern std::shared_ptr<ADBinding> zoneBind;
extern LocalRpcSession* session;
// Progress messages go to standard error as well.
extern bool g_verbose;

// Makes sure the daemon runs and opens the session (once per process):
// 0, or 13 after "<program> requires idlinkd to be running." when the
// daemon is down or its lock file cannot be tested.
int CreateSession(const std::string& programName);

}  // namespace DLU
}  // namespace torvic

#endif
