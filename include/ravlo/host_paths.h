// Every fixed path, file name and setting key of the audit host utilities, in
// one place. Installation paths follow the single 64-bit layout of this
// platform (no per-architecture subdirectories).
#ifndef OSTREL_RAVLO_HOST_PATHS_H
#define OSTREL_RAVLO_HOST_PATHS_H

namespace ravlo {

// Directories of the auditing half.
constexpr const char* CONF_DIR = "/etc/pellum";
constexpr const char* DATA_DIR = "/var/pellum";
constexpr const char* CONF_FILE = "/etc/pellum/pellum.conf";

// The login-shell wrapper as installed, and the names it is known by.
constexpr const char* INSTALLED_WRAPPER = "/usr/share/ostrel/bin/sesswrap";
constexpr const char* WRAPPER_NAME_KEY = "swrap.shell.name";
constexpr const char* WRAPPER_NAME_DEFAULT = "sesswrap";
constexpr const char* WRAPPER_SECOND_NAME = "swrappre";
// The binary that every per-shell copy is made from, and the wrapper's own
// entry in "/etc/shells" (one binary on this platform).
constexpr const char* WRAPPER_BINARY = "/bin/pellum";
constexpr const char* WRAPPER_SHELL = "/bin/pellum";
constexpr const char* PER_USER_SHELL_PREFIX = "/usr/bin/swrap";
constexpr const char* PRIVATE_COPY_DIR = "/qvmx/";

constexpr const char* SHELLS_FILE = "/etc/shells";
constexpr const char* AUDITED_LIST = "/etc/pellum/audited.lst";
constexpr const char* NO_AUTOSTART_MARKER = "/var/pellum/noautostart";
constexpr const char* CONT_WITHOUT_DAEMON_MARKER = "/var/VarmontSessionContWithoutAuditsvcd";

// The directory client as seen from here.
constexpr const char* IDLINKD_BINARY = "/usr/sbin/idlinkd";
constexpr const char* IDLINKD_PID_FILE = "/var/run/idlinkd.pid";

// Name-service hook.
constexpr const char* NSSWITCH_CONF = "/etc/nsswitch.conf";
constexpr const char* NSS_CONFIG_SCRIPT = "/usr/share/ostrel/scripts/vn/autoedit_default_nss.pl";
constexpr const char* SVCCFG_CONFIG_SCRIPT =
    "/usr/share/ostrel/scripts/vn/autoedit_default_svccfg.pl";
constexpr const char* NSCD_SCRIPT_QHN = "/usr/share/ostrel/bin/nscdrestart.sh";
constexpr const char* NSCD_SCRIPT_PLAIN = "/opt/quorvane/bin/nscdrestart.cc.sh";
constexpr const char* NSS_SOURCE = "pellum";
constexpr const char* UNHOOK_MARKER = "/var/pellum/NSSPurposelyInactivated";
constexpr const char* FDLIMIT_KEY = "auditsvcd.process.fdlimit";

// Configuration-file editing.
constexpr const char* TEMP_SUFFIX = ".vnnew";
constexpr const char* BACKUP_SUFFIX = ".pre_qvm";

// Audit levels and lists.
constexpr const char* AUDITLEVEL_LOGDEST_KEY = "auditlevel.logdest";
constexpr const char* AUDITLEVEL_LOGDEST_DEFAULT = "file /var/log/pellum_client.log";
constexpr const char* APU_PATH_KEY = "pj.apu.file.path";
constexpr const char* APU_PATH_DEFAULT = "/etc/ostrel/share/apu.lst";
constexpr const char* PASSWD_FILE = "/etc/passwd";
constexpr const char* ALWAYS_ALLOWED_KEY = "swrap.user.alwaysallowed.list";

// The audit-trail proxy library.
constexpr const char* TRAILPROXY_LIB_DIR = "/usr/share/ostrel/";
constexpr const char* TRAILPROXY_LIB_NAME = "libtrailproxy";

}  // namespace ravlo

#endif
