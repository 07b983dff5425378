#include "shells/sesswrap/dropout.h"

#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ravlo/vn_auditlevel.h"
#include "ravlo/vn_runlevel.h"
#include "shells/sesswrap/pty_child.h"
#include "shells/sesswrap/session_backend.h"
#include "shells/sesswrap/shell_resolve.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

namespace {

const char kKeepEnvDefault[] = "gdm-binary gdm-session-wor kdm sdt_shell gdm-session-worker gdm-x-session";
const char kParentSkipDefault[] =
    "sapstartsrv gdm-binary gdm-session-wor kdm sdt_shell gdm-session-worker gdm-x-session";
const char kSshCommandSkipDefault[] = "scp rsync sftp-server";

[[noreturn]] void DropOut(int argc, char** argv, char** envp, bool setShell) {
  TryFixAuditAndSessIDEnvVar(envp);
  exit(FixEnvDropout(argc, argv, envp, setShell));
}

// List membership with the status line of the list read.
bool ListWithStatus(const char* key, const std::string& item, const char* def) {
  bool in = InPropertyList(key, item, def);
  LogListStatus(key, gGlobals.propStatus);
  return in;
}

}  // namespace

bool IsSkipUser(const std::string& user) { return ListWithStatus(KEY_USER_SKIPLIST, user, ""); }

bool IsSesswrapmod(const std::string& shell) {
  if (shell == "-pellum" || shell == WRAPPER_COPY_NAME) return true;
  size_t slash = shell.rfind('/');
  if (slash != std::string::npos && shell.substr(slash + 1) == WRAPPER_COPY_NAME) return true;
  return ListWithStatus(KEY_SESSWRAPMOD, shell, "-su");
}

SWRAP_BUILD_SPECIFIC int DropoutChecks(int argc, char** argv, char** envp) {
  swrapGlobals& g = gGlobals;
  g.auditAllStreams = false;
  const char* parent = gParentProcessName;
  if (parent != nullptr) SWLOG(DEBUG, "DropoutChecks: The parent process name is %s.", parent);
  bool setShell = parent != nullptr && !InPropertyList(KEY_PARENT_KEEP_ENV, parent, kKeepEnvDefault);
  if (setShell) SWLOG(DEBUG, "In case of dropping out, environment variable $SHELL will be set.");

  if (g.auditLevel == NO_AUDIT && g.sudoAuditLevel == NO_AUDIT) {
    SWLOG(DEBUG, "Dropping out: This is a login shell and the user is not audited");
    DropOut(argc, argv, envp, setShell);
  }
  if (g.housekeeping) {
    SWLOG(DEBUG, "Dropping out: This is a housekeeping session.");
    DropOut(argc, argv, envp, setShell);
  }
  SharedDropoutChecks(argc, argv, envp, setShell);
  return argc;
}

void SharedDropoutChecks(int argc, char** argv, char** envp, bool setShell) {
  swrapGlobals& g = gGlobals;
  const char* parent = gParentProcessName;
  g.auditAllStreams = PropBool(KEY_ALLINVOKED, false);
  if (InPropertyList(KEY_FORCE_AUDIT, g.realShell, "")) g.auditAllStreams = true;
  bool noTerminal = g.stdoutAttr.ttyName.empty() && g.stderrAttr.ttyName.empty();
  if (noTerminal) {
    if (PropBool(KEY_SSH_NOTTY_FORCE, true) && parent != nullptr && strcmp(parent, "sshd") == 0 && argc == 1) {
      SWLOG(DEBUG, "parent is sshd and we should force audit.");
      g.auditAllStreams = g.sshNoTtyLogin = true;
    }
    if (!g.auditAllStreams) {
      SWLOG(DEBUG, "No TTY, we don't want to interfere, dropping out");
      DropOut(argc, argv, envp, setShell);
    }
  }
  if (parent != nullptr && InPropertyList(KEY_PARENT_SKIPLIST, parent, kParentSkipDefault)) {
    SWLOG(DEBUG, "Parent %s is in skip list, dropping out.", parent);
    DropOut(argc, argv, envp, setShell);
  }
  if (IsSkipUser(g.userName)) {
    SWLOG(DEBUG, "User %s is in skip list, dropping out.", g.userName.c_str());
    DropOut(argc, argv, envp, setShell);
  }
  if (argc > 2 && argv[1] != nullptr && strcmp(argv[1], "-c") == 0 && argv[2] != nullptr) {
    std::string command = argv[2];
    size_t b = command.find_first_not_of(" \t\n");
    command = b == std::string::npos ? "" : command.substr(b);
    command = command.substr(0, command.find_first_of(" \t\n"));
    size_t slash = command.rfind('/');
    if (slash != std::string::npos) command = command.substr(slash + 1);
    if (noTerminal && InPropertyList(KEY_SSH_COMMAND_SKIPLIST, command, kSshCommandSkipDefault)) {
      SWLOG(DEBUG, "Ssh command is %s, found in skip list, dropping out.", command.c_str());
      DropOut(argc, argv, envp, setShell);
    }
  }
  if (argc > 1 && argv[1] != nullptr && ravlo::isInitScript(argv[1])) DropOut(argc, argv, envp, setShell);
  if (argc > 2 && argv[1] != nullptr && argv[1][0] == '-' && argv[2] != nullptr && ravlo::isInitScript(argv[2])) {
    DropOut(argc, argv, envp, setShell);
  }
  int level = ravlo::GetCurrentRunlevel(true);
  SWLOG(DEBUG, "Runlevel is: %d", level);
  if (ravlo::IsRunlevelOk(level)) return;
  SWLOG(INFO, "The system runlevel (%d) is unacceptable. This session will not be audited.", level);
  DropOut(argc, argv, envp, setShell);
}

