#include "shells/sesswrap/pty_child.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "shells/sesswrap/shell_resolve.h"
#include "shells/sesswrap/swrap_globals.h"

namespace swrap {

const int sigsToHandle[] = {SIGWINCH, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGCHLD, SIGPIPE, 0};
const int jobsigsToHandle[] = {SIGCONT, SIGTSTP, SIGTTIN, SIGTTOU, 0};
const int sigsToForward[] = {SIGWINCH, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGPIPE, SIGCONT, SIGTSTP, 0};
const int sigsToIgnore[] = {SIGTTOU, SIGTTIN, 0};

namespace {

void NonBlocking(int fd) {
  if (fd >= 0) fcntl(fd, F_SETFL, O_NONBLOCK);
}

void Install(int sig, void (*handler)(int), bool blockAll) {
  struct sigaction sa = {};
  sa.sa_handler = handler;
  if (blockAll) {
    sigfillset(&sa.sa_mask);
  } else {
    sigemptyset(&sa.sa_mask);
  }
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

void GeneralSignalHandler(int sig) {
  int saved = errno;
  if (sig == SIGHUP || sig == SIGCONT) {
    if (gGlobals.childPid > 0) kill(gGlobals.childPid, sig);
  } else if (gGlobals.signalPipe[1] >= 0) {
    ssize_t n = write(gGlobals.signalPipe[1], &sig, sizeof sig);
    (void)n;
  }
  errno = saved;
}

void SignalForwarder(int sig) {
  int saved = errno;
  if (gGrandChildPid != 0) kill(-gGrandChildPid, sig);
  errno = saved;
}

// Stops and continues of the grandchild move the terminal's foreground; its
// exit is left to the blocking wait.
void GrandchildStatusHandler(int) {
  int saved = errno;
  siginfo_t info;
  for (;;) {
    memset(&info, 0, sizeof info);
    int r = waitid(P_PID, static_cast<id_t>(gGrandChildPid), &info, WSTOPPED | WCONTINUED | WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    break;
  }
  if (info.si_pid == gGrandChildPid && gGrandChildPid > 0) {
    if (info.si_code == CLD_STOPPED) tcsetpgrp(gFileNoReferToTTY, getpgrp());
    if (info.si_code == CLD_CONTINUED) tcsetpgrp(gFileNoReferToTTY, gGrandChildPid);
  }
  errno = saved;
}

int OpenSlaveOf(const std::string& name, const char* what) {
  SWLOG(TRACE, "opening pty (%s) as %s", name.c_str(), what);
  int fd = open(name.c_str(), O_RDWR);
  if (fd < 0) {
    int e = errno;
    SWLOG(ERROR,
          "Varmont shell child process was unable to open the pty at %s. Open failed with system error: %s (%d). "
          "Ending session and exiting with error:",
          name.c_str(), strerror(e), e);
  }
  return fd;
}

// Closes `fd` with `sig` ignored meanwhile.
void CloseIgnoring(int fd, int sig) {
  if (fd < 0) return;
  struct sigaction ignore = {}, old;
  ignore.sa_handler = SIG_IGN;
  sigaction(sig, &ignore, &old);
  close(fd);
  sigaction(sig, &old, nullptr);
}

}  // namespace

void WaitGoAhead(int fds[2]) {
  if (fds[0] < 0) return;
  close(fds[1]);
  char c;
  if (ReadFull(fds[0], &c, 1) != 1) {
    SWLOG(WARNING,
          "Varmont was unable to receive a 'continue' message before executing the user's real shell.  The shell is "
          "being executed without having received this message.  This is usually not a problem, but the root cause "
          "should be investigated.  The read() system call returned error: %s (%d)",
          strerror(errno), errno);
  }
  close(fds[0]);
}

void SendGoAhead(int fds[2]) {
  if (fds[1] < 0) return;
  close(fds[0]);
  char zero = 0;
  if (write(fds[1], &zero, 1) != 1) {
    SWLOG(WARNING,
          "Varmont was unable to send a 'continue' message to initiate execution of the user's real shell.  This is "
          "usually not a problem, but the root cause should be investigated.  The write() system call returned "
          "error: %s (%d)",
          strerror(errno), errno);
  }
  close(fds[1]);
}

int openpty(int* primary, int* slave, char* name, const struct termios* attrs, const struct winsize* size) {
  if (primary == nullptr || slave == nullptr || name == nullptr) return -1;
  int p = posix_openpt(O_RDWR | O_NOCTTY);
  if (p < 0) {
    SWLOG(ERROR, "Varmont was unable to open either pty master /dev/ptmx or /dev/ptc, and is unable to continue with "
                 "creation of subshell pty.");
    return -1;
  }
  if (grantpt(p) != 0) SWLOG(WARNING, "Grant access to slave pty failed. %s (errno=%d)\n", strerror(errno), errno);
  if (unlockpt(p) != 0) SWLOG(WARNING, "Unlock pty pair failed. %s (errno=%d)\n", strerror(errno), errno);
  if (ptsname_r(p, name, 1024) != 0) name[0] = '\0';
  SWLOG(DEBUG, "Granted and unlocked pty: %s\n", name);
  int s = open(name, O_RDWR | O_NOCTTY);
  if (s < 0) {
    int e = errno;
    SWLOG(ERROR, "Varmont was unable to open a file handle on %s, system call open() returned error: %s (%d)", name,
          strerror(e), e);
    close(p);
    return -1;
  }
  if (attrs != nullptr) tcsetattr(s, TCSAFLUSH, attrs);
  if (size != nullptr) ioctl(s, TIOCSWINSZ, size);
  *primary = p;
  *slave = s;
  return 0;
}

int OpenPrimary() {
  swrapGlobals& g = gGlobals;
  char name[1024];
  childIoAttr& in = g.stdinAttr;
  if (in.ioType == PIPE) {
    SWLOG(TRACE, "opening pipes for stdin");
    if (pipe(in.pipeFds) != 0) return 1;
    SWLOG(TRACE, "The pipes for child stdin(fd[0]=%d, fd[1]=%d)", in.pipeFds[0], in.pipeFds[1]);
    g.childStdinFd = in.pipeFds[1];
  } else {
    SWLOG(TRACE, "opening pty for stdin");
    if (openpty(&in.primaryFd, &in.slaveFd, name, nullptr, nullptr) != 0) return 1;
    in.childTtyName = name;
    SWLOG(TRACE, "The terminal of child stdin is %s(master fd=%d).", name, in.primaryFd);
    g.childStdinFd = in.primaryFd;
  }
  NonBlocking(g.childStdinFd);

  childIoAttr& out = g.stdoutAttr;
  if (out.ioType == PIPE) {
    SWLOG(TRACE, "opening pipes for stdout");
    if (pipe(out.pipeFds) != 0) return 1;
    SWLOG(TRACE, "The pipes for child stdout(fd[0]=%d, fd[1]=%d)", out.pipeFds[0], out.pipeFds[1]);
    g.childStdoutFd = out.pipeFds[0];
  } else if (out.sharesWith == 3) {
    SWLOG(TRACE, "opening pty for stdout");
    if (openpty(&out.primaryFd, &out.slaveFd, name, nullptr, nullptr) != 0) return 1;
    out.childTtyName = name;
    SWLOG(TRACE, "The terminal of child stdout is %s(master fd=%d).", name, out.primaryFd);
    g.childStdoutFd = out.primaryFd;
  } else if (out.sharesWith == 0 && in.ioType == TTY) {
    out.primaryFd = in.primaryFd;
    out.slaveFd = in.slaveFd;
    out.childTtyName = in.childTtyName;
    SWLOG(TRACE,
          "The stdout and stdin are referred to the identical terminal device:parent process tty name(%s), child "
          "process tty name(%s).",
          out.ttyName.c_str(), out.childTtyName.c_str());
    g.childStdoutFd = out.primaryFd;
  } else {
    return 1;
  }
  NonBlocking(g.childStdoutFd);

  childIoAttr& err = g.stderrAttr;
  if (err.ioType == PIPE) {
    if (err.sharesWith == 3) {
      SWLOG(TRACE, "opening pipes for stderr");
      if (pipe(err.pipeFds) != 0) return 1;
      SWLOG(TRACE, "The pipes for stderr(fd[0]=%d, fd[1]=%d)", err.pipeFds[0], err.pipeFds[1]);
    } else if (err.sharesWith == 1 && out.ioType == PIPE) {
      err.pipeFds[0] = out.pipeFds[0];
      err.pipeFds[1] = out.pipeFds[1];
      SWLOG(TRACE, "The stderr and stdout are referred to the identical file.");
    } else {
      return 1;
    }
    g.childStderrFd = err.pipeFds[0];
  } else if (err.sharesWith == 3) {
    SWLOG(TRACE, "opening pty for stderr");
    if (openpty(&err.primaryFd, &err.slaveFd, name, nullptr, nullptr) != 0) return 1;
    err.childTtyName = name;
    SWLOG(TRACE, "The terminal of child stderr is %s(master fd=%d).", name, err.primaryFd);
    g.childStderrFd = err.primaryFd;
  } else if ((err.sharesWith == 0 && in.ioType == TTY) || (err.sharesWith == 1 && out.ioType == TTY)) {
    const childIoAttr& from = err.sharesWith == 0 ? in : out;
    err.primaryFd = from.primaryFd;
    err.slaveFd = from.slaveFd;
    err.childTtyName = from.childTtyName;
    SWLOG(TRACE,
          err.sharesWith == 0 ? "The stderr and stdin are referred to the identical terminal device.:parent process "
                                "tty name(%s), child process tty name(%s)."
                              : "The stderr and stdout are referred to the identical terminal device.:parent process "
                                "tty name(%s), child process tty name(%s).",
          err.ttyName.c_str(), err.childTtyName.c_str());
    g.childStderrFd = err.primaryFd;
  } else {
    return 1;
  }
  NonBlocking(g.childStderrFd);
  return 0;
}

int OpenSlave() {
  swrapGlobals& g = gGlobals;
  childIoAttr& in = g.stdinAttr;
  childIoAttr& out = g.stdoutAttr;
  childIoAttr& err = g.stderrAttr;
  if (in.ioType == PIPE) {
    SWLOG(TRACE, "Slave pipe (fd[0]=%d) as stdin", in.pipeFds[0]);
    close(in.pipeFds[1]);
    g.childStdinFd = in.pipeFds[0];
  } else {
    in.slaveFd = OpenSlaveOf(in.childTtyName, "stdin");
    if (in.slaveFd < 0) return 1;
    SWLOG(TRACE, "The stdin slave pty (%s)(slave fd=%d) ", in.childTtyName.c_str(), in.slaveFd);
    g.childStdinFd = in.slaveFd;
  }
  if (out.ioType == PIPE) {
    SWLOG(TRACE, "Slave pipe (fd[1]=%d) as stdout", out.pipeFds[1]);
    close(out.pipeFds[0]);
    g.childStdoutFd = out.pipeFds[1];
  } else if (out.sharesWith == 3) {
    out.slaveFd = OpenSlaveOf(out.childTtyName, "stdout");
    if (out.slaveFd < 0) return 1;
    SWLOG(TRACE, "The stdout slave pty (%s)(slave fd=%d) ", out.childTtyName.c_str(), out.slaveFd);
    g.childStdoutFd = out.slaveFd;
  } else if (out.sharesWith == 0) {
    SWLOG(TRACE, "The tty of the stdout and stdin is identical(%s).", out.childTtyName.c_str());
    g.childStdoutFd = g.childStdinFd;
  } else {
    return 1;
  }
  if (err.ioType == PIPE) {
    if (err.sharesWith == 3) {
      SWLOG(TRACE, "Slave pipe (fd[1]=%d) as stderr", err.pipeFds[1]);
      close(err.pipeFds[0]);
      g.childStderrFd = err.pipeFds[1];
    } else if (err.sharesWith == 1) {
      SWLOG(TRACE, "The stderr and stdout use the same pipes opened by parent process(fd[1]=%d)", out.pipeFds[1]);
      g.childStderrFd = g.childStdoutFd;
    } else {
      return 1;
    }
  } else if (err.sharesWith == 3) {
    err.slaveFd = OpenSlaveOf(err.childTtyName, "stderr");
    if (err.slaveFd < 0) return 1;
    SWLOG(TRACE, "The stderr slave pty (%s)(slave fd=%d) ", err.childTtyName.c_str(), err.slaveFd);
    g.childStderrFd = err.slaveFd;
  } else if (err.sharesWith == 1) {
    SWLOG(TRACE, "The tty of the stderr and stdout is identical(%s).", err.childTtyName.c_str());
    g.childStderrFd = g.childStdoutFd;
  } else if (err.sharesWith == 0) {
    SWLOG(TRACE, "The tty of the stderr and stdin is identical(%s).", err.childTtyName.c_str());
    g.childStderrFd = g.childStdinFd;
  } else {
    return 1;
  }
  return 0;
}

int SetSlaveAttr(int fd, const struct termios* attrs, const struct winsize* size) {
  if (attrs == nullptr || size == nullptr) return 1;
  SWLOG(TRACE, "setting parents terminal attributes");
  if (tcsetattr(fd, TCSAFLUSH, attrs) != 0) {
    SWLOG(DEBUG, "Unable to set terminal attributes, continuing anyway. (%d:%s)", errno, strerror(errno));
  }
  if (ioctl(fd, TIOCSWINSZ, size) != 0) {
    SWLOG(DEBUG, "Unable to set window size information, continuing anyway. (%d:%s)", errno, strerror(errno));
  }
  return 0;
}

void ClosePrimary() {
  SWLOG(TRACE, "Close opened pipe or pty by sesswrap.");
  childIoAttr* streams[] = {&gGlobals.stdinAttr, &gGlobals.stdoutAttr, &gGlobals.stderrAttr};
  const char* names[] = {"Close stdin.", "Close stdout.", "Close stderr."};
  for (int i = 0; i < 3; ++i) {
    SWLOG(TRACE, "%s", names[i]);
    childIoAttr& a = *streams[i];
    if (a.sharesWith != 3) continue;
    if (a.ioType == PIPE) {
      SWLOG(DEBUG, "IO type PIPE. pipe[0]:%d pipe[1]:%d", a.pipeFds[0], a.pipeFds[1]);
      CloseIgnoring(a.pipeFds[0], SIGPIPE);
      CloseIgnoring(a.pipeFds[1], SIGPIPE);
      a.pipeFds[0] = a.pipeFds[1] = -1;
    } else {
      SWLOG(DEBUG, "IO type TTY. master:%d slave:%d", a.primaryFd, a.slaveFd);
      CloseIgnoring(a.primaryFd, SIGHUP);
      CloseIgnoring(a.slaveFd, SIGHUP);
      a.primaryFd = a.slaveFd = -1;
    }
  }
}

void MakeTtyRaw(int fd, tcflag_t extraOutputFlags) {
  SWLOG(TRACE, "setting tty to raw mode");
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | INLCR | IGNCR | ICRNL | IXON);
  t.c_iflag |= IXOFF;
  t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  t.c_cflag |= CS8;
  t.c_cc[VMIN] = 1;
  if (gSupportJobControl) {
    SWLOG(DEBUG, "Enable terminal for ISIG");
    t.c_lflag |= ISIG;
  }
  t.c_oflag |= extraOutputFlags;
  tcsetattr(fd, TCSAFLUSH, &t);
}

void MakeTtySane(int fd) {
  SWLOG(TRACE, "setting tty to sane mode");
  struct termios t;
  if (tcgetattr(fd, &t) != 0) return;
  t.c_iflag |= BRKINT | ICRNL | IXON | ISTRIP;
  t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | PARMRK | INLCR | IGNCR | IUCLC | IXOFF);
  t.c_oflag |= OPOST | ONLCR;
  t.c_oflag &= ~static_cast<tcflag_t>(OLCUC | OCRNL | ONOCR | ONLRET | OFILL | OFDEL);
  t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHOCTL | ECHOKE | IEXTEN;
  t.c_lflag &= ~static_cast<tcflag_t>(XCASE | ECHONL | NOFLSH | TOSTOP | ECHOPRT);
  t.c_cflag |= CREAD | PARENB;
  if (tcsetattr(fd, TCSAFLUSH, &t) != 0) SWLOG(DEBUG, "Failed to set tty to sane mode: %s (%d)", strerror(errno), errno);
}

int GrandchildExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  if (WIFSTOPPED(status)) return 128 + WSTOPSIG(status);
  SWLOG(DEBUG, "Failed to get grandchild retcode, retstatus: %d", status);
  return -1;
}

