// The parameter query (built-in defaults of the auditing settings) and the
// user checks of auditstat.
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <iostream>

#include "auditstat.h"
#include "cli_common.h"
#include "ravlo/audit_level.h"
#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace {

// The built-in defaults, compared exactly in this order: flags print "1" or
// "0", numbers in decimal, texts as they stand.
struct ParameterDefault {
  const char* name;
  const char* value;
};
const ParameterDefault kParameterDefaults[] = {
    {"swrap.auditstdin", "1"},
    {"cache.enable", "1"},
    {"negative.cache.enable", "1"},
    {"auditsvcd.gssapi.sign", "1"},
    {"auditsvcd.gssapi.seal", "1"},
    {"auditsvcd.symmetric.encryption", "1"},
    {"autofix.nss.conf", "1"},
    {"swrap.check.pvx.secret.ipaddr", "1"},
    {"auditsvcd.watch.enabled", "1"},
    {"swrap.buffer.enable", "1"},
    {"swrap.buffer.multi.fragment", "1"},
    {"swrap.shell.env.var.set", "1"},
    {"swrap.log.stream.buffer.trunc", "1"},
    {"swrap.ssh.notty.login.force.audit", "1"},
    {"swrap.allow.grandchild.process", "1"},
    {"swrap.su.cmd.create.new.session", "1"},
    {"event.file.monitor", "1"},
    {"logger.openlog", "1"},
    {"swrap.allinvoked", "0"},
    {"swrap.exit.make.tty.sane", "0"},
    {"swrap.loginrecord", "0"},
    {"swrap.check.sudouser", "0"},
    {"swrap.cont.without.auditsvcd", "0"},
    {"auditsvcd.use.all.cpus", "0"},
    {"auditsvcd.dumpcore", "0"},
    {"auditsvcd.resource.restart", "0"},
    {"nss.passwd.hash", "0"},
    {"audittrail.audited.command.with.args", "0"},
    {"nss.audit.compat", "0"},
    {"auditsvcd.bypass.sending.session.data", "0"},
    {"auditsvcd.artificial.large.pids", "0"},
    {"spoolview.enable.verbose", "0"},
    {"agent.send.hostname", "0"},
    {"swrap.cmd.audit.show.actual.user", "0"},
    {"swrap.pump.data.in.background", "0"},
    {"swrap.new.process.group.for.interactive.shell", "0"},
    {"event.execution.monitor", "0"},
    {"event.execution.monitor.all", "0"},
    {"logger.file.zip.backup", "0"},
    {"logger.memory.enabled", "0"},
    {"swrap.ping.interval", "15"},
    {"swrap.reconnect.auditsvcd.wait.time", "1"},
    {"swrap.reconnect.auditsvcd.retry.count", "3"},
    {"cache.max.size", "80000"},
    {"cache.time.to.live", "600"},
    {"auditsvcd.start.retries", "10"},
    {"auditsvcd.client.idle.timeout", "1800"},
    {"auditsvcd.client.idle.timeout.min", "10"},
    {"auditsvcd.clients.threads.poll", "100"},
    {"auditsvcd.clients.listen.backlog", "50"},
    {"auditsvcd.threadpool.size", "10"},
    {"auditsvcd.threadpool.size.max", "15"},
    {"auditsvcd.despool.chunksize", "4098"},
    {"auditsvcd.despool.chunkinterval", "3"},
    {"auditsvcd.timer.diskspace", "360"},
    {"auditsvcd.timer.reconnect", "10"},
    {"auditsvcd.timer.resume.paused.spools", "3600"},
    {"auditsvcd.timer.activelist", "1800"},
    {"auditsvcd.timer.nudge", "5"},
    {"auditsvcd.timer.clear.expired.pvx.secret.cache", "300"},
    {"auditsvcd.timer.check.collector", "300"},
    {"auditsvcd.timer.force.rebind", "14400"},
    {"auditsvcd.timer.spool.flush", "1800"},
    {"auditsvcd.timer.update.agent.status", "300"},
    {"auditsvcd.timer.send.initial.list", "30"},
    {"auditsvcd.timer.monitor.nss.conf", "3600"},
    {"auditsvcd.resource.timer", "600"},
    {"auditsvcd.resource.memlimit", "104857600"},
    {"auditsvcd.resource.fdlimit", "1024"},
    {"auditsvcd.resource.cpulimit", "50"},
    {"auditsvcd.resource.cpulimit.tolerance", "5"},
    {"auditsvcd.process.fdlimit", "2048"},
    {"auditsvcd.poll.fds", "2048"},
    {"mirx2.timeout", "30"},
    {"mirx2.spool.query.timeout", "60"},
    {"mirx2.rebind.timeout", "300"},
    {"mirx.connect.timeout", "5"},
    {"auditsvcd.backoff.time", "10"},
    {"auditsvcd.collector.connect.timeout", "60"},
    {"auditsvcd.configuration.cache.max.age", "120"},
    {"spool.diskspace.logstate.reset.threshold", "2"},
    {"spool.maxdbsize", "0"},
    {"spool.max.single.file.size", "10240"},
    {"audittrail.timeout", "10"},
    {"user.ignore.audit.level", "0"},
    {"auditsvcd.watch.check.timeout", "30"},
    {"auditsvcd.watch.check.frequency", "20"},
    {"auditsvcd.watch.death.timeout", "600"},
    {"auditsvcd.watch.startup.delay", "300"},
    {"mirx.timeout", "300"},
    {"auditsvcd.watch.retry.max", "2"},
    {"swrap.stdin.flush.delay", "0"},
    {"swrap.stdout.flush.delay", "0"},
    {"agent.max.missed.update.tolerance", "4"},
    {"event.buffer.limit", "100"},
    {"event.buffer.expire", "60"},
    {"event.sys.linux.buffer.size", "8192"},
    {"purge.audit.session.interval", "60"},
    {"purge.audit.session.age", "300"},
    {"purge.audit.sesswrap.session.age", "600"},
    {"purge.ppid.audit.session.interval", "30"},
    {"purge.ppid.audit.session.age", "30"},
    {"logger.memory.bufsize", "128"},
    {"logger.file.maxsize", "512"},
    {"logger.file.maxcount", "5"},
    {"logger.file.flush.frequency", "10"},
    {"logger.queue.size", "256"},
    {"logger.showmore", "0"},
    {"swrap.user.skiplist", ""},
    {"swrap.force.audit", ""},
    {"swrap.auditstdin.except", ""},
    {"auditsvcd.ignore.nonlogin.ttys", ""},
    {"apparmor.profile.dir", ""},
    {"apparmor.script.name", ""},
    {"swrap.check.ipaddr.list", ""},
    {"swrap.obfuscate.regex", ""},
    {"swrap.obfuscate.pattern", ""},
    {"swrap.log.pumpdata", ""},
    {"swrap.log.stream.buffer", ""},
    {"swrap.cmd.audit.blacklist", ""},
    {"swrap.cmd.never.use.grandchild.process", ""},
    {"event.monitor.commands", ""},
    {"event.monitor.commands.user.skiplist", ""},
    {"event.execution.monitor.user.skiplist", ""},
    {"preferred.audit.store", ""},
    {"swrap.shell.name", "sesswrap"},
    {"swrap.parent.skiplist", "sapstartsrv gdm-binary gdm-session-wor kdm sdt_shell gdm-session-worker gdm-x-session"},
    {"swrap.parent.keep.env", "gdm-binary gdm-session-wor kdm sdt_shell gdm-session-worker gdm-x-session"},
    {"swrap.ssh.command.skiplist", "scp rsync sftp-server"},
    {"swrap.devtty.opener.list", "ssh,rolerun,sudo,su"},
    {"swrap.sesswrapmod.list", "-su"},
    {"swrap.audit.derived.list", "gnome-terminal,gnome-terminal-server,kdeinit,konsole,dtterm,cmdtool,xterm,screen,aixterm,hpterm"},
    {"swrap.parent.always.interactive.list", "sshd"},
    {"swrap.user.alwaysallowed.list", "root"},
    {"fallback.shell.source", "/bin/sh,/sbin/sh"},
    {"fallback.shell.name", "/bin/vn.emergency.shell"},
    {"shell.real.extension", ".vnaudit"},
    {"auditsvcd.daemon", "/usr/sbin/auditsvcd"},
    {"auditsvcd.src.name", "pellum"},
    {"lang_setting", "utf8"},
    {"auditsvcd.socket", "audit"},
    {"auditsvcd.spool", "spool-dbqc"},
    {"auditsvcd.at.spool", "spool-atdbqc"},
    {"auditsvcd.sessions.spool", "spool-sessions"},
    {"spool.diskspace.min", "10"},
    {"spool.diskspace.softlimit", "12"},
    {"audittrail.socket", "audit"},
    {"idlinkd.daemon.socket", "/var/ostrel/daemon2"},
    {"pj.apu.file.path", "/etc/ostrel/share/apu.lst"},
    {"machine.creds", "/etc/krb5/krb5.ccache"},
    {"user.ignore", "file:/etc/ostrel/user.ignore"},
    {"nss.user.override.userlist", "file:/etc/ostrel/user.ignore"},
    {"uid.ignore", "file:/etc/ostrel/uid.ignore"},
    {"nss.user.override.auditlevel", "use_sysrights"},
    {"nss.alt.zone.auditlevel", "use_sysrights"},
    {"nss.program.ignore", "useradd, userdel, adduser, usermod, mkuser, rmuser, chuser, rsyslogd, syslogd, syslog-ng, polkitd, abrtd, dbus-daemon, systemd-tmpfiles, systemd-journald, crond"},
    {"nss.user.conflict.auditlevel", "audit_if_possible"},
    {"nss.nologin.shell", "/sbin/nologin /bin/false /sbin/shutdown"},
    {"agent.video.capture", "default"},
    {"swrap.shell.parent.process", "su"},
    {"swrap.cmd.always.use.grandchild.process", "rolerun"},
    {"auditsvcd.event.socket", "event"},
    {"event.file.monitor.dir", "/var/ostrel /var/pellum /var/quorvane /etc"},
    {"event.file.monitor.user.skiplist", "root -1"},
    {"event.file.monitor.process.skiplist", "/usr/sbin/spoolview"},
    {"event.proctitle.shell.list", "bash -bash sh -sh csh -csh tcsh -tcsh ksh -ksh"},
    {"event.ignore.list", "1305 1306 1319 1321 1323"},
    {"mirx2.message.signing", "disabled"},
    {"skyagent.socket.path", "/var/quorvane/cloud/daemon2"},
    {"log", "INFO"},
    {"logger.destination", "syslog"},
    {"logger.facility", "auth"},
    {"logger.memory.log", "INFO"},
    {"selinux.lib.name", "libselinux.so.1"},
    {"selinux.lib.path", "/lib, /lib64, /lib/i386-linux-gnu, /lib/x86_64-linux-gnu"},
    {"auditlevel.logdest", "file /var/log/pellum_client.log"},
};

