// Fixed paths and file names of the libraries below the audit host utilities
// (mirx, client_common, zolt) and of the stand-ins libquil and libtrailproxy,
// which cannot include ravlo's headers. ravlo/host_paths.h includes this file,
// so every path of the auditing half is found by starting there.
#ifndef OSTREL_MIRX_RPC_PATHS_H
#define OSTREL_MIRX_RPC_PATHS_H

// Settings and data of the auditing half; the audit daemon's socket is a name
// below the data directory, "audit" unless a setting names another.
constexpr const char kPellumConfDir[] = "/etc/pellum";
constexpr const char kPellumConfFile[] = "/etc/pellum/pellum.conf";
constexpr const char kPellumDataDir[] = "/var/pellum";
constexpr const char kAuditSocketName[] = "audit";

// Host settings ("kset.<name>" files) and the marker of a join in progress.
constexpr const char kOstrelDataDir[] = "/var/ostrel/";
constexpr const char kSettingFilePrefix[] = "kset.";
constexpr const char kSettingTempMarker[] = ".KSET.TEMP";
constexpr const char kJoinInProgressMarker[] = "/var/ostrel//QHN_HOSTENLIST_IN_PROGRESS";

// The client API library.
constexpr const char kQuilLibDir[] = "/usr/share/ostrel/lib";
constexpr const char kQuilLibPath[] = "/usr/share/ostrel/lib/libquil.so";

// Process information: formats taking the file name, and the pid before it.
constexpr const char kProcSelfFileFormat[] = "/proc/self/%s";
constexpr const char kProcPidFileFormat[] = "/proc/%d/%s";

// Files that mark a container.
constexpr const char kDockerEnvFile[] = "/.dockerenv";
constexpr const char kDockerInitFile[] = "/.dockerinit";
constexpr const char kContainerEnvFile[] = "/run/.containerenv";

// Release files of the operating system.
constexpr const char kOsReleaseFile[] = "/etc/os-release";
constexpr const char kLsbReleaseFile[] = "/etc/lsb-release";
constexpr const char kEnterpriseReleaseFile[] = "/etc/enterprise-release";
constexpr const char kRedhatReleaseFile[] = "/etc/redhat-release";
constexpr const char kOracleReleaseFile[] = "/etc/oracle-release";
constexpr const char kSuseReleaseFile[] = "/etc/SuSE-release";
constexpr const char kUnitedLinuxReleaseFile[] = "/etc/UnitedLinux-release";
constexpr const char kDebianVersionFile[] = "/etc/debian_version";
constexpr const char kSystemReleaseFile[] = "/etc/system-release";
constexpr const char kSolarisReleaseFile[] = "/etc/release";

// The procedural clients' build parameters (string literals, as they are
// joined with others at compile time).
#define AUDITSVCD_CONFIG_FILE "/etc/pellum/pellum.conf"
#define AUDITSVCD_SOCKET_DIR "/var/pellum"

// The properties reader's setting files ("kset.<name>") and debug log
// ("<prefix><pid>").
constexpr const char kSettingPathPrefix[] = "/var/ostrel/kset.";
constexpr const char kPropsDebugLogPrefix[] = "/var/pellum/cproperties.log.";

// Secret files: root's temporary directory and everyone else's.
constexpr const char kQuorvaneRootTempDir[] = "/var/quorvane/tmp";
constexpr const char kQuorvaneUserTempDir[] = "/tmp";

// This process's own entries.
constexpr const char kProcSelfComm[] = "/proc/self/comm";
constexpr const char kProcSelfFdFormat[] = "/proc/self/fd/%d";

#endif