void ChildProcess(int argc, char** argv, const struct winsize* size, char** envp) {
  swrapGlobals& g = gGlobals;
  if (g.createSession) {
    SWLOG(DEBUG, "In ChildProcess, calling setsid");
    setsid();
  }
  SWLOG(TRACE, "in ChildProcess, closing fds");
  for (int& fd : g.signalPipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  SWLOG(TRACE, "opening slave communication end.");
  if (OpenSlave() != 0) {
    SWLOG(ERROR, "Failed to open slave of pseudo terminal.");
    exit(1);
  }
  close(0);
  close(1);
  close(2);
  SWLOG(TRACE, "dup'ing stdin(fd=%d)->(fd=%d)", g.childStdinFd, 0);
  dup2(g.childStdinFd, 0);
  SWLOG(TRACE, "dup'ing stdout(fd=%d)->(fd=%d)", g.childStdoutFd, 1);
  dup2(g.childStdoutFd, 1);
  SWLOG(TRACE, "dup'ing stderr(fd=%d)->(fd=%d)", g.childStderrFd, 2);
  dup2(g.childStderrFd, 2);
  if (g.stdinAttr.ioType == TTY && ioctl(0, TIOCSCTTY, 0) != 0) {
    SWLOG(DEBUG, "tiocsctty failed errno: %d (%s), clearing errno and continuing", errno, strerror(errno));
    errno = 0;
  }
  ClosePropsAndLogger();
  for (int fd = 3; fd < 100; ++fd) {
    if (fd != g.childStdinFd && fd != g.childStdoutFd && fd != g.childStderrFd) close(fd);
  }
  OpenPropsAndLogger();
  const childIoAttr* streams[] = {&g.stdinAttr, &g.stdoutAttr, &g.stderrAttr};
  const char* names[] = {"stdin", "stdout", "stderr"};
  for (int i = 0; i < 3; ++i) {
    if (streams[i]->ioType != TTY || streams[i]->sharesWith != 3) continue;
    SWLOG(TRACE, "Setting the termios of the %s in child process.", names[i]);
    SetSlaveAttr(i, &streams[i]->termios, size);
  }
  if (!gUseGrandChildProcess) {
    ExecUserShell(g.realShell, argc, argv, envp);
  } else {
    int go[2] = {-1, -1};
    if (pipe(go) != 0) {
      SWLOG(WARNING,
            "Varmont was unable to create a communication pipe to the user's real shell.  Usually this indicates "
            "that the system reached the limit of open files.  System call pipe() returned error: %s (%d)",
            strerror(errno), errno);
    }
    pid_t pid = fork();
    if (pid < 0) {
      SWLOG(DEBUG, "Error in creating grandchild process. %d", errno);
    } else if (pid > 0) {
      SWLOG(DEBUG, "GrandChild process %d created.", static_cast<int>(pid));
      gGrandChildPid = static_cast<int>(pid);
      SetSigHandlerForChild();
      if (setpgid(pid, pid) != 0) SWLOG(DEBUG, "Cannot setpgid() from parent, errno=%d", errno);
      gFileNoReferToTTY = isatty(0) ? 0 : isatty(1) ? 1 : isatty(2) ? 2 : 0;
      if (tcsetpgrp(gFileNoReferToTTY, pid) != 0) {
        SWLOG(DEBUG, "Error in deferring CTTY with tcsetpgrp() with file descriptor (%d), errno=%d", gFileNoReferToTTY,
              errno);
      }
      SWLOG(DEBUG, "Child is telling grandchild it is OK to continue");
      SendGoAhead(go);
      SWLOG(DEBUG, "Child told grandchild to continue");
      int status = 0;
      pid_t r;
      for (;;) {
        r = waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) {
          SWLOG(DEBUG, "Calling waitpid() failed, errno=%d", errno);
          break;
        }
      }
      int code = r == pid ? GrandchildExitCode(status) : -1;
      if (tcsetpgrp(gFileNoReferToTTY, getpgrp()) != 0) {
        SWLOG(DEBUG, "Error in getting back CTTY with tcsetpgrp() with file descriptor (%d), errno=%d",
              gFileNoReferToTTY, errno);
      }
      if (r != pid) {
        SWLOG(DEBUG, "Grandchild status is undetermined, returning -1");
        exit(-1);
      }
      SWLOG(DEBUG, "Grandchild exited with retcode: %d", code);
      exit(code);
    } else {
      SWLOG(DEBUG, "In grandchild process, pid: %d, ppid: %d, pgid: %d, sid: %d", static_cast<int>(getpid()),
            static_cast<int>(getppid()), static_cast<int>(getpgrp()), static_cast<int>(getsid(0)));
      SWLOG(DEBUG, "Grandchild is waiting for OK to continue");
      WaitGoAhead(go);
      SWLOG(DEBUG, "Grandchild is OK to continue");
      ExecUserShell(g.realShell, argc, argv, envp);
    }
  }
  close(g.childStdinFd);
  close(g.childStdoutFd);
  close(g.childStderrFd);
  exit(1);
}

void SetSignalHandlers(bool jobControl, bool interactive) {
  for (const int* s = sigsToHandle; *s != 0; ++s) Install(*s, GeneralSignalHandler, true);
  SetJobControlSignalHandlers(jobControl, interactive);
}

void SetJobControlSignalHandlers(bool jobControl, bool) {
  if (!jobControl) return;
  for (const int* s = jobsigsToHandle; *s != 0; ++s) Install(*s, GeneralSignalHandler, true);
}

void UnsetSignalHandlers(bool jobControl) {
  for (const int* s = sigsToHandle; *s != 0; ++s) {
    if (*s == SIGHUP) continue;
    signal(*s, *s == SIGCHLD ? SIG_DFL : SIG_IGN);
  }
  if (jobControl) {
    for (const int* s = jobsigsToHandle; *s != 0; ++s) signal(*s, SIG_DFL);
  }
}

void SetSigHandlerForChild() {
  for (const int* s = sigsToForward; *s != 0; ++s) Install(*s, SignalForwarder, false);
  for (const int* s = sigsToIgnore; *s != 0; ++s) signal(*s, SIG_IGN);
  Install(SIGCHLD, GrandchildStatusHandler, false);
}

}  // namespace swrap
