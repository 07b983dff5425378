#include "daemons/idlinkd/gp/mappers.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "mirx/full_io.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/daemon_paths.h"
#include "zolt/osport.h"

namespace torvic {

namespace {

constexpr unsigned int kDefaultTimeout = 240;
// The child's end of the pipe that tells the parent the driver's pid.
constexpr int kPidDescriptor = 3;

// A driver that outlived its time-out: its pid and its start time (clock
// ticks since boot), which together name the process even after pid reuse.
struct Straggler {
  pid_t pid;
  unsigned long long startTime;
};
std::mutex gStragglerMutex;
std::map<std::string, Straggler> gStragglers;

// The state letter and the start time of a process; false when it is gone.
bool ProcessState(pid_t pid, char* state, unsigned long long* startTime) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return false;
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return false;
  // Fields after the command: state (3) ... starttime (22).
  const char* p = stat.c_str() + close + 1;
  char st = 0;
  int consumed = 0;
  if (sscanf(p, " %c%n", &st, &consumed) != 1) return false;
  p += consumed;
  for (int field = 4; field < 22; ++field) {
    while (*p == ' ') ++p;
    while (*p != ' ' && *p != '\0') ++p;
  }
  if (sscanf(p, " %llu", startTime) != 1) return false;
  *state = st;
  return true;
}

bool StillRuns(const Straggler& s) {
  char state;
  unsigned long long start;
  return ProcessState(s.pid, &state, &start) && start == s.startTime && state != 'Z' &&
         state != 'X';
}

// Runs in the driver between fork and exec: SIGPIPE back to its default
// (the daemon ignores it) and the pid to the parent.
void PrepareDriver() {
  signal(SIGPIPE, SIG_DFL);
  pid_t pid = getpid();
  ssize_t ignored = write(kPidDescriptor, &pid, sizeof pid);
  (void)ignored;
  close(kPidDescriptor);
}

// Not writable by group or others, owned by root.
bool Trusted(const struct stat& st) { return st.st_uid == 0 && (st.st_mode & 022) == 0; }

// 0 for an absolute path to a root-owned regular file whose directories up to
// "/" are all root-owned and writable by root alone; ENOENT when it does not
// exist; EPERM otherwise.
int DriverTrust(const std::string& path) {
  if (path.empty() || path[0] != '/') return EPERM;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return errno == ENOENT ? ENOENT : EPERM;
  std::string p = resolved;
  struct stat st;
  if (stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !Trusted(st)) return EPERM;
  while (p.size() > 1) {
    p.erase(p.rfind('/') == 0 ? 1 : p.rfind('/'));
    if (stat(p.c_str(), &st) != 0 || !Trusted(st)) return EPERM;
  }
  return 0;
}

void CloseIfOpen(int fd) {
  if (fd >= 0) close(fd);
}

}  // namespace

int runGPMappers(const char* mapperClass, const char* action, LoggerPtr logger, bool wait,
                 const char* name, const char* mode) {
  const std::string path = Props().getProperty(PN::GP_MAPPERS_RUNMAPPERS, GP_RUNMAPPERS_PATH);
  std::vector<char*> argv;
  std::string arg0 = "runmappers", cls = mapperClass, act = action, who = name ? name : "",
              how = mode;
  argv.push_back(&arg0[0]);
  argv.push_back(&cls[0]);
  argv.push_back(&act[0]);
  if (name != nullptr) argv.push_back(&who[0]);
  argv.push_back(&how[0]);
  argv.push_back(nullptr);
  if (logger) {
    if (name != nullptr)
      TORVIC_LOG(logger, Logger::DEBUG, "Executing %s %s %s %s %s", path.c_str(), mapperClass,
                 action, name, mode);
    else
      TORVIC_LOG(logger, Logger::DEBUG, "Executing %s %s %s %s", path.c_str(), mapperClass,
                 action, mode);
  }
  if (int refused = DriverTrust(path)) {
    if (logger)
      TORVIC_LOG(logger, Logger::ERROR, "Group Policy: Cannot execute %s: %s", path.c_str(),
                 strerror(refused));
    errno = refused;
    return -1;
  }
  const std::string key = cls + '\n' + (name != nullptr ? who : std::string());
  {
    std::lock_guard<std::mutex> lock(gStragglerMutex);
    auto it = gStragglers.find(key);
    if (it != gStragglers.end()) {
      if (StillRuns(it->second)) {
        if (logger)
          TORVIC_LOG(logger, Logger::ERROR,
                     "Group Policy: %s %s is still running after its time-out (pid %d); not "
                     "started again",
                     path.c_str(), mapperClass, static_cast<int>(it->second.pid));
        errno = EBUSY;
        return -1;
      }
      gStragglers.erase(it);
    }
  }
  const std::string errorLog = Props().getProperty(PN::GP_MAPPERS_ERROR_FILE, GP_MAPPER_ERROR_LOG);
  int in = open(NULL_DEVICE, O_RDONLY | O_CLOEXEC);
  int out = open(errorLog.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  int err = out >= 0 ? fcntl(out, F_DUPFD_CLOEXEC, 0) : -1;
  int pidPipe[2] = {-1, -1};
  if (pipe2(pidPipe, O_CLOEXEC) != 0) pidPipe[0] = pidPipe[1] = -1;
  const long timeout = Props().getTime(PN::GP_MAPPERS_TIMEOUT, 's', kDefaultTimeout);
  int fds[4] = {in, out, err, pidPipe[1]};
  int result = spawnfv_time_with_callback(wait ? 0 : 1, 4, fds, path.c_str(), argv.data(),
                                          static_cast<int>(timeout), 0, 0, PrepareDriver);
  const int spawnErrno = errno;
  CloseIfOpen(in);
  CloseIfOpen(out);
  CloseIfOpen(err);
  CloseIfOpen(pidPipe[1]);
  pid_t child = -1;
  if (pidPipe[0] >= 0) {
    if (ReadFull(pidPipe[0], &child, sizeof child) != static_cast<ssize_t>(sizeof child))
      child = -1;
    close(pidPipe[0]);
  }
  if (result == -1 && spawnErrno == ETIMEDOUT && child > 0) {
    Straggler s{child, 0};
    char state;
    if (ProcessState(child, &state, &s.startTime)) {
      std::lock_guard<std::mutex> lock(gStragglerMutex);
      gStragglers[key] = s;
    }
  }
  if (result != 0 && logger) {
    if (result == -1 && spawnErrno == ETIMEDOUT) {
      TORVIC_LOG(logger, Logger::ERROR, "Group Policy:  Timeout waiting for %s to complete",
                 path.c_str());
    } else if (result == -1) {
      TORVIC_LOG(logger, Logger::ERROR, "Group Policy: Cannot execute %s: %s", path.c_str(),
                 strerror(spawnErrno));
    } else if (wait) {
      if ((result & 0xff) != 0 && ((result >> 8) & 0xff) == 0)
        TORVIC_LOG(logger, Logger::ERROR, "Group Policy: runmappers terminated by signal %d",
                   result & 0x7f);
      else
        TORVIC_LOG(logger, Logger::DEBUG, "Group Policy: runmappers exited with status %d",
                   (result >> 8) & 0xff);
    }
  }
  errno = spawnErrno;
  return result;
}

bool IsUserLoggedIn(const std::string& unixName) {
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent == nullptr) return false;
  return agent->getCurrentUsers().count(unixName) != 0;
}

}  // namespace torvic
