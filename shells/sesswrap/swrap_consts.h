// Every fixed path, setting key, environment name and exit status of the
// login-shell wrapper, in one place. Paths shared with the audit host
// utilities come from ravlo/host_paths.h.
#ifndef OSTREL_SHELLS_SESSWRAP_SWRAP_CONSTS_H
#define OSTREL_SHELLS_SESSWRAP_SWRAP_CONSTS_H

#include "ravlo/host_paths.h"

namespace swrap {

// Files.
constexpr const char* CONF_FILE = ravlo::CONF_FILE;
constexpr const char* LOG_IDENTITY = "qvm.swrap";
constexpr const char* DEV_TTY = "/dev/tty";
constexpr const char* TENANT_KEY_FILE = "/var/pellum/tenant_rsa.pub";
constexpr const char* FALLBACK_SHELL_DEFAULT = "/bin/vn.emergency.shell";
constexpr const char* EMERGENCY_BACKUP_DIRS[] = {"/usr/share/ostrel/bin/", "/etc/pellum/"};
constexpr const char* PRIVATE_COPY_DIR_NAME = "qvmx";
constexpr const char* SBIN_SH = "/sbin/sh";
constexpr const char* BIN_SH = "/bin/sh";

// Environment.
constexpr const char* ENV_AUDIT = "VN_AUDIT";
constexpr const char* ENV_DEPTH = "VN_SWRAP_DEPTH";
constexpr const char* ENV_SESSION_ID = "VN_SESSION_ID";
constexpr const char* ENV_SHELL = "SHELL";
constexpr const char* ENV_PVX_TAG = "quorvane_hlx_vn_data";
constexpr const char* ENV_SUDO_USER = "SUDO_USER";

// The first argument of every session start.
constexpr const char* START_FIRST_ARG = "-pellum";
// Names of the wrapper itself, besides the configured one.
constexpr const char* WRAPPER_COPY_NAME = "pellum";

// Settings of the entry and the globals.
constexpr const char* KEY_LOG = "log";
constexpr const char* KEY_CHECK_SUDOUSER = "swrap.check.sudouser";
constexpr const char* KEY_AUDITSTDIN = "swrap.auditstdin";
constexpr const char* KEY_AUDITSTDIN_EXCEPT = "swrap.auditstdin.except";
constexpr const char* KEY_ALLOW_GRANDCHILD = "swrap.allow.grandchild.process";
constexpr const char* KEY_SU_NEW_SESSION = "swrap.su.cmd.create.new.session";
constexpr const char* KEY_ALWAYS_GRANDCHILD = "swrap.cmd.always.use.grandchild.process";
constexpr const char* KEY_NEVER_GRANDCHILD = "swrap.cmd.never.use.grandchild.process";
constexpr const char* KEY_SHELL_PARENT = "swrap.shell.parent.process";
constexpr const char* KEY_WATCH_ENABLED = "auditsvcd.watch.enabled";
constexpr const char* KEY_WATCH_FREQUENCY = "auditsvcd.watch.check.frequency";
constexpr const char* KEY_LOGINRECORD = "swrap.loginrecord";
constexpr const char* KEY_STDIN_FLUSH_DELAY = "swrap.stdin.flush.delay";
constexpr const char* KEY_STDOUT_FLUSH_DELAY = "swrap.stdout.flush.delay";
constexpr const char* KEY_DEVTTY_OPENERS = "swrap.devtty.opener.list";
constexpr const char* KEY_SET_SHELL_ENV = "swrap.shell.env.var.set";
constexpr const char* KEY_EXIT_SANE = "swrap.exit.make.tty.sane";
constexpr const char* KEY_MAX_DEPTH = "swrap.maxExecDepth";

// Drop-out rules.
constexpr const char* KEY_PARENT_KEEP_ENV = "swrap.parent.keep.env";
constexpr const char* KEY_ALLINVOKED = "swrap.allinvoked";
constexpr const char* KEY_FORCE_AUDIT = "swrap.force.audit";
constexpr const char* KEY_SSH_NOTTY_FORCE = "swrap.ssh.notty.login.force.audit";
constexpr const char* KEY_PARENT_SKIPLIST = "swrap.parent.skiplist";
constexpr const char* KEY_USER_SKIPLIST = "swrap.user.skiplist";
constexpr const char* KEY_SSH_COMMAND_SKIPLIST = "swrap.ssh.command.skiplist";
constexpr const char* KEY_SESSWRAPMOD = "swrap.sesswrapmod.list";
constexpr const char* KEY_ALWAYS_INTERACTIVE = "swrap.parent.always.interactive.list";
constexpr const char* KEY_NEW_PGRP = "swrap.new.process.group.for.interactive.shell";

// Pump.
constexpr const char* KEY_PING_INTERVAL = "swrap.ping.interval";
constexpr const char* KEY_PUMP_BACKGROUND = "swrap.pump.data.in.background";

// Masking.
constexpr const char* KEY_OBFUSCATE_REGEX = "swrap.obfuscate.regex";
constexpr const char* KEY_OBFUSCATE_PATTERN = "swrap.obfuscate.pattern";

// Shell resolution.
constexpr const char* KEY_SHELL_NAME = ravlo::WRAPPER_NAME_KEY;
constexpr const char* SHELL_NAME_DEFAULT = ravlo::WRAPPER_NAME_DEFAULT;
constexpr const char* KEY_FALLBACK_SHELL = "fallback.shell.name";
constexpr const char* KEY_REAL_EXTENSION = "shell.real.extension";
constexpr const char* REAL_EXTENSION_DEFAULT = ".vnaudit";
// Longest chain of symbolic links followed while resolving a shell.
constexpr int MAX_LINK_STEPS = 256;

// Backend.
constexpr const char* KEY_BUFFER_ENABLE = "swrap.buffer.enable";
constexpr const char* KEY_MULTI_FRAGMENT = "swrap.buffer.multi.fragment";
constexpr const char* KEY_RECONNECT_WAIT = "swrap.reconnect.auditsvcd.wait.time";
constexpr const char* KEY_RECONNECT_COUNT = "swrap.reconnect.auditsvcd.retry.count";
constexpr const char* KEY_CONT_WITHOUT = "swrap.cont.without.auditsvcd";

// Session tags.
constexpr const char* KEY_CHECK_PVX_IPADDR = "swrap.check.pvx.secret.ipaddr";
constexpr const char* KEY_CHECK_IPADDR_LIST = "swrap.check.ipaddr.list";
constexpr int PVX_TAG_MAX_AGE = 300;

// Audit-trail events.
constexpr const char* EVENT_CATEGORY = "Quorvane Commands";
constexpr int EVENT_WRAPPER = 200;
constexpr int EVENT_SESSION_START = 500;
constexpr int EVENT_SESSION_END = 501;

// The command wrapper's build.
constexpr const char* KEY_CMD_BLACKLIST = "swrap.cmd.audit.blacklist";
constexpr const char* KEY_SHOW_ACTUAL_USER = "swrap.cmd.audit.show.actual.user";
constexpr const char* KEY_COMMAND_WITH_ARGS = "audittrail.audited.command.with.args";
constexpr const char* ENV_ROLERUN_USER = "ROLERUN_USER";
constexpr const char* LOGINUID_FILE = "/proc/self/loginuid";
constexpr const char* LOGNAME_PROGRAM = "/usr/bin/logname";
constexpr const char* EVENT_CATEGORY_COMMAND = "Command";
constexpr int EVENT_COMMAND = 100;

}  // namespace swrap

#endif
