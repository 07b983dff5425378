#include "harness/pty_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "harness/spawn.h"

namespace harness {

namespace {

long long NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

PtyDriver::PtyDriver(const PtySpawn& spawn) {
  primary_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (primary_ < 0) return;
  char slaveName[128];
  if (grantpt(primary_) != 0 || unlockpt(primary_) != 0 || ptsname_r(primary_, slaveName, sizeof slaveName) != 0) {
    close(primary_);
    primary_ = -1;
    return;
  }
  struct winsize ws = {};
  ws.ws_row = spawn.rows;
  ws.ws_col = spawn.cols;
  ioctl(primary_, TIOCSWINSZ, &ws);
  int pipeFds[2] = {-1, -1};
  if (spawn.stdoutToPipe && pipe2(pipeFds, O_CLOEXEC) != 0) return;

  // Everything the child needs is built before the fork.
  std::vector<char*> argv, env;
  for (const std::string& a : spawn.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : spawn.env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) return;
  if (pid_ == 0) {
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (setsid() < 0) ChildFailed("setsid", 120);
    int slave = open(slaveName, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) ChildFailed("open the terminal", 121);
    int in = spawn.stdinAtEof ? open("/dev/null", O_RDONLY) : slave;
    if (in < 0 || dup2(in, 0) < 0) ChildFailed("standard input", 122);
    int err = spawn.stdoutToPipe && spawn.stderrToPipe ? pipeFds[1] : slave;
    if (dup2(spawn.stdoutToPipe ? pipeFds[1] : slave, 1) < 0 || dup2(err, 2) < 0)
      ChildFailed("standard output", 123);
    if (slave > 2) close(slave);
    if (spawn.gid != 0 && (setgroups(0, nullptr) != 0 || setresgid(spawn.gid, spawn.gid, spawn.gid) != 0)) {
      ChildFailed("cannot switch to the group", 124);
    }
    if (spawn.uid != 0 && setresuid(spawn.uid, spawn.uid, spawn.uid) != 0) ChildFailed("cannot switch to the user", 125);
    if (chdir(spawn.cwd.c_str()) != 0) ChildFailed("cannot change directory to ", 126, spawn.cwd.c_str());
    ExecOrReport(spawn.program.c_str(), argv.data(), env.data());
  }
  if (spawn.stdoutToPipe) {
    close(pipeFds[1]);
    pipe_ = pipeFds[0];
  }
}

PtyDriver::~PtyDriver() {
  if (pid_ > 0 && !collected_) {
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (primary_ >= 0) close(primary_);
  if (pipe_ >= 0) close(pipe_);
}

void PtyDriver::type(const std::string& text) {
  size_t done = 0;
  while (done < text.size() && primary_ >= 0) {
    ssize_t n = write(primary_, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      readOnce(10);  // the terminal's input queue is full: let the reader drain ours
    } else {
      return;
    }
  }
}

bool PtyDriver::readOnce(int timeoutMs) {
  struct pollfd fds[2];
  int n = 0;
  int primaryAt = -1, pipeAt = -1;
  if (primary_ >= 0) {
    primaryAt = n;
    fds[n++] = {primary_, POLLIN, 0};
  }
  if (pipe_ >= 0) {
    pipeAt = n;
    fds[n++] = {pipe_, POLLIN, 0};
  }
  if (n == 0) return false;
  int r = poll(fds, static_cast<nfds_t>(n), timeoutMs);
  if (r <= 0) return true;
  char buf[65536];
  if (primaryAt >= 0 && fds[primaryAt].revents != 0) {
    ssize_t got = read(primary_, buf, sizeof buf);
    if (got > 0) {
      out_.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      // EIO: every slave descriptor is closed.
      close(primary_);
      primary_ = -1;
    }
  }
  if (pipeAt >= 0 && fds[pipeAt].revents != 0) {
    ssize_t got = read(pipe_, buf, sizeof buf);
    if (got > 0) {
      pipeOut_.append(buf, static_cast<size_t>(got));
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      close(pipe_);
      pipe_ = -1;
    }
  }
  return true;
}

bool PtyDriver::expect(const std::string& text, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t at = out_.find(text, mark_);
    if (at != std::string::npos) {
      mark_ = at + text.size();
      return true;
    }
    long long left = deadline - NowMs();
    if (left <= 0 || primary_ < 0) return false;
    readOnce(static_cast<int>(left));
  }
}

const std::string& PtyDriver::output() {
  while (primary_ >= 0) {
    size_t before = out_.size();
    readOnce(0);
    if (out_.size() == before) break;
  }
  return out_;
}

std::string PtyDriver::unread() { return output().substr(mark_); }

void PtyDriver::readFor(int ms) {
  long long deadline = NowMs() + ms;
  for (long long left = ms; left > 0 && readOnce(static_cast<int>(left)); left = deadline - NowMs()) {
  }
}

const std::string& PtyDriver::pipeOutput() {
  while (pipe_ >= 0) {
    size_t before = pipeOut_.size();
    readOnce(0);
    if (pipeOut_.size() == before) break;
  }
  return pipeOut_;
}

void PtyDriver::resize(unsigned short rows, unsigned short cols) {
  struct winsize ws = {};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (primary_ >= 0) ioctl(primary_, TIOCSWINSZ, &ws);
}

void PtyDriver::signal(int sig) {
  if (pid_ > 0 && !collected_) kill(pid_, sig);
}

pid_t PtyDriver::foregroundGroup() const { return primary_ >= 0 ? tcgetpgrp(primary_) : -1; }

int PtyDriver::wait(int timeoutMs) {
  if (collected_) return status_;
  if (pid_ <= 0) return -1;
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int st = 0;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      collected_ = true;
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      output();
      pipeOutput();
      return status_;
    }
    long long left = deadline - NowMs();
    if (left <= 0) return -1;
    // Output keeps flowing so that the child never blocks on a full terminal.
    if (!readOnce(static_cast<int>(left < 20 ? left : 20))) {
      struct timespec pause = {0, 5 * 1000 * 1000};
      nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace harness