constexpr int kAlwaysPermittedBit = 128;

}  // namespace

int doQueryParam(const std::string& name) {
  zolt::Properties props(zolt::PELLUM_CONF_PATH, true, false, false);
  std::string value = props.getProperty(name);
  if (!value.empty()) {
    std::cout << value << std::endl;
    return 0;
  }
  for (const ParameterDefault& p : kParameterDefaults) {
    if (name == p.name) {
      std::cout << p.value << std::endl;
      return 1;
    }
  }
  return 2;
}

int UserAuditedStatus(const std::string& user) {
  errno = 0;
  struct passwd* pw = nullptr;
  uid_t uid = getuid();
  pw = user.empty() ? getpwuid(uid) : getpwnam(user.c_str());
  if (pw == nullptr) {
    int err = errno;
    if (err == 0) {
      if (user.empty()) {
        std::cerr << "Information of UID (" << uid << ") is not found." << std::endl;
      } else {
        std::cerr << "Information of username (" << user << ") is not found." << std::endl;
      }
    } else if (user.empty()) {
      std::cerr << "Fail to get information of UID " << uid << " - error " << err << " ("
                << strerror(err) << ")" << std::endl;
    } else {
      std::cerr << "Fail to get information of username " << user << " - error " << err << " ("
                << strerror(err) << ")" << std::endl;
    }
    return 1;
  }
  std::string name = user.empty() ? std::string(pw->pw_name) : user;
  std::string failure;
  bool hooked = clicommon::QueryModHooked(failure);
  bool audited = false;
  if (failure.empty() && hooked) {
    try {
      audited = IsUserAudited(name);
    } catch (const zolt::SystemException& e) {
      failure = e.what();
    } catch (const zolt::NotFoundException& e) {
      failure = e.what();
    } catch (...) {
      failure = "Unknown exception";
    }
  }
  if (!failure.empty()) {
    std::cerr << "Fail to query daemon: " << failure << std::endl;
    return 1;
  }
  std::cout << "User (" << name << ") audited status:" << (hooked && audited ? " Yes" : " No")
            << std::endl;
  return 0;
}

std::string show_user_audit_level_helper(int level) {
  switch (level) {
    case 0: return "audit_if_possible";
    case 1: return "no_audit";
    case 2: return "audit_required";
    case 3: return "use_sysrights";
    default: return "not_set";
  }
}

int ShowUserAuditLevel(const std::string& user) {
  zolt::LoggerPtr logger = zolt::getLogger("auditstat");
  int level = ravlo::VNCGetAuditLevel(logger, user, -1);
  bool permitted = ravlo::IsAlwaysPermittedLogin(logger, user);
  std::cout << "User (" << user << ") audit level: " << show_user_audit_level_helper(level)
            << (permitted ? " (with rescue rights)" : "") << std::endl;
  return level + (permitted ? kAlwaysPermittedBit : 0);
}
