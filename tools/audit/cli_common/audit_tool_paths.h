// Fixed paths and texts of the audit tools, in one place (the paths that the
// audit host utilities share are in ravlo/host_paths.h).
#ifndef OSTREL_TOOLS_AUDIT_AUDIT_TOOL_PATHS_H
#define OSTREL_TOOLS_AUDIT_AUDIT_TOOL_PATHS_H

#include "ravlo/host_paths.h"

namespace audittool {

constexpr const char* PRODUCT_VERSION = "Pellum 3.7.0-172";
constexpr const char* KELVARON_VERSION_FILE = "/usr/share/ostrel/etc/pellum_kelvaron_version";
constexpr const char* SUPPORT_COMMAND = "/usr/share/ostrel/bin/auditcollect  ";

// The directory client's join markers.
constexpr const char* KSET_HOST = "/var/ostrel/kset.host";
constexpr const char* KSET_DOMAIN = "/var/ostrel/kset.domain";
constexpr const char* JOIN_IN_PROGRESS = "/var/ostrel/QHN_HOSTENLIST_IN_PROGRESS";

// The audit daemon's spools below the data directory.
constexpr const char* SPOOL_KEY = "auditsvcd.spool";
constexpr const char* SPOOL_DEFAULT = "spool-dbqc";
constexpr const char* AT_SPOOL_KEY = "auditsvcd.at.spool";
constexpr const char* AT_SPOOL_DEFAULT = "spool-atdbqc";
constexpr const char* SESSIONS_SPOOL_KEY = "auditsvcd.sessions.spool";
constexpr const char* SESSIONS_SPOOL_DEFAULT = "spool-sessions";

constexpr const char* DISKSPACE_MIN_KEY = "spool.diskspace.min";
constexpr const char* DISKSPACE_MIN_DEFAULT = "10";
constexpr const char* DISKSPACE_SOFT_KEY = "spool.diskspace.softlimit";
constexpr const char* DISKSPACE_SOFT_DEFAULT = "12";
constexpr const char* PREFERRED_STORE_KEY = "preferred.audit.store";

// auditmode.
constexpr const char* AUDITMODE_LOCK = "/var/run/auditmode.lock";
constexpr const char* COMMAND_WRAPPER = ravlo::INSTALLED_COMMAND_WRAPPER;
constexpr const char* SUSPENDED_LIST = "/etc/pellum/audited.spd";
constexpr const char* AUDIT_LAUNCH = "/usr/share/ostrel/bin/auditlaunch";
constexpr const char* PRIV_LAUNCH = "/usr/share/ostrel/bin/privlaunch";
constexpr const char* LAUNCH_SCRIPT_DIR = "/usr/share/ostrel/libexec/";
constexpr const char* FALLBACK_NAME_KEY = "fallback.shell.name";
constexpr const char* FALLBACK_NAME_DEFAULT = "/bin/vn.emergency.shell";
constexpr const char* FALLBACK_SOURCE_KEY = "fallback.shell.source";
constexpr const char* FALLBACK_SOURCE_DEFAULT = "/bin/sh,/sbin/sh";
constexpr const char* FALLBACK_SPARE_DIRS[] = {"/usr/share/ostrel/bin/", "/etc/pellum/"};

}  // namespace audittool

#endif