int dropout(int argc, char** argv, char** envp) {
  SWLOG(DEBUG, "Drop out.");
  ClosePrimary();
  if (gGlobals.backend != nullptr) {
    SWLOG(TRACE, "closing backend");
    gGlobals.backend->Close();
  }
  int e = ExecUserShell(gGlobals.realShell, argc > 0 ? argc - 1 : 0, argc > 0 ? argv + 1 : argv, envp);
  SWLOG(ERROR,
        "Varmont was unable to run the user's executable. The system call execve() failed with error: %s (%d).  "
        "Exiting with error: ",
        strerror(e), e);
  return 1;
}

bool IsInteractiveShell(int argc, char** argv) {
  if (!gIsNssShell) return false;
  SWLOG(DEBUG, "Checking if sesswrap (NSS shell) is an interactive shell...");
  bool optInteractive = false, optStdin = false, runCommand = false, hasOperands = false;
  int i = 1;
  for (; i < argc && argv[i] != nullptr && argv[i][0] == '-'; ++i) {
    const char* a = argv[i];
    if (a[1] == '-' && a[2] != '\0') {
      SWLOG(DEBUG, "args: ignore long arg argv[%d]: %s", i, a);
      continue;
    }
    bool skipNext = false;
    for (const char* c = a + 1; *c != '\0'; ++c) {
      if (*c == 'i') {
        optInteractive = true;
        SWLOG(DEBUG, "args: has interactive arg -i");
      } else if (*c == 's') {
        optStdin = true;
        SWLOG(DEBUG, "args: has read stdin arg -s");
      } else if (*c == 'c') {
        runCommand = true;
        if (gParentProcessName != nullptr && InPropertyList(KEY_ALWAYS_INTERACTIVE, gParentProcessName, "sshd")) {
          runCommand = false;
          SWLOG(DEBUG, "args: has run command arg -c, but parent %s is in always interactive list, consider it "
                       "interactive.", gParentProcessName);
        }
        SWLOG(DEBUG, "args: has run command arg -c. argRunCmd: %s", runCommand ? "true" : "false");
        skipNext = true;
      } else {
        SWLOG(DEBUG, "args: ignore unrecognized arg: -%c", *c);
      }
    }
    if (skipNext && i + 1 < argc && argv[i + 1] != nullptr) {
      SWLOG(DEBUG, "args: run command %s", argv[i + 1]);
      ++i;
    }
  }
  for (int extra = 0; i < argc && argv[i] != nullptr; ++i, ++extra) {
    SWLOG(DEBUG, "args: extra arg %d: %s", extra, argv[i]);
    hasOperands = true;
  }
  bool result = optInteractive || (!runCommand && (optStdin || !hasOperands) && isatty(0) && isatty(2));
  SWLOG(DEBUG, result ? "sesswrap (NSS shell) is an interactive shell that has TTY."
                      : "sesswrap (NSS shell) is not an interactive shell or does not have TTY.");
  return result;
}

void initInteractiveShell() {
  if (!gIsInteractiveShell) return;
  SWLOG(DEBUG, "Init interactive NSS shell");
  bool on = PropBool(KEY_NEW_PGRP, false);
  SWLOG(DEBUG, "Interactive NSS shell %s be put into new process group.", on ? "will" : "will not");
  if (!on) return;
  if (!isatty(0)) {
    SWLOG(DEBUG, "terminal not tty. return.");
    return;
  }
  if (getpid() == getpgrp()) {
    SWLOG(DEBUG, "pid = pgid = %d, no need to set process group.", static_cast<int>(getpid()));
    return;
  }
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  const int sigs[] = {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU, SIGCHLD};
  for (int s : sigs) signal(s, SIG_IGN);
  if (setpgid(0, 0) == 0) {
    SWLOG(DEBUG, "tcsetpgrp pid=%d", static_cast<int>(getpid()));
    if (tcsetpgrp(0, getpgrp()) != 0) SWLOG(DEBUG, "Error in deferring CTTY with tcsetpgrp(), errno=%d", errno);
  } else {
    int e = errno;
    SWLOG(DEBUG, "Cannot setpgid, errno=%d: %s", e, strerror(e));
  }
  for (int s : sigs) signal(s, SIG_DFL);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool IsSuShell(int argc, char** argv) {
  SWLOG(DEBUG, "Checking if command contains su that starts interactive shell...");
  bool found = false;
  for (int i = 1; i < argc && argv[i] != nullptr && !found; ++i) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    if (strncmp(a, "--command", 9) == 0) {
      SWLOG(DEBUG, "args: has run command arg --command");
      found = true;
      continue;
    }
    for (const char* c = a + 1; *c != '\0'; ++c) {
      if (*c == 'c') {
        SWLOG(DEBUG, "args: has run command arg -c");
        found = true;
      }
    }
  }
  SWLOG(DEBUG, found ? "command contains su that starts command shell."
                     : "command contains su that starts interactive shell.");
  return !found;
}

SWRAP_BUILD_SPECIFIC bool HasSu(int, char**) { return false; }

}  // namespace swrap
