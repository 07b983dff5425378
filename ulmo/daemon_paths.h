// Fixed paths and file names of the directory-client half (the daemon, its
// libraries and its tools), and the daemon's fixed names and texts: every
// system path of this half is named here and nowhere else.
#ifndef OSTREL_ULMO_DAEMON_PATHS_H
#define OSTREL_ULMO_DAEMON_PATHS_H

namespace torvic {

// Configuration and state of this half.
inline constexpr const char* OSTREL_CONF_PATH = "/etc/ostrel/ostrel.conf";
// The host's own account file, read directly (never through the name service).
inline constexpr const char* PASSWD_FILE = "/etc/passwd";
inline constexpr const char* APU_LIST_PATH = "/etc/ostrel/share/apu.lst";
inline constexpr const char* DATA_DIR = "/var/ostrel/";
inline constexpr const char* CORE_PATTERN = "/var/ostrel/core*";
inline constexpr const char* GC_CACHE_FILE = "/var/ostrel/gc.cache";
inline constexpr const char* DC_CACHE_FILE = "/var/ostrel/dc.cache";
inline constexpr const char* PRESTAGE_MARK_FILE = "/var/ostrel/.prestage.success";
inline constexpr const char* USER_KEYTABS_DIR = "/var/ostrel/userkeytabs";
// The daemon's sockets: legacy protocol and current protocol.
inline constexpr const char* LEGACY_SOCKET_PATH = "/var/ostrel/daemon";
inline constexpr const char* CURRENT_SOCKET_PATH = "/var/ostrel/daemon2";
inline constexpr const char* LOCK_FILE = "/var/run/idlinkd.lock";
inline constexpr const char* PID_FILE = "/var/run/idlinkd.pid";
// The watchdogs' marker, state and lock files.
inline constexpr const char* FLAG_FILE_RESTART_IDLINKD = "/var/ostrel/do_restart_idlinkd";
inline constexpr const char* FLAG_FILE_RESTART_IDLINKD_AND_EXPIRE_CACHE =
    "/var/ostrel/do_restart_expire";
inline constexpr const char* FLAG_FILE_STOP_IDLINKD = "/var/ostrel/do_stop_idlinkd";
inline constexpr const char* CACHE_EXPIRE_FILE = "/var/ostrel/kset.cache.expired";
inline constexpr const char* PJ_CACHE_FILE = "/var/ostrel/pj.cache";
inline constexpr const char* AGENTGUARD_LOCKFILE = "/var/run/agentguard.lock";
inline constexpr const char* MAPGUARD_LOCKFILE = "/var/run/mapguard.lock";

// Group policy: defaults of the settings naming the applied-policy trees, the
// mapper driver and its error log.
inline constexpr const char* GP_MACHINE_REGISTRY_DIR = "/var/ostrel/reg/machine/";
inline constexpr const char* GP_USER_REGISTRY_DIR = "/var/ostrel/reg/users/";
inline constexpr const char* GP_RUNMAPPERS_PATH = "/usr/share/ostrel/mappers/runmappers";
inline constexpr const char* GP_MAPPER_ERROR_LOG = "/var/log/quorvane_mapper_error.log";

// Programs this half runs.
inline constexpr const char* WATCHDOG_PATH = "/usr/share/ostrel/sbin/agentguard";
inline constexpr const char* AUTHVERIFY_PATH = "/usr/share/ostrel/sbin/authverify";
// The SYSVOL fetch helper of group policy.
inline constexpr const char* GP_FETCH_PATH = "/usr/share/ostrel/sbin/gpfetch";
inline constexpr const char* NSUPDATE_PATH = "/usr/bin/nsupdate";

// The auditing half as this half finds it: its daemon's program, its
// version file (present when it supports the audit-required level) and its
// daemon's socket.
inline constexpr const char* AUDITSVCD_PROGRAM = "/usr/sbin/auditsvcd";
inline constexpr const char* PELLUM_VERSION_FILE = "/usr/share/ostrel/etc/pellum_version";
inline constexpr const char* AUDITSVCD_SOCKET = "/var/pellum/audit";
inline constexpr const char* SYSTEM_BIN_DIR = "/usr/bin";
inline constexpr const char* SYSTEM_SBIN_DIR = "/usr/sbin";
inline constexpr const char* SVCSTARTD_PATH = "/lib/svc/bin/svc.startd";
// The daemon watchdogs' service script, cache check programs and NIS cache
// flush program.
inline constexpr const char* OSTREL_SERVICE_SCRIPT = "/usr/share/ostrel/bin/ostrel";
inline constexpr const char* STOREVIEW_PATH = "/usr/share/ostrel/bin/storeview";
inline constexpr const char* SQLITE3_PATH = "/usr/share/ostrel/bin/sqlite3";
inline constexpr const char* MAPPURGE_PATH = "/usr/share/ostrel/bin/mappurge";

// System files.
inline constexpr const char* KRB5_CONF_PATH = "/etc/krb5.conf";
// The default of the setting that names the Kerberos configuration the
// refresh edits.
inline constexpr const char* KRB5_CONFFILE_DEFAULT = "/etc/krb5/krb5.conf";
inline constexpr const char* HOST_KEYTAB_PATH = "/etc/krb5.keytab";
inline constexpr const char* GROUP_FILE = "/etc/group";
// MIT's default socket of the Kerberos credential-cache manager (KCM).
inline constexpr const char* KCM_DEFAULT_SOCKET = "/var/run/.heim_org.h5l.kcm-socket";
inline constexpr const char* NULL_DEVICE = "/dev/null";
// An open descriptor of this process by name: the prefix of "<dir><fd>".
inline constexpr const char* PROC_SELF_FD_DIR = "/proc/self/fd/";
// Defaults of the settings naming the sudo and rolerun timestamp directories.
inline constexpr const char* SUDO_TIMESTAMP_DIR = "/var/run/sudo";
inline constexpr const char* ROLERUN_TIMESTAMP_DIR = "/var/run/rolerun";
// Private directory of one dynamic DNS update (mkdtemp template).
inline constexpr const char* DNS_UPDATE_DIR_TEMPLATE = "/tmp/ostrel-dns.XXXXXX";
// A user's preferred groups, a file in the user's home directory.
inline constexpr const char* SETGRPSRC_FILE = ".setgrpsrc";

}  // namespace torvic

