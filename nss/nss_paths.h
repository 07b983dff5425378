// Fixed paths, setting keys and texts of the name-service module and the
// audit-trail client library, in one place.
#ifndef OSTREL_NSS_NSS_PATHS_H
#define OSTREL_NSS_NSS_PATHS_H

#include <stdint.h>

// The directory client's daemon program: the module answers nothing unless
// it is installed.
constexpr const char kIdlinkdProgram[] = "/usr/sbin/idlinkd";
// The directory client's configuration, read for the emergency decision.
constexpr const char kOstrelConfFile[] = "/etc/ostrel/ostrel.conf";
// Host settings whose contents say that the host is joined.
constexpr const char kNssHostSettingFile[] = "/var/ostrel/kset.host";
constexpr const char kNssDomainSettingFile[] = "/var/ostrel/kset.domain";

// Shells handed out.
constexpr const char kNssCopyDir[] = "/qvmx";
constexpr const char kNssEmptyShellCopy[] = "/bin/qvmx/sh";
constexpr const char kNssWrapperShell[] = "/bin/pellum";
constexpr const char kNssEmergencyShell[] = "/usr/bin/rescueshell";
constexpr const char kNssNoLoginDefault[] = "/bin/false";

// Settings of "/etc/pellum/pellum.conf".
constexpr const char kNssProgramIgnoreKey[] = "nss.program.ignore";
constexpr const char kNssProgramIgnoreDefault[] =
    "useradd, userdel, adduser, usermod, mkuser, rmuser, chuser, rsyslogd, syslogd, syslog-ng, "
    "polkitd, abrtd, dbus-daemon, systemd-tmpfiles, systemd-journald, crond";
constexpr const char kNssNoLoginListKey[] = "nss.nologin.shell";
constexpr const char kNssNoLoginListDefault[] = "/sbin/nologin /bin/false /sbin/shutdown";
// Seconds a lookup may spend on the audit daemon, connect included, whatever
// the daemon does; then the module answers as for a daemon that is absent.
// A daemon that did not answer is not asked again for a moment
// (AuditClientRecentlySilent), so that a process looking up many users pays
// the time-out once while the daemon stays hung.
constexpr uint32_t kNssDaemonTimeout = 2;
// Seconds for which a process's lookups count the daemon as absent at once
// after it timed out or gave no session, instead of waiting for it again.
constexpr uint32_t kNssDaemonFailureMemory = 30;
// Settings of "/etc/ostrel/ostrel.conf".
constexpr const char kNssEmergencyEnabledKey[] = "nss.shell.emergency.enabled";
constexpr const char kNssNoLoginKey[] = "nss.shell.nologin";

// Override mode (IsOverrideEnabled): names are asked in their local-account
// form.
constexpr const char kNssLocalSuffix[] = "@localhost";

// The audit-trail client library.
constexpr const char kTrailSocketKey[] = "audittrail.socket";
constexpr const char kTrailTimeoutKey[] = "audittrail.timeout";
constexpr int32_t kTrailTimeoutDefault = 10;
// The installation name's setting file in the auditing data directory.
constexpr const char kTrailInstallationFile[] = "/var/pellum/kset.vn.installation.name";

#endif
