#include "zolt/cmd_exec.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "mirx/full_io.h"

extern char** environ;

namespace zolt {

namespace {

using Clock = std::chrono::steady_clock;

// A descriptor closed with its owner.
struct OwnedFd {
  int fd = -1;
  OwnedFd() = default;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd() { reset(); }
  void reset(int n = -1) {
    if (fd >= 0) close(fd);
    fd = n;
  }
};

bool MakePipe(OwnedFd* readEnd, OwnedFd* writeEnd) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return false;
  readEnd->reset(p[0]);
  writeEnd->reset(p[1]);
  return true;
}

// Moves a descriptor to 3 or above, so that the child's dup2 onto 0 to 2
// cannot overwrite another of its descriptors first.
bool AboveStandard(OwnedFd* f) {
  if (f->fd >= 3) return true;
  int n = fcntl(f->fd, F_DUPFD_CLOEXEC, 3);
  if (n < 0) return false;
  f->reset(n);
  return true;
}

bool SetNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

void CloseRange(int first, int last, long openMax) {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  for (long fd = first; fd <= last && fd < openMax; ++fd) close(static_cast<int>(fd));
}

// In the child; only async-signal-safe calls from here to the exec. A failure
// is reported through `report`, which the exec closes.
[[noreturn]] void RunChild(int in, int out, int err, int report, const char* path,
                           char* const* argv, char* const* envp, long openMax) {
  if (dup2(in, 0) == 0 && dup2(out, 1) == 1 && dup2(err, 2) == 2) {
    CloseRange(3, report - 1, openMax);
    CloseRange(report + 1, openMax > 0 ? static_cast<int>(openMax) : 1 << 20, openMax);
    execve(path, argv, envp);
  }
  int e = errno;
  ssize_t ignored = write(report, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

int Reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

// One captured stream of the child.
struct Capture {
  OwnedFd fd;
  std::string* text;
  size_t max;

  // Reads what is there; false once the stream ended or failed.
  bool drain() {
    char buf[4096];
    for (;;) {
      ssize_t n = ReadSome(fd.fd, buf, sizeof buf);
      if (n > 0) {
        size_t room = max - std::min(max, text->size());
        text->append(buf, std::min(static_cast<size_t>(n), room));
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      fd.reset();
      return false;
    }
  }
};

}  // namespace

int CmdExec(const CmdExecRequest& request, CmdExecResult* result) {
  CmdExecResult unused;
  CmdExecResult* res = result != nullptr ? result : &unused;
  res->output.clear();
  res->errors.clear();

  std::vector<char*> argv, envp;
  if (request.argv.empty()) argv.push_back(const_cast<char*>(request.path.c_str()));
  for (const std::string& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  if (request.inheritEnvironment) {
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) envp.push_back(*e);
  }
  for (const std::string& e : request.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  OwnedFd inParent, inChild, outChild, errChild, reportParent, reportChild;
  Capture out{OwnedFd(), &res->output, request.outputMax};
  Capture err{OwnedFd(), &res->errors, request.outputMax};
  if (!request.input.empty()) {
    int sp[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sp) != 0) return -1;
    inParent.reset(sp[0]);
    inChild.reset(sp[1]);
    if (!SetNonBlocking(inParent.fd)) return -1;
  } else {
    inChild.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (inChild.fd < 0) return -1;
  }
  if (!MakePipe(&out.fd, &outChild) || !SetNonBlocking(out.fd.fd)) return -1;
  if (!request.errorsToOutput && (!MakePipe(&err.fd, &errChild) || !SetNonBlocking(err.fd.fd)))
    return -1;
  if (!MakePipe(&reportParent, &reportChild)) return -1;
  for (OwnedFd* f : {&inChild, &outChild, &errChild, &reportChild}) {
    if (f->fd >= 0 && !AboveStandard(f)) return -1;
  }
  const long openMax = sysconf(_SC_OPEN_MAX);

  pid_t pid = fork();
  if (pid == 0) {
    RunChild(inChild.fd, outChild.fd, request.errorsToOutput ? outChild.fd : errChild.fd,
             reportChild.fd, request.path.c_str(), argv.data(), envp.data(), openMax);
  }
  if (pid < 0) return -1;
  inChild.reset();
  outChild.reset();
  errChild.reset();
  reportChild.reset();

  // The report pipe closes at the exec; an errno arrives when it failed.
  int execError = 0;
  ssize_t n = ReadFull(reportParent.fd, &execError, sizeof execError);
  reportParent.reset();
  if (n == static_cast<ssize_t>(sizeof execError)) {
    Reap(pid);
    errno = execError;
    return -1;
  }

  // Measured on the monotonic clock: a change of the wall clock neither
  // shortens nor stretches the limit.
  const bool limited = request.timeLimit.count() > 0;
  const Clock::time_point deadline = Clock::now() + request.timeLimit;
  auto leftMs = [&]() -> long long {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  };
  size_t sent = 0;
  int status = 0;
  bool reaped = false;
  while (inParent.fd >= 0 || out.fd.fd >= 0 || err.fd.fd >= 0) {
    if (limited && leftMs() <= 0) break;
    struct pollfd p[3];
    int count = 0;
    for (int fd : {inParent.fd, out.fd.fd, err.fd.fd}) {
      if (fd < 0) continue;
      p[count].fd = fd;
      p[count].events = fd == inParent.fd ? POLLOUT : POLLIN;
      p[count].revents = 0;
      ++count;
    }
    // A bounded wait: a program that left its streams to a background child
    // has still ended.
    long long wait = limited ? std::min(leftMs(), 100LL) : 100LL;
    int r = poll(p, static_cast<nfds_t>(count), static_cast<int>(std::max(wait, 0LL)));
    if (r < 0 && errno != EINTR) break;
    if (inParent.fd >= 0) {
      ssize_t w = send(inParent.fd, request.input.data() + sent, request.input.size() - sent,
                       MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w > 0) sent += static_cast<size_t>(w);
      // All of it, or the program does not read any more: end of its input.
      if (sent == request.input.size() ||
          (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        inParent.reset();
      }
    }
    if (out.fd.fd >= 0) out.drain();
    if (err.fd.fd >= 0) err.drain();
    if (r == 0 && !reaped) {
      pid_t w = waitpid(pid, &status, WNOHANG);
      if (w == pid) {
        reaped = true;
        break;
      }
    }
  }
  if (reaped) {
    if (out.fd.fd >= 0) out.drain();
    if (err.fd.fd >= 0) err.drain();
    return status;
  }
  inParent.reset();
  out.fd.reset();
  err.fd.reset();
  for (;;) {
    if (!limited) return Reap(pid);
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return -1;
    if (leftMs() <= 0) break;
    poll(nullptr, 0, static_cast<int>(std::min(leftMs(), 20LL)));
  }
  kill(pid, SIGKILL);
  Reap(pid);
  errno = ETIMEDOUT;
  return -1;
}

}  // namespace zolt
