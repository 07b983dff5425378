// Fixed paths, names and texts of the directory-client daemon.
#ifndef OSTREL_IDLINKD_DAEMON_PATHS_H
#define OSTREL_IDLINKD_DAEMON_PATHS_H

namespace idlinkd {

inline constexpr const char* DATA_DIR = "/var/ostrel/";
inline constexpr const char* CORE_PATTERN = "/var/ostrel/core*";
inline constexpr const char* SVCSTARTD_PATH = "/lib/svc/bin/svc.startd";
inline constexpr const char* NULL_DEVICE = "/dev/null";
inline constexpr const char* LOCK_FILE = "/var/run/idlinkd.lock";
inline constexpr const char* PID_FILE = "/var/run/idlinkd.pid";
inline constexpr const char* WATCHDOG_PATH = "/usr/share/ostrel/sbin/agentguard";
inline constexpr const char* WATCHDOG_NAME = "agentguard";
inline constexpr const char* GC_CACHE_FILE = "/var/ostrel/gc.cache";
inline constexpr const char* DC_CACHE_FILE = "/var/ostrel/dc.cache";
inline constexpr const char* DEFAULT_SOCKET = "/var/ostrel/daemon";
inline constexpr const char* DEFAULT_SOCKET2 = "/var/ostrel/daemon2";
inline constexpr const char* OPTION_STRING = "xcdFMwSv";
inline constexpr const char* VERSION_TEXT = "Ostrel 1.0.0-1";

// Loggers.
inline constexpr const char* LOG_MAIN = "daemon.main";
inline constexpr const char* LOG_SERVER = "daemon.ipcserver";
inline constexpr const char* LOG_CLIENT = "daemon.ipcclient";
inline constexpr const char* LOG_CLIENT1 = "daemon.ipclient1";
inline constexpr const char* LOG_CLIENT2 = "daemon.ipcclient2";

// Audit-trail events of the daemon.
constexpr int EVENT_STARTED = 2000;
constexpr int EVENT_START_REFUSED = 2001;
constexpr int EVENT_STOPPED = 2002;
constexpr int EVENT_STOP_REFUSED = 2003;

}  // namespace idlinkd

#endif
