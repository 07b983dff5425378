// Every fixed path, file name and setting key of the audit host utilities, in
// one place. Installation paths follow the single 64-bit layout of this
// platform (no per-architecture subdirectories). The paths of the libraries
// below (zolt, client_common, mirx, libquil, libtrailproxy) are in
// mirx/rpc_paths.h, included here.
#ifndef OSTREL_RAVLO_HOST_PATHS_H
#define OSTREL_RAVLO_HOST_PATHS_H

#include "mirx/rpc_paths.h"

namespace ravlo {

// Directories of the auditing half, and the audit daemon's default socket
// name below DATA_DIR.
constexpr const char* CONF_DIR = kPellumConfDir;
constexpr const char* DATA_DIR = kPellumDataDir;
constexpr const char* CONF_FILE = kPellumConfFile;
constexpr const char* AUDIT_SOCKET_DEFAULT = kAuditSocketName;

// The login-shell wrapper as installed, and the names it is known by.
constexpr const char* INSTALLED_WRAPPER = "/usr/share/ostrel/bin/sesswrap";
// The command wrapper as installed: the source of the copies placed beside
// hooked commands, and a wrapper too when a command links to it directly.
constexpr const char* INSTALLED_COMMAND_WRAPPER = "/usr/share/ostrel/bin/cmdwrap";
constexpr const char* WRAPPER_NAME_KEY = "swrap.shell.name";
constexpr const char* WRAPPER_NAME_DEFAULT = "sesswrap";
constexpr const char* WRAPPER_SECOND_NAME = "swrappre";
// The binary that every per-shell copy is made from, and the wrapper's own
// entry in "/etc/shells" (one binary on this platform).
constexpr const char* WRAPPER_BINARY = "/bin/pellum";
constexpr const char* WRAPPER_SHELL = "/bin/pellum";
constexpr const char* PER_USER_SHELL_PREFIX = "/usr/bin/swrap";
constexpr const char* PRIVATE_COPY_DIR = "/qvmx/";
// A wrapper copy is replaced through "<copy>.new"; the copy it replaces is
// renamed to a unique "<copy>.XXXXXX.old" first.
constexpr const char* WRAPPER_COPY_NEW_SUFFIX = ".new";
constexpr const char* WRAPPER_COPY_OLD_TEMPLATE = ".XXXXXX.old";

constexpr const char* SHELLS_FILE = "/etc/shells";
constexpr const char* AUDITED_LIST = "/etc/pellum/audited.lst";
constexpr const char* NO_AUTOSTART_MARKER = "/var/pellum/noautostart";
// The installation chosen by group policy, and where the one in use is
// recorded (setting files in the data directory); the installation used when
// none is configured.
constexpr const char* REGISTRY_POLICY_FILE = "/var/pellum/Registry.pol";
constexpr const char* SETTING_VN_INSTALLATION_ID = "vn.installation.id";
constexpr const char* SETTING_VN_INSTALLATION_NAME = "vn.installation.name";
constexpr const char* DEFAULT_INSTALLATION_NAME = "DefaultInstallation";
constexpr const char* CONT_WITHOUT_DAEMON_MARKER = "/var/VarmontSessionContWithoutAuditsvcd";

// Run level: the init scripts that may start a session, and the directory
// whose writability is tested when "/" is not asked for.
constexpr const char* INIT_SCRIPT_PREFIXES[] = {"/etc/rc", "/sbin/rc", "/etc/init.d/rc"};
constexpr const char* TEMP_DIR = "/tmp";

// Host facts: the release command, run by its absolute path without a shell,
// and the directory of the release files.
constexpr const char* LSB_RELEASE = "/usr/bin/lsb_release";
constexpr const char* RELEASE_FILE_DIR = "/etc";

// The session spool: per session "<guid>.dbq" (a queue directory) beside
// "<guid>.status".
constexpr const char* SPOOL_QUEUE_EXT = ".dbq";
constexpr const char* SPOOL_STATUS_EXT = ".status";

// The audit daemon's pid file.
constexpr const char* AUDITSVCD_PID_FILE = "/var/run/auditsvcd.pid";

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
// Libraries are found as TRAILPROXY_LIB_DIR + "lib/" + name + ".so".
constexpr const char* TRAILPROXY_LIB_SUBDIR = "lib/";
constexpr const char* SHARED_LIB_SUFFIX = ".so";

// The audit daemon's watchdog: its lock, and the service script it restarts
// and stops the daemon with.
constexpr const char* AUDITGUARD_LOCKFILE = "/var/run/auditguard.lock";
constexpr const char* PELLUM_SERVICE_SCRIPT = "/usr/share/ostrel/bin/pellum";
// The audit daemon's socket as the tools reach it (and the daemon serves it).
constexpr const char* AUDIT_SOCKET_KEY = "auditsvcd.socket";
constexpr const char* MIRX2_TIMEOUT_KEY = "mirx2.timeout";
constexpr int MIRX2_TIMEOUT_DEFAULT = 30;
constexpr const char* MIRX2_SPOOL_QUERY_TIMEOUT_KEY = "mirx2.spool.query.timeout";
constexpr int MIRX2_SPOOL_QUERY_TIMEOUT_DEFAULT = 60;
constexpr const char* MIRX2_REBIND_TIMEOUT_KEY = "mirx2.rebind.timeout";
constexpr int MIRX2_REBIND_TIMEOUT_DEFAULT = 300;
constexpr const char* MIRX_CONNECT_TIMEOUT_KEY = "mirx.connect.timeout";
constexpr unsigned MIRX_CONNECT_TIMEOUT_DEFAULT = 5;
constexpr const char* MIRX2_SIGNING_KEY = "mirx2.message.signing";
constexpr const char* MIRX2_SIGNING_DEFAULT = "disabled";
// The owners of the audited sessions (root only).
constexpr const char* SESSION_OWNERS_FILE = "/var/pellum/session.owners";

}  // namespace ravlo

#endif
