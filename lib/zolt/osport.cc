#include "zolt/osport.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <list>
#include <mutex>
#include <string>

#include "mirx/rpc_paths.h"

namespace {

std::mutex gSpawnMutex;
std::list<pid_t> gSpawnPidList;

std::mutex gPrognameMutex;
char gPrognameBuf[1024];

void RememberChild(pid_t pid) {
  std::lock_guard<std::mutex> lock(gSpawnMutex);
  gSpawnPidList.push_back(pid);
}

void CloseFrom(unsigned int first, unsigned int last) {
  if (first > last) return;
  if (close_range(first, last, 0) == 0) return;
  // Kernels without close_range: close up to the descriptor limit.
  long max = sysconf(_SC_OPEN_MAX);
  if (max < 0) max = 1024;
  for (long fd = first; fd < max && fd <= static_cast<long>(last); ++fd) close(static_cast<int>(fd));
}

// In the child: descriptor i becomes fds[i]; everything else is closed.
void ArrangeDescriptors(int nfds, const int* fds) {
  int m = 0;
  for (int i = 0; i < nfds; ++i) m = std::max(m, fds[i]);
  const unsigned int base = static_cast<unsigned int>(m) + 1;
  for (int i = 0; i < nfds; ++i) {
    if (fds[i] >= 0) dup2(fds[i], static_cast<int>(base) + i);
    else close(static_cast<int>(base) + i);
  }
  CloseFrom(0, base - 1);
  CloseFrom(base + static_cast<unsigned int>(nfds), ~0U);
  for (int i = 0; i < nfds; ++i) {
    if (fds[i] >= 0) dup2(static_cast<int>(base) + i, i);
  }
  for (int i = 0; i < nfds; ++i) {
    int tmp = static_cast<int>(base) + i;
    if (tmp >= nfds) close(tmp);
  }
  for (int i = 0; i < nfds; ++i) {
    if (fds[i] < 0) close(i);
  }
}

[[noreturn]] void RunChild(int nfds, const int* fds, const char* path, char* const argv[],
                           int envFlag, void (*callback)(), char* const envp[]) {
  if (nfds > 0) ArrangeDescriptors(nfds, fds);
  if (callback) callback();
  if (envFlag == 0) {
    execv(path, argv);
  } else {
    static char* const kEmpty[] = {nullptr};
    execve(path, argv, envp ? envp : kEmpty);
  }
  _exit(-errno);
}

// Reads the first line of a small /proc file; empty on failure.
std::string ReadProcText(int pid, const char* what) {
  char path[64];
  if (pid < 0) snprintf(path, sizeof path, kProcSelfFileFormat, what);
  else snprintf(path, sizeof path, kProcPidFileFormat, pid, what);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::string();
  char buf[1024];
  ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  if (n <= 0) return std::string();
  std::string s(buf, static_cast<size_t>(n));
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// The parent pid from /proc/<pid>/stat (the field after the state, which
// follows the last ')'); -1 when unknown.
int ParentPid(int pid) {
  std::string stat = ReadProcText(pid, "stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  char state;
  int ppid;
  if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) return -1;
  return ppid;
}

}  // namespace

int spawnfv(int mode, int nfds, const int* fds, const char* path, char* const argv[]) {
  return spawnfv_time(mode, nfds, fds, path, argv, -1, 0, 0);
}

int spawnfv_time(int mode, int nfds, const int* fds, const char* path, char* const argv[],
                 int timeLimit, int killOnTimeout, int envFlag) {
  return spawnfv_time_with_callback(mode, nfds, fds, path, argv, timeLimit, killOnTimeout,
                                    envFlag, nullptr);
}

int spawnfv_time_with_callback(int mode, int nfds, const int* fds, const char* path,
                               char* const argv[], int timeLimit, int killOnTimeout,
                               int envFlag, void (*callback)()) {
  return spawnfv_time_with_callback_real(mode, nfds, fds, path, argv, timeLimit,
                                         killOnTimeout, envFlag, callback, nullptr);
}

int spawnfv_time_with_callback_real(int mode, int nfds, const int* fds, const char* path,
                                    char* const argv[], int timeLimit, int killOnTimeout,
                                    int envFlag, void (*callback)(), char* const envp[]) {
  if (path == nullptr || access(path, X_OK) != 0) return -1;
  if (nfds > 0 && fds == nullptr) nfds = 0;
  pid_t pid;
  {
    std::lock_guard<std::mutex> lock(gSpawnMutex);
    if (mode == 2) RunChild(nfds, fds, path, argv, envFlag, callback, envp);
    pid = fork();
    if (pid == 0) RunChild(nfds, fds, path, argv, envFlag, callback, envp);
    if (pid > 0 && mode != 0) gSpawnPidList.push_back(pid);
  }
  if (pid < 0 || mode != 0) return pid < 0 ? -1 : pid;

  int status = 0;
  if (timeLimit < 0) {
    pid_t r;
    do {
      r = waitpid(pid, &status, WUNTRACED);
    } while (r < 0 && errno == EINTR);
    return r == pid ? status : 0;
  }
  // Polled until the limit and half a second more, first every millisecond
  // and then at doubling steps up to half a second, so that a child that
  // ends at once is not waited for half a second. Where the kernel gives a
  // descriptor for the child, each wait also ends the moment it exits (a
  // stop is still seen at the next step).
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(1000L * timeLimit + 500);
  std::chrono::nanoseconds step = std::chrono::milliseconds(1);
  int exitFd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (r == pid || (r < 0 && errno != EINTR)) {
      if (exitFd >= 0) close(exitFd);
      return r == pid ? status : 0;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::nanoseconds::zero()) break;
    const auto wait = std::min<std::chrono::nanoseconds>(step, left);
    if (exitFd >= 0) {
      struct pollfd p = {exitFd, POLLIN, 0};
      int ms = static_cast<int>((wait.count() + 999999) / 1000000);
      poll(&p, 1, ms);
    } else {
      struct timespec ts = {static_cast<time_t>(wait.count() / 1000000000L),
                            static_cast<long>(wait.count() % 1000000000L)};
      while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
      }
    }
    step = std::min<std::chrono::nanoseconds>(step * 2, std::chrono::milliseconds(500));
  }
  if (exitFd >= 0) close(exitFd);
  if (killOnTimeout) kill(pid, SIGTERM);
  RememberChild(pid);
  errno = ETIMEDOUT;
  return -1;
}

