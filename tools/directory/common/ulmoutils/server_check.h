// The check of a domain controller that a user named on a command line:
// reachable, a global catalog or writable when the command needs it, of the
// wanted domain, and a name rather than an address when addresses are
// refused. The controller is asked by a netlogon ping.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_ULMOUTILS_SERVER_CHECK_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_ULMOUTILS_SERVER_CHECK_H

#include <string>

#include "platform/libmirx/logger.h"

namespace torvic {

// Results of VerifyServer.
enum ServerCheck : int {
  SERVER_OK = 0,             // acceptable, or no server named
  SERVER_UNREACHABLE = 1,    // no answer, or no information
  SERVER_NOT_GC = 2,         // a global catalog is required
  SERVER_NOT_WRITABLE = 3,   // a writable controller is required
  SERVER_IS_ADDRESS = 5,     // digits and points only, addresses refused
  SERVER_OTHER_DOMAIN = 6,   // does not host the domain (compared in upper case)
};

int VerifyServer(const std::string& server, bool needGC, bool needWritable, bool refuseAddress,
                 const std::string& domain);
// VerifyServer; a refusal is explained on standard error and, at the debug
// level, on `logger` (when not empty). True when the server is acceptable.
bool ValidateServer(const LoggerPtr& logger, const std::string& server, bool needGC, bool needWritable,
                    bool refuseAddress, const std::string& domain);

}  // namespace torvic

#endif