namespace idlinkd {

inline constexpr const char* WATCHDOG_NAME = "agentguard";
inline constexpr const char* OPTION_STRING = "xcdFMwSv";
inline constexpr const char* VERSION_TEXT = "Ostrel 1.0.0-1";
// The product family's version text, one trimmed text.
inline constexpr const char* KELVARON_VERSION_FILE = "/usr/share/ostrel/etc/ostrel_kelvaron_version";

// Loggers.
inline constexpr const char* LOG_MAIN = "daemon.main";
inline constexpr const char* LOG_SERVER = "daemon.ipcserver";
inline constexpr const char* LOG_CLIENT = "daemon.ipcclient";
inline constexpr const char* LOG_CLIENT1 = "daemon.ipclient1";
inline constexpr const char* LOG_CLIENT2 = "daemon.ipcclient2";
inline constexpr const char* LOG_CLIENT2_NSS = "daemon.ipcclient2.nss";
inline constexpr const char* LOG_CLIENT2_CONTROL = "daemon.ipcclient2.control";
inline constexpr const char* LOG_CLIENT2_PAM = "daemon.ipcclient2.pam";
inline constexpr const char* LOG_CLIENT2_QUIL = "daemon.ipcclient2.quil";
inline constexpr const char* LOG_AUDIT = "audit";

// Audit-trail events of the daemon.
constexpr int EVENT_STARTED = 2000;
constexpr int EVENT_START_REFUSED = 2001;
constexpr int EVENT_STOPPED = 2002;
constexpr int EVENT_STOP_REFUSED = 2003;

}  // namespace idlinkd

#endif
