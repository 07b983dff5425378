// The NIS server's paths, texts and setting keys in one place. Keys read
// by one area are defined beside it and gathered here by their includes.
#ifndef OSTREL_DAEMONS_YPBRIDGED_CONSTANTS_H
#define OSTREL_DAEMONS_YPBRIDGED_CONSTANTS_H

#include "daemons/ypbridged/ADNisServer.h"           // PROP_TRUSTED_NETS
#include "daemons/ypbridged/maps/ADInterface.h"      // PROP_DOMAIN_NAME
#include "daemons/ypbridged/maps/GroupMap.h"         // PROP_LARGEGROUP, PROP_GROUP_NAME_LENGTH
#include "daemons/ypbridged/maps/MapSet.h"           // PROP_SERVER_SWITCH
#include "daemons/ypbridged/maps/MapSetManager.h"    // PROP_MAPS, PROP_EXCLUDE_MAPS, PROP_MAPS_MAX
#include "daemons/ypbridged/maps/PasswdMap.h"        // PROP_PASSWD_EXPIRED
#include "daemons/ypbridged/rpc/rpc_transport.h"     // PROP_NET_ADDR, PROP_NET_*_PORT
#include "daemons/ypbridged/store/ADNisMap.h"        // PROP_UPDATE_INTERVAL
#include "daemons/ypbridged/store/IntrinsicADNisMap.h"  // PROP_DATAHORDE

namespace nis {

inline constexpr char YPBRIDGED_LOGGER_NAME[] = "ypbridged";
inline constexpr char STATE_DIR[] = "/var/ostrel/";
inline constexpr char NIS_CACHE_DIR[] = "nis";
inline constexpr char LOCK_FILE[] = "/var/run/ypbridged.lock";
inline constexpr char PID_FILE[] = "/var/run/ypbridged.pid";
inline constexpr char CONFIG_FILE[] = "/etc/ostrel/ostrel.conf";
inline constexpr char WATCHDOG[] = "/usr/share/ostrel/sbin/mapguard";
inline constexpr char WATCHDOG_NAME[] = "mapguard";
inline constexpr char VERSION_TEXT[] = "Ostrel-nis 5.7.0-209";

inline constexpr char PROP_THREADS[] = "nisd.threads";
inline constexpr const char* PROP_UPDATE = PROP_UPDATE_INTERVAL;
// Also read by the watchdog, whose header defines its own keys the same way
// ("nisd.watch.check.timeout" and the others it alone reads).
inline constexpr const char* PROP_STARTUP_TIME = "nisd.startup.delay";
inline constexpr char PROP_WATCH_ENABLED[] = "nisd.watch.enabled";

constexpr int DEFAULT_THREADS = 4;
constexpr int DEFAULT_STARTUP_DELAY = 180;

}  // namespace nis

#endif
