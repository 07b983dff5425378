// The single entry point that runs the mapper driver, the program that turns
// the applied-policy tree into host settings:
//
//   runmappers CLASS ACTION [NAME] MODE
//
// CLASS "machine" or "user", ACTION "map" or "unmap", NAME a machine or Unix
// user name or "*", MODE a gMapperMode text. Standard input is /dev/null,
// standard output and error append to the mapper error log.
//
// The driver runs as root with the daemon's environment, so it runs only from
// a trusted place: an absolute path whose file and every directory above it
// are owned by root and writable by nobody else. A driver that outlived its
// time-out keeps running; until it ends, no second driver of the same class
// and name is started.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_MAPPERS_H
#define OSTREL_DAEMONS_IDLINKD_GP_MAPPERS_H

#include <string>

#include "platform/libmirx/logger.h"

namespace torvic {

// With `wait`: the driver's wait status, or -1 with errno when it cannot be
// started (EPERM for an untrusted driver, EBUSY while a timed-out driver of
// the same class and name still runs) or did not end within the time-out
// (ETIMEDOUT). Without `wait`: its process id, or -1. `name` may be null;
// with no logger nothing is logged.
int runGPMappers(const char* mapperClass, const char* action, LoggerPtr logger, bool wait,
                 const char* name, const char* mode);

// True when `unixName` (case-sensitive) is logged in on the host now.
bool IsUserLoggedIn(const std::string& unixName);

}  // namespace torvic

#endif
