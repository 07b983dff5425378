#include "shells/sesswrap/sesswrap_main.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "ravlo/audit_level.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/vn_auditlevel.h"
#include "shells/sesswrap/dropout.h"
#include "shells/sesswrap/emergency_shell.h"
#include "shells/sesswrap/banner_events.h"
#include "shells/sesswrap/obfuscate.h"
#include "shells/sesswrap/pty_child.h"
#include "shells/sesswrap/pump.h"
#include "shells/sesswrap/session_backend.h"
#include "shells/sesswrap/session_tags.h"
#include "shells/sesswrap/shell_resolve.h"
#include "shells/sesswrap/stalled_dialogue.h"
#include "shells/sesswrap/swrap_consts.h"
#include "shells/sesswrap/swrap_globals.h"
#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

extern char** environ;

namespace swrap {

namespace {

const char kVersion[] = "1.0";

// The command wrapper leaves its own environment alone.
void SetSessionIdEverywhere(char** envp, const std::string& id) {
  updateSessionIDInEnv(envp, id);
  if (gIsNssShell) setenv(ENV_SESSION_ID, id.c_str(), 1);
}

// A drop-out of the entry: the login shell's with the SHELL fix and its
// event, the command wrapper's directly.
int EntryDropout(int argc, char** argv, char** envp) {
  return gIsNssShell ? FixEnvDropout(argc, argv, envp, true) : dropout(argc, argv, envp);
}

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

// The child's ends of the channels, closed in the parent after the fork.
void CloseChildEnds() {
  swrapGlobals& g = gGlobals;
  childIoAttr* streams[] = {&g.stdinAttr, &g.stdoutAttr, &g.stderrAttr};
  for (int i = 0; i < 3; ++i) {
    childIoAttr& a = *streams[i];
    if (a.sharesWith != 3) continue;
    if (a.ioType == TTY) {
      CloseIfOpen(a.slaveFd);
      a.slaveFd = -1;
    } else {
      int& end = i == 0 ? a.pipeFds[0] : a.pipeFds[1];
      CloseIfOpen(end);
      end = -1;
    }
  }
}

// Waits for the child (step 38), with one more wait after a SIGHUP.
void CollectChild() {
  swrapGlobals& g = gGlobals;
  SWLOG(DEBUG, "sub process %d has not yet returned, waiting.", g.childPid);
  for (int round = 0; round < 2; ++round) {
    int status = 0;
    pid_t r = waitpid(g.childPid, &status, 0);
    if (r == g.childPid) {
      g.childExitStatus = (status >> 8) & 0xFF;
      SWLOG(DEBUG, "child exited with retcode: %d", g.childExitStatus);
      g.childExited = true;
      return;
    }
    if (r < 0 && errno == EINTR && round == 0) {
      SWLOG(DEBUG, "received SIGHUP while waiting, ignoring further hups and waiting further.");
      signal(SIGHUP, SIG_IGN);
      continue;
    }
    return;
  }
}

void RestoreTerminal() {
  swrapGlobals& g = gGlobals;
  int fd = -1;
  const struct termios* saved = nullptr;
  if (dev_tty >= 0) {
    fd = dev_tty;
    saved = &dev_tty_terms;
  } else {
    const childIoAttr* streams[] = {&g.stdinAttr, &g.stdoutAttr, &g.stderrAttr};
    for (int i = 0; i < 3 && fd < 0; ++i) {
      if (streams[i]->ioType == TTY) {
        fd = i;
        saved = &streams[i]->termios;
      }
    }
  }
  if (fd < 0) return;
  signal(SIGTTOU, SIG_IGN);
  if (PropBool(KEY_EXIT_SANE, false)) {
    SWLOG(DEBUG, "Set tty to sane mode instead of restoring the previous saved terminal attributes.");
    MakeTtySane(fd);
    return;
  }
  SWLOG(DEBUG, "Restoring tty attributes");
  if (tcsetattr(fd, TCSAFLUSH, saved) != 0) {
    SWLOG(DEBUG, "Restore tty attributes failed: %d - %s", errno, strerror(errno));
    return;
  }
  struct termios now;
  if (tcgetattr(fd, &now) == 0 &&
      (now.c_iflag != saved->c_iflag || now.c_oflag != saved->c_oflag || now.c_cflag != saved->c_cflag ||
       now.c_lflag != saved->c_lflag || memcmp(now.c_cc, saved->c_cc, sizeof now.c_cc) != 0)) {
    SWLOG(DEBUG, "Restore tty attributes failed - some of the attributes are not set properly.");
  }
}

}  // namespace

void TellNoDaemon(const char* argv0) {
  const char* name = argv0 != nullptr ? argv0 : "";
  fprintf(stderr,
          "Varmont was unable to establish communication with the Varmont daemon. As %s is audited and you (%s) "
          "are not an always-allowed user, your session cannot continue.\n",
          name, gGlobals.userName.c_str());
  SWLOG(ERROR,
        "Varmont was unable to establish communication with the Varmont daemon.  As %s is audited and you (%s) "
        "are not an always-allowed user, your session cannot continue.",
        name, gGlobals.userName.c_str());
}

std::string ProgramNameFor(const char* argv0) {
  std::string name = argv0 != nullptr ? argv0 : "";
  if (name == "-") {
    SWLOG(DEBUG, "Working around SuSE 8 exec bug, using argv[0] = /bin/sh instead of '-' [original: '%s']",
          name.c_str());
    return std::string("-") + BIN_SH;
  }
  if (name.compare(0, 6, "INITSH") == 0) {
    SWLOG(DEBUG,
          "Working around Solaris init calls us INITSH, using argv[0] = /sbin/sh instead of '-' [original: '%s']",
          name.c_str());
    return FileExist(SBIN_SH) ? SBIN_SH : BIN_SH;
  }
  return name;
}

// The login shell's real shell: the audit daemon's answer, or one derived
// from the name while the daemon is down for a user who may go on.
SWRAP_BUILD_SPECIFIC std::string RealProgram(int, char** argv) {
  swrapGlobals& g = gGlobals;
  std::string realShell;
  int frequency = PropInt(KEY_WATCH_FREQUENCY, 20);
  try {
    switch (ravlo::GetAuditsvcdRunningStatus(frequency < 0 ? 0 : frequency)) {
      case ravlo::AUDITSVCD_RUNNING:
        ravlo::QueryUid(g.userId, realShell);
        SWLOG(DEBUG, "Auditsvcd returns user's shell: %s", realShell.c_str());
        break;
      case ravlo::AUDITSVCD_STOPPED_BY_ADMIN:
        SWLOG(DEBUG, "Couldn't query auditsvcd for user's shell, as auditsvcd has been stopped by administrator");
        break;
      default: {
        ClientContext ctx;
        InitAuditLevelContext(&ctx, nullptr);
        bool nonBlocking = ravlo::VNCIsNonBlockingUser(&ctx, g.userName);
        FreeAuditLevelContext(&ctx, 0);
        if (nonBlocking && g.auditLevel == AUDIT_IF_POSSIBLE) {
          SWLOG(DEBUG, "Couldn't query auditsvcd for user's shell, non-blocking user allowed to continue");
          realShell = DeriveShell(g.programName);
          if (FileExist(realShell)) {
            SWLOG(DEBUG, "dead auditsvcd user real shell: %s", realShell.c_str());
          } else {
            SWLOG(DEBUG, "user real shell <%s> doesn't exist.  Fall back to O/S shell", realShell.c_str());
            realShell.clear();
          }
        } else {
          SWLOG(DEBUG, "Couldn't query auditsvcd for user's shell, and program exits now");
          // The user learns why at once; a terminal waits for Enter so that
          // the text stays on the screen.
          TellNoDaemon(argv[0]);
          if (IsInteractive()) PressAnyKey();
          exit(2);
        }
      }
    }
  } catch (const zolt::NotFoundException& e) {
    SWLOG(DEBUG, "User not found: %s", e.what());
  } catch (const zolt::SystemException& e) {
    SWLOG(DEBUG, "%s", e.what());
  } catch (...) {
    SWLOG(DEBUG, "Unknown exception");
  }
  if (IsSesswrapmod(realShell)) {
    SWLOG(DEBUG, "auditsvcd says the preferred shell is \"%s\". It doesn't look right. Continue derive shell.",
          realShell.c_str());
  } else {
    SWLOG(DEBUG, "auditsvcd says the preferred shell is \"%s\"", realShell.c_str());
  }
  if (realShell.empty()) {
    realShell = BIN_SH;
    SWLOG(DEBUG, "empty shell is replaced with %s shell", realShell.c_str());
  }
  return realShell;
}

int SesswrapMain(int argc, char** argv, char** envp) {
  swrapGlobals& g = gGlobals;
  int winSizeValues[4] = {24, 80, 0, 0};
  int handshake[2] = {-1, -1};
  bool startEventSent = false;
  int exitStatus = 0;
  std::string dropReason;
  bool childStarted = false;

  // 1-3: the controlling terminal, the configuration, the globals.
  int devTtyFd = open(DEV_TTY, O_RDWR);
  if (devTtyFd >= 0) tcgetattr(devTtyFd, &dev_tty_terms);
  OpenPropsAndLogger();
  {
    zolt::Properties levels(true, false, false);
    levels.setProperty(KEY_LOG, PropString(KEY_LOG, "INFO"));
    zolt::Logger::ReconfigureLevels(levels);
  }
  initGlobals();

  // Without an argument vector: the login form of the password entry's shell.
  std::vector<std::string> substitute;
  std::vector<char*> substituteArgv;
  if (argc < 1 || argv == nullptr || argv[0] == nullptr) {
    substitute.push_back("-" + (g.realShell.empty() ? std::string(BIN_SH) : g.realShell));
    substituteArgv = {&substitute[0][0], nullptr};
    argc = 1;
    argv = substituteArgv.data();
  }

  // 4-8.
  if (ConsiderSudoUser()) {
    const char* sudo = getenv(ENV_SUDO_USER);
    if (sudo != nullptr) g.sudoUserName = sudo;
  }
  if (const char* tag = getenv(ENV_PVX_TAG)) {
    CheckPvxSecret(tag);
    unsetenv(ENV_PVX_TAG);
    envp = environ;
  }
  SWLOG(DEBUG, "sesswrap (%s) (%s) starting with %d args", gIsNssShell ? "NSS shell" : "command shell", kVersion,
        argc);
  for (int i = 0; i < argc; ++i) SWLOG(DEBUG, "  arg[%d]: %s", i, argv[i] != nullptr ? argv[i] : "");
  struct sigaction tstp;
  if (sigaction(SIGTSTP, nullptr, &tstp) == 0 && tstp.sa_handler == SIG_DFL) gSupportJobControl = true;
  SWLOG(DEBUG, "Job control is%s supported.\n", gSupportJobControl ? "" : " not");
  static char parentName[256];
  ::GetProcessName(parentName, sizeof parentName, static_cast<int>(getppid()));
  gParentProcessName = parentName[0] != '\0' ? parentName : nullptr;
  SWLOG(DEBUG, "Parent process name: [%s] ID: [%ld]", gParentProcessName ? gParentProcessName : "<unknown>",
        static_cast<long>(getppid()));

  // 9-10: interactivity and the grandchild.
  gIsInteractiveShell = IsInteractiveShell(argc, argv);
  initInteractiveShell();
  g.hasSu = HasSu(argc, argv);
  if (g.hasSu) {
    if (IsSuShell(argc, argv)) {
      g.suInteractive = true;
    } else {
      g.suCommand = true;
    }
  }
  gAllowGrandChildProcess = PropBool(KEY_ALLOW_GRANDCHILD, true);
  SWLOG(DEBUG, "sesswrap grandchild process is %s.", gAllowGrandChildProcess ? "allowed" : "not allowed");
  gSuCreateNewSession = PropBool(KEY_SU_NEW_SESSION, true);
  SWLOG(DEBUG, "su %s create new session when running command.", gSuCreateNewSession ? "will" : "will not");
  bool always = InPropertyList(KEY_ALWAYS_GRANDCHILD, argv[0], "rolerun");
  bool never = InPropertyList(KEY_NEVER_GRANDCHILD, argv[0], "");
  if (always) {
    SWLOG(DEBUG, "%s is in the list of commands that always use grandchild process.", argv[0]);
    gUseGrandChildProcess = true;
  } else if (never) {
    SWLOG(DEBUG, "%s is in the list of commands that never use grandchild process.", argv[0]);
    gUseGrandChildProcess = false;
  } else if (!gAllowGrandChildProcess) {
    gUseGrandChildProcess = g.suCommand && gSuCreateNewSession;
    if (gUseGrandChildProcess) {
      SWLOG(DEBUG, "Command contains su that runs command, and su creates new sid. Force to use grandchild process.");
    }
  } else if (!gIsNssShell) {
    SWLOG(DEBUG, "%s is not an NSS shell. Use grandchild process.", argv[0]);
    gUseGrandChildProcess = true;
  } else if (gParentProcessName != nullptr) {
    std::string parent = gParentProcessName;
    const std::string ext = REAL_EXTENSION_DEFAULT;
    if (parent.size() > ext.size() && parent.compare(parent.size() - ext.size(), ext.size(), ext) == 0) {
      parent.resize(parent.size() - ext.size());
    }
    if (InPropertyList(KEY_SHELL_PARENT, parent, "su")) {
      SWLOG(DEBUG,
            "%s is an NSS shell, but its parent process %s is in swrap.shell.parent.process. Use grandchild process.",
            argv[0], parent.c_str());
      gUseGrandChildProcess = true;
    }
  }
  if (!gUseGrandChildProcess && !gIsInteractiveShell && !g.suInteractive) {
    SWLOG(DEBUG, "In ChildProcess, do not call setsid because it's not an interactive shell or contains interactive "
                 "su shell.");
    g.createSession = false;
  }
  SWLOG(DEBUG, "Execute audited program in %s process. Will %s new session in child process.",
        gUseGrandChildProcess ? "grandchild" : "child", g.createSession ? "create" : "not create");

  // 11-15.
  g.programName = ProgramNameFor(argv[0]);
  SWLOG(DEBUG, "program name: %s\n", g.programName.c_str());
  SWLOG(TRACE, "opening backend");
  std::unique_ptr<MIRX2Backend> backend(new MIRX2Backend());
  g.backend = backend.get();
  if (PropBool(KEY_WATCH_ENABLED, true)) SWLOG(DEBUG, "Detected watchdog is enabled in configuration.");
  zolt::LoggerPtr logger = zolt::getLogger(LOG_IDENTITY, false);
  try {
    g.auditLevel = ravlo::VNCGetAuditLevel(logger, g.userName, g.auditLevel);
  } catch (const std::exception& e) {
    SWLOG(DEBUG, "%s", e.what());
  }
  SWLOG(DEBUG, "The current user: %s, audit level: %d", g.userName.c_str(), g.auditLevel);
  if (!g.sudoUserName.empty()) {
    try {
      g.sudoAuditLevel = ravlo::VNCGetAuditLevel(logger, g.sudoUserName, g.sudoAuditLevel);
    } catch (const std::exception& e) {
      SWLOG(DEBUG, "%s", e.what());
    }
    SWLOG(DEBUG, "The sudo user: %s, audit level: %d", g.sudoUserName.c_str(), g.sudoAuditLevel);
  }
  try {
    g.alwaysPermittedLogin = ravlo::IsAlwaysPermittedLogin(logger, g.userName);
    if (g.alwaysPermittedLogin) {
      SWLOG(DEBUG, "The current user %s has the always permitted login right.", g.userName.c_str());
    }
  } catch (...) {
    g.alwaysPermittedLogin = false;
    SWLOG(DEBUG,
          "Determine whether the user is always permitted login failed. The current user %s will not have the always "
          "permitted login right.",
          g.userName.c_str());
  }

  // 16-20: the real shell.
  std::string realShell = RealProgram(argc, argv);
  SWLOG(DEBUG, "derived shell: %s", realShell.empty() ? "none" : realShell.c_str());
  std::string programBase = ravlo::base(g.programName);
  if (programBase.empty()) programBase = g.programName;
  g.realShell = realShell;
  ProvideEmergencyShell(realShell);
  DumpUserInfo();

  // 21-23: environment and drop-out rules.
  ExpandEnvp(&envp);
  BumpExecDepth();
  DropoutChecks(argc, argv, envp);
  IndicateAuditEnvVar(envp, 1);

  // 24-27: channels.
  SWLOG(TRACE, "opening pty");
  if (OpenPrimary() != 0) {
    int e = errno;
    if (IsBlockedFree()) {
      SWLOG(WARNING,
            "Varmont was unable to open a pty or pipe for communication with subshell process. System call openpty() "
            "or pipe() failed with error: %s (%d) for user %s. The user is allowed to continue login and is not "
            "audited.",
            strerror(e), e, g.userName.c_str());
      IndicateAuditEnvVar(envp, 2);
      TryFixAuditAndSessIDEnvVar(envp);
      return EntryDropout(argc, argv, envp);
    }
    SWLOG(ERROR,
          "Varmont was unable to open a pty or pipe for communication with a subshell process. System call openpty() "
          "or pipe() failed with error: %s (%d) for user %s.  Exiting with failure.",
          strerror(e), e, g.userName.c_str());
    return 1;
  }
  int psid = static_cast<int>(getsid(0));
  SWLOG(DEBUG, "session id: %d", psid);
  std::string terminalName, slaveName;
  if (g.stdoutAttr.ioType != TTY) {
    SWLOG(DEBUG, "StdOut is not a tty, window size was set to default value(80 cols, 24 rows)");
  } else {
    bool loginRecord = PropBool(KEY_LOGINRECORD, false);
    if (loginRecord && g.propStatus == 0) slaveName = g.stdoutAttr.childTtyName;
    terminalName = g.stdoutAttr.ttyName;
    SWLOG(TRACE, "getting current window size");
    struct winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) != 0) {
      SWLOG(DEBUG,
            "Unable to get window size information, continuing anyway. But window size will be set to default "
            "value(80 cols, 24 rows) to avoid undefined value. (%d:%s)",
            errno, strerror(errno));
    } else {
      winSizeValues[0] = ws.ws_row;
      winSizeValues[1] = ws.ws_col;
      winSizeValues[2] = ws.ws_xpixel;
      winSizeValues[3] = ws.ws_ypixel;
      SWLOG(DEBUG, "Current window size: %d %d %d %d", ws.ws_row, ws.ws_col, ws.ws_xpixel, ws.ws_ypixel);
    }
  }
  struct winsize winSize = {};
  winSize.ws_row = static_cast<unsigned short>(winSizeValues[0]);
  winSize.ws_col = static_cast<unsigned short>(winSizeValues[1]);
  winSize.ws_xpixel = static_cast<unsigned short>(winSizeValues[2]);
  winSize.ws_ypixel = static_cast<unsigned short>(winSizeValues[3]);
  obfuscateSetup();

  // 28-29: the session start.
  SWLOG(TRACE, "calling open on backend");
  int openResult;
  bool quit = false;
  for (;;) {
    openResult = backend->Open(psid, gIsInteractiveShell, terminalName, slaveName, g.programName, argc, argv, envp);
    if (openResult != OPEN_DISK_FULL && openResult != OPEN_SIZE_LIMIT) break;
    if (IsBlockedFree()) {
      dropReason = "user (" + g.userName + ") is always allowed or is not audit required.";
      SWLOG(DEBUG, "No Need To Hang. Because user (%s) is always allowed or is not audit required.",
            g.userName.c_str());
      break;
    }
    if (HangAndWait(openResult == OPEN_DISK_FULL ? 1 : 2) == 2) {
      quit = true;
      break;
    }
  }
  if (!quit) {
    SWLOG(TRACE, "open returned %d", openResult);
    switch (openResult) {
      case OPEN_SKIP:
        SWLOG(DEBUG, "dropping out of the way, backend was told to skip this session.");
        IndicateAuditEnvVar(envp, 3);
        return EntryDropout(argc, argv, envp);
      case OPEN_ALREADY_AUDITED: {
        SWLOG(DEBUG, "dropping out of the way, the session is already audited.");
        const char* id = backend->getAuditedSessionID();
        SetSessionIdEverywhere(envp, id != nullptr ? id : "");
        IndicateAuditEnvVar(envp, 1);
        return EntryDropout(argc, argv, envp);
      }
      case OPEN_DISK_FULL:
        SWLOG(DEBUG, "Dropping out of the way. Varmont run out of disk space for spooling audit data, and %s.",
              dropReason.c_str());
        IndicateAuditEnvVar(envp, 5);
        return EntryDropout(argc, argv, envp);
      case OPEN_SIZE_LIMIT:
        SWLOG(DEBUG, "Dropping out of the way. Varmont's spooling database size reached upper limit, and %s.",
              dropReason.c_str());
        IndicateAuditEnvVar(envp, 6);
        return EntryDropout(argc, argv, envp);
      case OPEN_FAILED:
        if (IsBlockedFree()) {
          SWLOG(WARNING,
                "Varmont was unable to initialize its communication with the Varmont daemon, or opening backend "
                "otherwise failed. The current user (%s) is allowed to continue. Varmont will start the user's "
                "executable (%s) and is not audited.",
                g.userName.c_str(), g.realShell.c_str());
          IndicateAuditEnvVar(envp, 4);
          return EntryDropout(argc, argv, envp);
        }
        TellNoDaemon(argv[0]);
        PressAnyKey();
        exitStatus = 1;
        quit = true;
        break;
      default:
        break;
    }
  }

  if (!quit) {
    // 30-34.
    g.stdinFlushDelay = static_cast<int>(PropUInt(KEY_STDIN_FLUSH_DELAY, 0));
    g.stdoutFlushDelay = static_cast<int>(PropUInt(KEY_STDOUT_FLUSH_DELAY, 0));
    bool allTerminals = g.stdinAttr.ioType == TTY && g.stdoutAttr.ioType == TTY && g.stderrAttr.ioType == TTY;
    if (!allTerminals) {
      monitor_dev_tty = InPropertyList(KEY_DEVTTY_OPENERS, programBase, "ssh,rolerun,sudo,su");
      LogListStatus(KEY_DEVTTY_OPENERS, g.propStatus);
      if (monitor_dev_tty && devTtyFd >= 0) {
        dev_tty = devTtyFd;
        tcflag_t extra = g.stdoutAttr.ioType == PIPE ? OPOST : 0;
        SWLOG(DEBUG, "The audit target (%s) is a /dev/tty opener. Make tty to rawmode.  oflag override=0x%x",
              programBase.c_str(), static_cast<unsigned>(extra));
        MakeTtyRaw(dev_tty, extra);
      } else if (monitor_dev_tty) {
        SWLOG(DEBUG, "Failed to open /dev/tty");
      } else {
        SWLOG(DEBUG, "The audit target (%s) is not a /dev/tty opener. Will not make tty to rawmode.",
              programBase.c_str());
      }
    } else if (gIsInteractiveShell || !gIsNssShell || tcgetpgrp(0) == getpgrp()) {
      SWLOG(DEBUG, "All STDIN, STDOUT and STDERR are TTY_TYPE. Make tty to rawmode.");
      MakeTtyRaw(0, 0);
    } else {
      SWLOG(DEBUG, "All STDIN, STDOUT and STDERR are TTY_TYPE, but do not tty to rawmode for non-interactive NSS "
                   "shell in the background.");
    }
    if (dev_tty < 0 && devTtyFd >= 0) {
      close(devTtyFd);
      devTtyFd = -1;
    }
    if (pipe(g.signalPipe) != 0) {
      int e = errno;
      if (IsBlockedFree()) {
        SWLOG(WARNING,
              "Varmont was unable to open a pipe for handling of signals. System call pipe() failed with error: %s "
              "(%d) for user %s. The user is allowed to continue login and is not audited.",
              strerror(e), e, g.userName.c_str());
        IndicateAuditEnvVar(envp, 7);
        return FixEnvDropout(argc, argv, envp, true);
      }
      SWLOG(ERROR,
            "Varmont was unable to open a pipe for handling of signals. System call pipe() failed with error: %s "
            "(%d) for user %s.  Exiting with failure.",
            strerror(e), e, g.userName.c_str());
      exitStatus = 1;
      quit = true;
    }
  }
  if (!quit) {
    if (pipe(handshake) != 0) {
      SWLOG(WARNING,
            "Varmont was unable to create a communication pipe to the user's real shell.  Usually this indicates that "
            "the system reached the limit of open files.  System call pipe() returned error: %s (%d)",
            strerror(errno), errno);
      handshake[0] = handshake[1] = -1;
    }
    const char* id = backend->getID();
    SWLOG(DEBUG, "Ready to execute shell. Session ID: %s", id != nullptr ? id : "<NULL>");
    if (id != nullptr) SetSessionIdEverywhere(envp, id);
    if (gIsNssShell) {
      SesswrapAuditTrail();
      ravlo::SendAuditTrailEvent2(EVENT_CATEGORY, EVENT_SESSION_START, nullptr, nullptr, ravlo::AT_PARAM_END);
      startEventSent = true;
      if (PropBool(KEY_SET_SHELL_ENV, true)) FixShellEnvVar(envp);
    }

    // 35-36: the fork.
    pid_t pid = fork();
    if (pid < 0) {
      SWLOG(ERROR,
            "Varmont was unable to fork itself to start the user's real shell.  Usually this indicates a low system "
            "memory/paging condition.  System call fork() returned error: %s (%d)",
            strerror(errno), errno);
      CloseIfOpen(handshake[0]);
      CloseIfOpen(handshake[1]);
    } else if (pid == 0) {
      SWLOG(TRACE, "forked, i am the child");
      if (handshake[0] >= 0) SWLOG(TRACE, "Child is waiting for OK to continue");
      WaitGoAhead(handshake);
      SWLOG(TRACE, "Child is OK to continue");
      ChildProcess(argc - 1, argv + 1, &winSize, envp);
    } else {
      SWLOG(TRACE, "forked, i am the parent of %d", static_cast<int>(pid));
      g.childPid = static_cast<int>(pid);
      childStarted = true;
      backend->Write(BE_CHILD_PID, nullptr, static_cast<unsigned>(pid));
      uint16_t size[4] = {winSize.ws_row, winSize.ws_col, winSize.ws_xpixel, winSize.ws_ypixel};
      backend->Write(BE_WINSIZE, size, sizeof size);
      CloseChildEnds();
      SWLOG(DEBUG, "setting signal handlers");
      SetSignalHandlers(gSupportJobControl, gIsInteractiveShell);
      SWLOG(TRACE, "starting parent process loop");
      // The command wrapper's banner is its own command line.
      std::string banner = !gIsNssShell ? "" : argv[0][0] == '-' ? "-" + g.realShell : g.realShell;
      pumpBanner(argc, argv, banner);
      if (handshake[1] >= 0) {
        SWLOG(TRACE, "Parent is telling child it is OK to continue");
        SendGoAhead(handshake);
        SWLOG(TRACE, "Parent told child to continue");
      }
      exitStatus = ParentProcess();
      SWLOG(DEBUG, "parent_process returned %d", exitStatus);
    }
  }

  // 37-42: the end of the session.
  SWLOG(DEBUG, "cleaning up main");
  UnsetSignalHandlers(gSupportJobControl);
  SWLOG(DEBUG, "closing backend");
  backend->Close();
  if (startEventSent) {
    ravlo::SendAuditTrailEvent2(EVENT_CATEGORY, EVENT_SESSION_END, nullptr, nullptr, ravlo::AT_PARAM_END);
  }
  if (childStarted && !g.childExited) CollectChild();
  RestoreTerminal();
  if (dev_tty >= 0) {
    SWLOG(DEBUG, "closing tty %d", dev_tty);
    close(dev_tty);
  }
  if (g.childStdinFd >= 0) {
    SWLOG(DEBUG, "closing stdin");
    close(g.childStdinFd);
  }
  if (g.childStdoutFd >= 0 && g.childStdoutFd != g.childStdinFd) {
    SWLOG(DEBUG, "closing stdout");
    close(g.childStdoutFd);
  }
  if (g.childStderrFd >= 0 && g.childStderrFd != g.childStdinFd && g.childStderrFd != g.childStdoutFd) {
    close(g.childStderrFd);
  }
  obfuscateCleanup();
  SWLOG(DEBUG, "start cleanup");
  if (g.stopRequested || g.pipeBroken) exitStatus = 1;
  g.backend = nullptr;
  backend.reset();
  if (childStarted && g.childExitStatus >= 0 && g.childExited) {
    SWLOG(DEBUG, "sub process %d returned status %d, doing the same", g.childPid, g.childExitStatus);
    exitStatus = g.childExitStatus;
  } else {
    SWLOG(DEBUG, "sesswrap finished, returning status: %d", exitStatus);
  }
  ClosePropsAndLogger();
  return exitStatus;
}

}  // namespace swrap
