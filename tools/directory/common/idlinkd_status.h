// Whether this computer is joined, the state of the directory-client daemon
// as a tool sees it, and a user's principal name from the daemon. The status
// and name queries never throw: a failure becomes a state or an empty text.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_IDLINKD_STATUS_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_IDLINKD_STATUS_H

#include <ostream>
#include <string>

#include "platform/libmirx/logger.h"

enum IdlinkdStatus : int {
  IDLINKD_CONNECTED = 0,          // answers; the computer's account is enabled
  IDLINKD_DISCONNECTED = 1,       // answers; reading the account failed
  IDLINKD_STARTING = 2,           // no socket; the lock file is held
  IDLINKD_DOWN = 3,               // no socket; nobody holds the lock file
  IDLINKD_UNAVAILABLE = 4,        // any other failure
  IDLINKD_ACCOUNT_NOT_FOUND = 5,  // answers; no account object
  IDLINKD_ACCOUNT_DISABLED = 6,   // answers; the account is disabled
  IDLINKD_LOCK_FAILED = 7,        // no socket; the lock file cannot be tested
};

// True when joined; otherwise "Machine is not joined to any domain." on
// `out` (when not null and good) and at ERROR on `logger`, and false.
bool machineJoined(const torvic::LoggerPtr& logger, std::ostream* out);
// The daemon's state, asked on its legacy socket; without an answer, its
// lock file is tested (F_GETLK: the probe never takes the lock, so a daemon
// starting meanwhile never finds it held).
IdlinkdStatus GetIdlinkdStatus();
// The daemon process answers (connected, disconnected, account states).
bool idlinkdIsRunning(IdlinkdStatus status);
// "connected", "disconnected", "starting", "down" or "<unavailable>".
std::string IdlinkdStatusToString(IdlinkdStatus status);
// The user's principal name as the daemon knows it, or "".
std::string GetUserUPN(const std::string& user);

#endif