void spawnfv_reap() {
  std::lock_guard<std::mutex> lock(gSpawnMutex);
  for (auto it = gSpawnPidList.begin(); it != gSpawnPidList.end();) {
    int status;
    pid_t r = waitpid(*it, &status, WNOHANG | WUNTRACED);
    if (r == *it || (r < 0 && errno == ECHILD)) it = gSpawnPidList.erase(it);
    else ++it;
  }
}

size_t spawnfv_pending() {
  std::lock_guard<std::mutex> lock(gSpawnMutex);
  return gSpawnPidList.size();
}

namespace {
int SetLock(int fd, short type) {
  struct flock fl;
  memset(&fl, 0, sizeof fl);
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  if (fcntl(fd, F_SETLK, &fl) == 0) return 0;
  if (type == F_UNLCK || (errno != EACCES && errno != EAGAIN)) return -1;
  memset(&fl, 0, sizeof fl);
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_GETLK, &fl) != 0 || fl.l_type == F_UNLCK) return -1;
  return fl.l_pid;
}
}  // namespace

int QhnLock(int fd) { return SetLock(fd, F_WRLCK); }

int QhnUnlock(int fd) { return SetLock(fd, F_UNLCK); }

int QhnLock(const char* path, int* result, unsigned int mode) {
  int dummy;
  if (result == nullptr) result = &dummy;
  *result = -1;
  if (path == nullptr) return -1;
  struct stat st;
  int fd;
  const int create = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  if (lstat(path, &st) != 0) {
    fd = open(path, create, 0700);
  } else if (S_ISREG(st.st_mode)) {
    fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  } else {
    if (remove(path) != 0) return -1;
    fd = open(path, create, 0700);
  }
  if (fd < 0) return -1;
  if (mode != 0) fchmod(fd, mode);
  *result = QhnLock(fd);
  return fd;
}

int QhnLock(const char* path, int* result) { return QhnLock(path, result, 0); }

int ZoltLock(const char* path, int* result, unsigned int mode) {
  int dummy;
  if (result == nullptr) result = &dummy;
  *result = -1;
  if (path == nullptr) return -1;
  int fd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, 0700);
  if (fd < 0) return -1;
  if (mode != 0) fchmod(fd, mode);
  *result = QhnLock(fd);
  return fd;
}

void detect_progname() {
  std::lock_guard<std::mutex> lock(gPrognameMutex);
  if (__progname == nullptr || __progname[0] == '\0') {
    std::string name = ReadProcText(-1, "comm");
    if (!name.empty()) {
      snprintf(gPrognameBuf, sizeof gPrognameBuf, "%.15s", name.c_str());
      __progname = gPrognameBuf;
    }
  }
  if (__progname == nullptr || __progname[0] == '\0') {
    static char unknown[] = "unknown";
    __progname = unknown;
  }
}

int FindSmf(int pid) {
  // The chain is short; the bound guards against a pid cycle in a bad record.
  for (int depth = 0; depth < 4096 && pid > 0; ++depth) {
    std::string name = ReadProcText(pid, "comm");
    if (name.empty()) return 0;
    if (name == "svc.startd") return pid;
    int ppid = ParentPid(pid);
    if (ppid == pid || ppid <= 1) return 0;
    pid = ppid;
  }
  return 0;
}

bool WasStartedBySolarisSmf() { return FindSmf(static_cast<int>(getpid())) > 0; }

int QhnGetFsUid() { return static_cast<int>(geteuid()); }
int QhnGetFsGid() { return static_cast<int>(getegid()); }
int QhnSetFsUid(int) { return static_cast<int>(geteuid()); }
int QhnSetFsGid(int) { return static_cast<int>(getegid()); }

int wrap_strerror_r(int error, char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return EINVAL;
  // The GNU form returns a pointer that may not be the buffer.
  const char* text = strerror_r(error, buffer, size);
  if (text != buffer) snprintf(buffer, size, "%s", text);
  return 0;
}

char* QhnCTime_r(const time_t* t, char* buffer, int) {
  if (t == nullptr || buffer == nullptr) return nullptr;
  return ctime_r(t, buffer);
}
