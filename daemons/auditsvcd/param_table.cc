// The parameter tables and the configuration syntax check.
#include "daemons/auditsvcd/param_table.h"

#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <list>
#include <memory>
#include <new>
#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "zolt/clock.h"
#include "zolt/properties.h"

extern "C" {

// The framework's keys.
const ParamRecord zolt_param_list[] = {
    {"LOGGER_OPENLOG", "logger.openlog", PARAM_BOOL, 1, "", nullptr},
    {"ZOLT_ROOT_LOGGER_NAME", "log", PARAM_STRING, 0, "INFO", nullptr},
    {"PREFERRED_AUDIT_STORE", "preferred.audit.store", PARAM_STRING, 0, "", nullptr},
    {"LOGGER_DESTINATION", "logger.destination", PARAM_STRING, 0, "syslog", nullptr},
    {"LOGGER_MEMORY_BUFSIZE", "logger.memory.bufsize", PARAM_INT, 128, "", nullptr},
    {"LOGGER_FILE_MAXSIZE", "logger.file.maxsize", PARAM_INT, 512, "", nullptr},
    {"LOGGER_FILE_MAXCOUNT", "logger.file.maxcount", PARAM_INT, 5, "", nullptr},
    {"LOGGER_FILE_ZIP_BACKUP", "logger.file.zip.backup", PARAM_BOOL, 0, "", nullptr},
    {"LOGGER_FILE_FLUSH_FREQUENCY", "logger.file.flush.frequency", PARAM_INT, 10, "", nullptr},
    {"LOGGER_FACILITY", "logger.facility", PARAM_STRING, 0, "auth", nullptr},
    {"LOGGER_MEMORY_LOG", "logger.memory.log", PARAM_STRING, 0, "INFO", nullptr},
    {"LOGGER_MEMORY_ENABLED", "logger.memory.enabled", PARAM_BOOL, 0, "", nullptr},
    {"LOGGER_QUEUE_SIZE", "logger.queue.size", PARAM_INT, 256, "", nullptr},
    {"LOGGER_SHOWMORE", "logger.showmore", PARAM_INT, 0, "", nullptr},
    {"SELINUX_LIB_NAME", "selinux.lib.name", PARAM_STRING, 0, "libselinux.so.1", nullptr},
    {"SELINUX_LIB_PATH", "selinux.lib.path", PARAM_LIST, 0, "/lib, /lib64, /lib/i386-linux-gnu, /lib/x86_64-linux-gnu", nullptr},
    {"AUDITLEVEL_LOGDEST", "auditlevel.logdest", PARAM_STRING, 0, "file /var/log/pellum_client.log", nullptr},
};
// The daemon's, the wrapper's, the name-service module's, the watchdog's, the
// tools' and the event monitors' keys.
const ParamRecord qvm_param_list[] = {
    {"SWRAP_MAXEXECDEPTH", "swrap.maxExecDepth", PARAM_INT, 256, "", nullptr},
    {"SWRAP_SHELL_NAME", "swrap.shell.name", PARAM_STRING, 0, "sesswrap", nullptr},
    {"SWRAP_ALLINVOKED", "swrap.allinvoked", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_USER_SKIPLIST", "swrap.user.skiplist", PARAM_LIST, 0, "", nullptr},
    {"SWRAP_PARENT_SKIPLIST", "swrap.parent.skiplist", PARAM_LIST, 0, "sapstartsrv gdm-binary gdm-session-wor kdm sdt_shell gdm-session-worker gdm-x-session", nullptr},
    {"SWRAP_PARENT_KEEP_ENV", "swrap.parent.keep.env", PARAM_STRING, 0, "gdm-binary gdm-session-wor kdm sdt_shell gdm-session-worker gdm-x-session", nullptr},
    {"SWRAP_SSH_COMMAND_SKIPLIST", "swrap.ssh.command.skiplist", PARAM_LIST, 0, "scp rsync sftp-server", nullptr},
    {"SWRAP_DEVTTY_OPENER_LIST", "swrap.devtty.opener.list", PARAM_LIST, 0, "ssh,rolerun,sudo,su", nullptr},
    {"SWRAP_EXIT_MAKE_TTY_SANE", "swrap.exit.make.tty.sane", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_SESSWRAPMOD_LIST", "swrap.sesswrapmod.list", PARAM_LIST, 0, "-su", nullptr},
    {"SWRAP_AUDIT_DERIVED_LIST", "swrap.audit.derived.list", PARAM_LIST, 0, "gnome-terminal,gnome-terminal-server,kdeinit,konsole,dtterm,cmdtool,xterm,screen,aixterm,hpterm", nullptr},
    {"SWRAP_LOGINRECORD", "swrap.loginrecord", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_FORCE_AUDIT", "swrap.force.audit", PARAM_LIST, 0, "", nullptr},
    {"SWRAP_PING_INTERVAL", "swrap.ping.interval", PARAM_INT, 15, "", nullptr},
    {"SWRAP_PARENT_ALWAYS_INTERACTIVE_LIST", "swrap.parent.always.interactive.list", PARAM_LIST, 0, "sshd", nullptr},
    {"SWRAP_CHECK_SUDOUSER", "swrap.check.sudouser", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_USER_ALWAYSALLOWED_LIST", "swrap.user.alwaysallowed.list", PARAM_LIST, 0, "root", nullptr},
    {"SWRAP_AUDITSTDIN", "swrap.auditstdin", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_AUDITSTDIN_EXCEPT", "swrap.auditstdin.except", PARAM_LIST, 0, "", nullptr},
    {"FALLBACK_SHELL_SOURCE", "fallback.shell.source", PARAM_LIST, 0, "/bin/sh,/sbin/sh", nullptr},
    {"FALLBACK_SHELL_NAME", "fallback.shell.name", PARAM_STRING, 0, "/bin/vn.emergency.shell", nullptr},
    {"SHELL_REAL_EXTENSION", "shell.real.extension", PARAM_STRING, 0, ".vnaudit", nullptr},
    {"AUDITSVCD_DAEMON", "auditsvcd.daemon", PARAM_STRING, 0, "/usr/sbin/auditsvcd", nullptr},
    {"AUDITSVCD_SRC_NAME", "auditsvcd.src.name", PARAM_STRING, 0, "pellum", nullptr},
    {"SWRAP_RECONNECT_AUDITSVCD_WAIT_TIME", "swrap.reconnect.auditsvcd.wait.time", PARAM_INT, 1, "", nullptr},
    {"SWRAP_RECONNECT_AUDITSVCD_RETRY_COUNT", "swrap.reconnect.auditsvcd.retry.count", PARAM_INT, 3, "", nullptr},
    {"SWRAP_CONT_WITHOUT_AUDITSVCD", "swrap.cont.without.auditsvcd", PARAM_BOOL, 0, "", nullptr},
    {"CACHE_ENABLE", "cache.enable", PARAM_BOOL, 1, "", nullptr},
    {"CACHE_MAX_SIZE", "cache.max.size", PARAM_INT, 80000, "", nullptr},
    {"CACHE_TIME_TO_LIVE", "cache.time.to.live", PARAM_INT, 600, "", nullptr},
    {"NEGATIVE_CACHE_ENABLE", "negative.cache.enable", PARAM_BOOL, 1, "", nullptr},
    {"CODEPAGE_USER", "lang_setting", PARAM_STRING, 0, "utf8", nullptr},
    {"AUDITSVCD_SOCKET", "auditsvcd.socket", PARAM_STRING, 0, "audit", nullptr},
    {"AUDITSVCD_SPOOL", "auditsvcd.spool", PARAM_STRING, 0, "spool-dbqc", nullptr},
    {"AUDITSVCD_AT_SPOOL", "auditsvcd.at.spool", PARAM_STRING, 0, "spool-atdbqc", nullptr},
    {"AUDITSVCD_SESSIONS_SPOOL", "auditsvcd.sessions.spool", PARAM_STRING, 0, "spool-sessions", nullptr},
    {"AUDITSVCD_USE_ALL_CPUS", "auditsvcd.use.all.cpus", PARAM_BOOL, 0, "", nullptr},
    {"AUDITSVCD_DUMPCORE", "auditsvcd.dumpcore", PARAM_BOOL, 0, "", nullptr},
    {"AUDITSVCD_START_RETRIES", "auditsvcd.start.retries", PARAM_INT, 10, "", nullptr},
    {"AUDITSVCD_GSSAPI_SIGN", "auditsvcd.gssapi.sign", PARAM_BOOL, 1, "", nullptr},
    {"AUDITSVCD_GSSAPI_SEAL", "auditsvcd.gssapi.seal", PARAM_BOOL, 1, "", nullptr},
    {"AUDITSVCD_SYMMETRIC_ENCRYPTION", "auditsvcd.symmetric.encryption", PARAM_BOOL, 1, "", nullptr},
    {"AUDITSVCD_CLIENT_IDLE_TIMEOUT", "auditsvcd.client.idle.timeout", PARAM_INT, 1800, "", nullptr},
    {"AUDITSVCD_CLIENT_IDLE_TIMEOUT_MIN", "auditsvcd.client.idle.timeout.min", PARAM_INT, 10, "", nullptr},
    {"AUDITSVCD_CLIENTS_THREADS_POLL", "auditsvcd.clients.threads.poll", PARAM_INT, 100, "", nullptr},
    {"AUDITSVCD_CLIENTS_LISTEN_BACKLOG", "auditsvcd.clients.listen.backlog", PARAM_INT, 50, "", nullptr},
    {"AUDITSVCD_THREADPOOL_SIZE", "auditsvcd.threadpool.size", PARAM_INT, 10, "", nullptr},
    {"AUDITSVCD_THREADPOOL_SIZE_MAX", "auditsvcd.threadpool.size.max", PARAM_INT, 15, "", nullptr},
    {"AUDITSVCD_IGNORE_NONLOGIN_TTYS", "auditsvcd.ignore.nonlogin.ttys", PARAM_LIST, 0, "", nullptr},
    {"AUDITSVCD_DESPOOL_CHUNKSIZE", "auditsvcd.despool.chunksize", PARAM_INT, 4098, "", nullptr},
    {"AUDITSVCD_DESPOOL_CHUNKINTERVAL", "auditsvcd.despool.chunkinterval", PARAM_INT, 3, "", nullptr},
    {"AUDITSVCD_TIMER_DISKSPACE", "auditsvcd.timer.diskspace", PARAM_INT, 360, "", nullptr},
    {"AUDITSVCD_TIMER_RECONNECT", "auditsvcd.timer.reconnect", PARAM_INT, 10, "", nullptr},
    {"AUDITSVCD_TIMER_RESUME_PAUSED_SPOOLS", "auditsvcd.timer.resume.paused.spools", PARAM_INT, 3600, "", nullptr},
    {"AUDITSVCD_TIMER_ACTIVELIST", "auditsvcd.timer.activelist", PARAM_INT, 1800, "", nullptr},
    {"AUDITSVCD_TIMER_NUDGE", "auditsvcd.timer.nudge", PARAM_INT, 5, "", nullptr},
    {"AUDITSVCD_TIMER_CLEAR_EXPIRED_PVX_SECRET_CACHE", "auditsvcd.timer.clear.expired.pvx.secret.cache", PARAM_INT, 300, "", nullptr},
    {"AUDITSVCD_TIMER_CHECK_COLLECTOR", "auditsvcd.timer.check.collector", PARAM_INT, 300, "", nullptr},
    {"AUDITSVCD_TIMER_FORCE_REBIND", "auditsvcd.timer.force.rebind", PARAM_INT, 14400, "", nullptr},
    {"AUDITSVCD_TIMER_SPOOL_FLUSH", "auditsvcd.timer.spool.flush", PARAM_INT, 1800, "", nullptr},
    {"AUDITSVCD_TIMER_UPDATE_AGENT_STATUS", "auditsvcd.timer.update.agent.status", PARAM_INT, 300, "", nullptr},
    {"AUDITSVCD_TIMER_SEND_INITIAL_LIST", "auditsvcd.timer.send.initial.list", PARAM_INT, 30, "", nullptr},
    {"AUDITSVCD_TIMER_MONITOR_NSS_CONF", "auditsvcd.timer.monitor.nss.conf", PARAM_INT, 3600, "", nullptr},
    {"AUDITSVCD_RESOURCE_TIMER", "auditsvcd.resource.timer", PARAM_INT, 600, "", nullptr},
    {"AUDITSVCD_RESOURCE_RESTART", "auditsvcd.resource.restart", PARAM_BOOL, 0, "", nullptr},
    {"AUDITSVCD_RESOURCE_MEMLIMIT", "auditsvcd.resource.memlimit", PARAM_INT, 104857600, "", nullptr},
    {"AUDITSVCD_RESOURCE_FDLIMIT", "auditsvcd.resource.fdlimit", PARAM_INT, 1024, "", nullptr},
    {"AUDITSVCD_RESOURCE_CPULIMIT", "auditsvcd.resource.cpulimit", PARAM_INT, 50, "", nullptr},
    {"AUDITSVCD_RESOURCE_CPULIMIT_TOLERANCE", "auditsvcd.resource.cpulimit.tolerance", PARAM_INT, 5, "", nullptr},
    {"AUDITSVCD_PROCESS_FDLIMIT", "auditsvcd.process.fdlimit", PARAM_INT, 2048, "", nullptr},
    {"AUDITSVCD_POLL_FDS", "auditsvcd.poll.fds", PARAM_INT, 2048, "", nullptr},
    {"MIRX2_TIMEOUT", "mirx2.timeout", PARAM_INT, 30, "", nullptr},
    {"MIRX2_SPOOL_QUERY_TIMEOUT", "mirx2.spool.query.timeout", PARAM_INT, 60, "", nullptr},
    {"MIRX2_REBIND_TIMEOUT", "mirx2.rebind.timeout", PARAM_INT, 300, "", nullptr},
    {"MIRX_CONNECT_TIMEOUT", "mirx.connect.timeout", PARAM_INT, 5, "", nullptr},
    {"AUDITSVCD_BACKOFF_TIME", "auditsvcd.backoff.time", PARAM_INT, 10, "", nullptr},
    {"AUDITSVCD_COLLECTOR_CONNECT_TIMEOUT", "auditsvcd.collector.connect.timeout", PARAM_INT, 60, "", nullptr},
    {"AUDITSVCD_CONFIGURATION_CACHE_MAX_AGE", "auditsvcd.configuration.cache.max.age", PARAM_INT, 120, "", nullptr},
    {"SPOOL_DISKSPACE_MIN", "spool.diskspace.min", PARAM_STRING, 0, "10", nullptr},
    {"SPOOL_DISKSPACE_SOFTLIMIT", "spool.diskspace.softlimit", PARAM_STRING, 0, "12", nullptr},
    {"SPOOL_DISKSPACE_LOGSTATE_RESET_THRESHOLD", "spool.diskspace.logstate.reset.threshold", PARAM_INT, 2, "", nullptr},
    {"SPOOL_MAXDBSIZE", "spool.maxdbsize", PARAM_INT, 0, "", nullptr},
    {"SPOOL_MAX_SINGLE_FILE_SIZE", "spool.max.single.file.size", PARAM_INT, 10240, "", nullptr},
    {"APPARMOR_PROFILE_DIR", "apparmor.profile.dir", PARAM_STRING, 0, "", nullptr},
    {"APPARMOR_SCRIPT_NAME", "apparmor.script.name", PARAM_STRING, 0, "", nullptr},
    {"NSS_PASSWD_HASH", "nss.passwd.hash", PARAM_BOOL, 0, "", nullptr},
    {"AUDITTRAIL_SOCKET", "audittrail.socket", PARAM_STRING, 0, "audit", nullptr},
    {"AUDITTRAIL_TIMEOUT", "audittrail.timeout", PARAM_INT, 10, "", nullptr},
    {"IDLINKD_DAEMON_SOCKET", "idlinkd.daemon.socket", PARAM_STRING, 0, "/var/ostrel/daemon2", nullptr},
    {"AUTOFIX_NSS_CONF", "autofix.nss.conf", PARAM_BOOL, 1, "", nullptr},
    {"PJ_APU_FILE_PATH", "pj.apu.file.path", PARAM_STRING, 0, "/etc/ostrel/share/apu.lst", nullptr},
    {"MACHINE_CREDS", "machine.creds", PARAM_STRING, 0, "/etc/krb5/krb5.ccache", nullptr},
    {"USER_IGNORE", "user.ignore", PARAM_LIST, 0, "file:/etc/ostrel/user.ignore", nullptr},
    {"NSS_USER_OVERRIDE_USERLIST", "nss.user.override.userlist", PARAM_LIST, 0, "file:/etc/ostrel/user.ignore", nullptr},
    {"UID_IGNORE", "uid.ignore", PARAM_LIST, 0, "file:/etc/ostrel/uid.ignore", nullptr},
    {"USER_IGNORE_AUDIT_LEVEL", "user.ignore.audit.level", PARAM_INT, 0, "", nullptr},
    {"NSS_USER_OVERRIDE_AUDITLEVEL", "nss.user.override.auditlevel", PARAM_STRING, 0, "use_sysrights", nullptr},
    {"AUDITTRAIL_AUDITED_COMMAND_WITH_ARGS", "audittrail.audited.command.with.args", PARAM_BOOL, 0, "", nullptr},
    {"NSS_ALT_ZONE_AUDITLEVEL", "nss.alt.zone.auditlevel", PARAM_STRING, 0, "use_sysrights", nullptr},
    {"NSS_PROGRAM_IGNORE", "nss.program.ignore", PARAM_LIST, 0, "useradd, userdel, adduser, usermod, mkuser, rmuser, chuser, rsyslogd, syslogd, syslog-ng, polkitd, abrtd, dbus-daemon, systemd-tmpfiles, systemd-journald, crond", nullptr},
    {"NSS_USER_CONFLICT_AUDITLEVEL", "nss.user.conflict.auditlevel", PARAM_STRING, 0, "audit_if_possible", nullptr},
    {"NSS_AUDIT_COMPAT", "nss.audit.compat", PARAM_BOOL, 0, "", nullptr},
    {"NSS_NOLOGIN_SHELL", "nss.nologin.shell", PARAM_LIST, 0, "/sbin/nologin /bin/false /sbin/shutdown", nullptr},
    {"AUDITSVCD_BYPASS_SENDING_SESSION_DATA", "auditsvcd.bypass.sending.session.data", PARAM_BOOL, 0, "", nullptr},
    {"AUDITSVCD_ARTIFICIAL_LARGE_PIDS", "auditsvcd.artificial.large.pids", PARAM_BOOL, 0, "", nullptr},
    {"AUDITSVCD_WATCH_CHECK_TIMEOUT", "auditsvcd.watch.check.timeout", PARAM_INT, 30, "", nullptr},
    {"AUDITSVCD_WATCH_CHECK_FREQUENCY", "auditsvcd.watch.check.frequency", PARAM_INT, 20, "", nullptr},
    {"AUDITSVCD_WATCH_DEATH_TIMEOUT", "auditsvcd.watch.death.timeout", PARAM_INT, 600, "", nullptr},
    {"AUDITSVCD_WATCH_STARTUP_DELAY", "auditsvcd.watch.startup.delay", PARAM_INT, 300, "", nullptr},
    {"SWRAP_CHECK_PVX_SECRET_IPADDR", "swrap.check.pvx.secret.ipaddr", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_CHECK_IPADDR_LIST", "swrap.check.ipaddr.list", PARAM_LIST, 0, "", nullptr},
    {"MIRX_TIMEOUT", "mirx.timeout", PARAM_INT, 300, "", nullptr},
    {"AUDITSVCD_WATCH_RETRY_MAX", "auditsvcd.watch.retry.max", PARAM_INT, 2, "", nullptr},
    {"AUDITSVCD_WATCH_ENABLED", "auditsvcd.watch.enabled", PARAM_BOOL, 1, "", nullptr},
    {"AGENT_VIDEO_CAPTURE", "agent.video.capture", PARAM_STRING, 0, "default", nullptr},
    {"SWRAP_OBFUSCATE_REGEX", "swrap.obfuscate.regex", PARAM_LIST, 0, "", swrapObfuscateRegexSyntaxCheck},
    {"SWRAP_OBFUSCATE_PATTERN", "swrap.obfuscate.pattern", PARAM_LIST, 0, "", swrapObfuscatePatternSyntaxCheck},
    {"SPOOLVIEW_ENABLE_VERBOSE", "spoolview.enable.verbose", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_BUFFER_ENABLE", "swrap.buffer.enable", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_BUFFER_MULTI_FRAGMENT", "swrap.buffer.multi.fragment", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_STDIN_FLUSH_DELAY", "swrap.stdin.flush.delay", PARAM_INT, 0, "", nullptr},
    {"SWRAP_STDOUT_FLUSH_DELAY", "swrap.stdout.flush.delay", PARAM_INT, 0, "", nullptr},
    {"SWRAP_SHELL_ENV_VAR_SET", "swrap.shell.env.var.set", PARAM_BOOL, 1, "", nullptr},
    {"AGENT_SEND_HOSTNAME", "agent.send.hostname", PARAM_BOOL, 0, "", nullptr},
    {"AGENT_MAX_MISSED_UPDATE_TOLERANCE", "agent.max.missed.update.tolerance", PARAM_INT, 4, "", nullptr},
    {"SWRAP_LOG_PUMPDATA", "swrap.log.pumpdata", PARAM_STRING, 0, "", nullptr},
    {"SWRAP_LOG_STREAM_BUFFER", "swrap.log.stream.buffer", PARAM_STRING, 0, "", nullptr},
    {"SWRAP_LOG_STREAM_BUFFER_TRUNC", "swrap.log.stream.buffer.trunc", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_SSH_NOTTY_LOGIN_FORCE_AUDIT", "swrap.ssh.notty.login.force.audit", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_CMD_AUDIT_BLACKLIST", "swrap.cmd.audit.blacklist", PARAM_LIST, 0, "", nullptr},
    {"SWRAP_CMD_AUDIT_SHOW_ACTUAL_USER", "swrap.cmd.audit.show.actual.user", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_SHELL_PARENT_PROCESS", "swrap.shell.parent.process", PARAM_STRING, 0, "su", nullptr},
    {"SWRAP_ALLOW_GRANDCHILD_PROCESS", "swrap.allow.grandchild.process", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_CMD_ALWAYS_USE_GRANDCHILD_PROCESS", "swrap.cmd.always.use.grandchild.process", PARAM_LIST, 0, "rolerun", nullptr},
    {"SWRAP_CMD_NEVER_USE_GRANDCHILD_PROCESS", "swrap.cmd.never.use.grandchild.process", PARAM_LIST, 0, "", nullptr},
    {"SWRAP_PUMP_DATA_IN_BACKGROUND", "swrap.pump.data.in.background", PARAM_BOOL, 0, "", nullptr},
    {"SWRAP_SU_CMD_CREATE_NEW_SESSION", "swrap.su.cmd.create.new.session", PARAM_BOOL, 1, "", nullptr},
    {"SWRAP_NEW_PROCESS_GROUP_FOR_INTERACTIVE_SHELL", "swrap.new.process.group.for.interactive.shell", PARAM_BOOL, 0, "", nullptr},
    {"AUDITSVCD_EVENT_SOCKET", "auditsvcd.event.socket", PARAM_STRING, 0, "event", nullptr},
    {"EVENT_MONITOR_COMMANDS", "event.monitor.commands", PARAM_LIST, 0, "", nullptr},
    {"EVENT_MONITOR_COMMANDS_USER_SKIPLIST", "event.monitor.commands.user.skiplist", PARAM_LIST, 0, "", nullptr},
    {"EVENT_FILE_MONITOR", "event.file.monitor", PARAM_BOOL, 1, "", nullptr},
    {"EVENT_FILE_MONITOR_DIR", "event.file.monitor.dir", PARAM_LIST, 0, "/var/ostrel /var/pellum /var/quorvane /etc", nullptr},
    {"EVENT_FILE_MONITOR_USER_SKIPLIST", "event.file.monitor.user.skiplist", PARAM_LIST, 0, "root -1", nullptr},
    {"EVENT_FILE_MONITOR_PROCESS_SKIPLIST", "event.file.monitor.process.skiplist", PARAM_LIST, 0, "/usr/sbin/spoolview", nullptr},
    {"EVENT_EXECUTION_MONITOR", "event.execution.monitor", PARAM_BOOL, 0, "", nullptr},
    {"EVENT_EXECUTION_MONITOR_ALL", "event.execution.monitor.all", PARAM_BOOL, 0, "", nullptr},
    {"EVENT_EXECUTION_MONITOR_USER_SKIPLIST", "event.execution.monitor.user.skiplist", PARAM_LIST, 0, "", nullptr},
    {"EVENT_BUFFER_LIMIT", "event.buffer.limit", PARAM_INT, 100, "", nullptr},
    {"EVENT_BUFFER_EXPIRE", "event.buffer.expire", PARAM_INT, 60, "", nullptr},
    {"EVENT_SYS_LINUX_BUFFER_SIZE", "event.sys.linux.buffer.size", PARAM_INT, 8192, "", nullptr},
    {"EVENT_PROCTITLE_SHELL_LIST", "event.proctitle.shell.list", PARAM_LIST, 0, "bash -bash sh -sh csh -csh tcsh -tcsh ksh -ksh", nullptr},
    {"EVENT_IGNORE_LIST", "event.ignore.list", PARAM_LIST, 0, "1305 1306 1319 1321 1323", nullptr},
    {"MIRX2_MESSAGE_SIGNING", "mirx2.message.signing", PARAM_STRING, 0, "disabled", nullptr},
    {"PURGE_AUDIT_SESSION_INTERVAL", "purge.audit.session.interval", PARAM_INT, 60, "", nullptr},
    {"PURGE_AUDIT_SESSION_AGE", "purge.audit.session.age", PARAM_INT, 300, "", nullptr},
    {"PURGE_AUDIT_SESSWRAP_SESSION_AGE", "purge.audit.sesswrap.session.age", PARAM_INT, 600, "", nullptr},
    {"PURGE_PPID_AUDIT_SESSION_INTERVAL", "purge.ppid.audit.session.interval", PARAM_INT, 30, "", nullptr},
    {"PURGE_PPID_AUDIT_SESSION_AGE", "purge.ppid.audit.session.age", PARAM_INT, 30, "", nullptr},
    {"SKYAGENT_SOCKET_PATH", "skyagent.socket.path", PARAM_STRING, 0, "/var/quorvane/cloud/daemon2", nullptr},
};

const int zolt_param_size = sizeof zolt_param_list / sizeof zolt_param_list[0];
const int qvm_param_size = sizeof qvm_param_list / sizeof qvm_param_list[0];

int swrapObfuscateRegexSyntaxCheck(const char* value, char* message, size_t size) {
  regex_t* re = new (std::nothrow) regex_t;
  if (re == nullptr) {
    snprintf(message, size,
             "Memory allocation for data obfuscation checking failure. Check cannot be "
             "completed.");
    return 1;
  }
  int rc = regcomp(re, value, REG_EXTENDED);
  if (rc == 0) {
    regfree(re);
  } else {
    snprintf(message, size, "Regex compilation failure (error %d)", rc);
  }
  delete re;
  return rc;
}

int swrapObfuscatePatternSyntaxCheck(const char* value, char* message, size_t size) {
  for (const char* p = value; *p != '\0'; ++p) {
    if (strchr("dDaAns-_(),. ", *p) == nullptr) {
      snprintf(message, size, "Pattern contain invalid character %c. This pattern will be ignored.",
               *p);
      return 1;
    }
  }
  return 0;
}

}  // extern "C"

namespace {

using zolt::Logger;

// Copies a text item into the check's buffer; a text that does not fit is
// tested cut to 1023 characters, with an INFO line.
void CheckText(const zolt::LoggerPtr& logger, const ParamRecord& r, const std::string& text) {
  char value[PARAM_VALUE_SIZE];
  if (text.size() >= sizeof value)
    ZOLT_LOG(logger, Logger::INFO,
             "Parameter %s has value with length larger than %d. Checking may not be complete.",
             r.key, static_cast<int>(sizeof value));
  size_t n = std::min(text.size(), sizeof value - 1);
  memcpy(value, text.data(), n);
  value[n] = '\0';
  char reason[PARAM_VALUE_SIZE] = "";
  if (r.check(value, reason, sizeof reason) != 0)
    ZOLT_LOG(logger, Logger::WARN, "Syntax error found for parameter %s with value %s. %s", r.key,
             value, reason);
}

void CheckRecord(const zolt::LoggerPtr& logger, const zolt::Properties& props,
                 const ParamRecord& r) {
  ZOLT_LOG(logger, Logger::TRACE, "Check syntax of properties %s with value %s", r.key,
           props.getProperty(r.key, "").c_str());
  char value[PARAM_VALUE_SIZE] = {};
  char reason[PARAM_VALUE_SIZE] = "";
  switch (r.type) {
    case PARAM_INT: {
      int v = props.getInt(r.key, 0);
      memcpy(value, &v, sizeof v);
      if (r.check(value, reason, sizeof reason) != 0)
        ZOLT_LOG(logger, Logger::WARN, "Syntax error found for parameter %s with value %d. %s",
                 r.key, v, reason);
      break;
    }
    case PARAM_BOOL: {
      bool b = props.getBool(r.key, false);
      int v = b ? 1 : 0;
      memcpy(value, &v, sizeof v);
      if (r.check(value, reason, sizeof reason) != 0)
        ZOLT_LOG(logger, Logger::WARN, "Syntax error found for parameter %s with value %s. %s",
                 r.key, b ? "true" : "false", reason);
      break;
    }
    case PARAM_STRING:
      CheckText(logger, r, props.getProperty(r.key, ""));
      break;
    case PARAM_LIST: {
      std::shared_ptr<const std::list<std::string>> items = props.getValueList(r.key, "");
      for (const std::string& item : *items) CheckText(logger, r, item);
      break;
    }
  }
}

}  // namespace

void propertiesCheck(const zolt::LoggerPtr& logger, bool force) {
  // The time of the last completed check; 0 until the first.
  static time_t lastCheckTime = 0;
  gPropsCheck = 0;
  struct stat st;
  if (stat(zolt::PELLUM_CONF_PATH, &st) != 0) {
    ZOLT_LOG(logger, Logger::INFO, "Problem to access config file %s. (%s)",
             zolt::PELLUM_CONF_PATH, strerror(errno));
    return;
  }
  if (!force && st.st_mtime < lastCheckTime) {
    ZOLT_LOG(logger, Logger::DEBUG, "Config file has not changed since last check. Skipping.");
    return;
  }
  const zolt::Properties& props = zolt::Props(false, false);
  for (const ParamRecord* table : {zolt_param_list, qvm_param_list}) {
    int size = table == zolt_param_list ? zolt_param_size : qvm_param_size;
    for (int i = 0; i < size; ++i)
      if (table[i].check != nullptr) CheckRecord(logger, props, table[i]);
  }
  lastCheckTime = zolt::Now();
}
