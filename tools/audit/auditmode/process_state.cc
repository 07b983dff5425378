// auditmode's process-wide state, its lock, the termination handler that
// puts an interrupted hook's program back, the zone check and the
// audit-trail events.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>

#include "audit_tool_paths.h"
#include "auditmode.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ravlo/host_paths.h"
#include "zolt/osport.h"

namespace auditmode {

zolt::Properties* gSettings = nullptr;
int gLockFd = -1;
bool gVerbose = false;
char gExtension[kPathBuffer] = "";
char gInProgress[kPathBuffer] = "";
unsigned int gLockFirstWait = 5;

zolt::LoggerPtr Logger() { return zolt::getLogger("cli.auditmode"); }

namespace {

constexpr int kLockAttempts = 5;
constexpr size_t kShellsMax = 40960;
const char kEventCategory[] = "Quorvane Commands";

typedef long (*GetZoneId)();
typedef long (*GetZoneNameById)(long, char*, size_t);
GetZoneId gGetZoneId = nullptr;
GetZoneNameById gGetZoneName = nullptr;

}  // namespace

int takeLock() {
  const char* path = audittool::AUDITMODE_LOCK;
  unsigned int wait = gLockFirstWait;
  for (int attempt = 1;; ++attempt) {
    int result = -1;
    int fd = ZoltLock(path, &result, 0700);
    if (fd < 0) {
      std::cerr << "Open lock file(" << path << ") failed: " << strerror(errno) << std::endl;
      return -1;
    }
    fchmod(fd, 0600);
    if (result == 0) {
      gLockFd = fd;
      return fd;
    }
    if (result < 0) {
      std::cerr << "Acquire lock file(" << path << ") failed: " << strerror(errno) << std::endl;
      close(fd);
      return -1;
    }
    close(fd);
    if (attempt == kLockAttempts) {
      std::cerr << "Another instance of auditmode is currently being used to enable or "
                << "disable auditing. Please try again later." << std::endl;
      return -1;
    }
    ZOLT_LOG(Logger(), zolt::Logger::DEBUG,
             "Another instance of auditmode is currently being used to enable or disable auditing. "
             "Try again after %d seconds.", static_cast<int>(wait));
    sleep(wait);
    wait *= 2;
  }
}

void ReleaseLock() {
  if (gLockFd < 0) return;
  QhnUnlock(gLockFd);
  close(gLockFd);
  gLockFd = -1;
}

int SigRegisterHandler() {
  int result = 0;
  for (int sig : {SIGINT, SIGHUP, SIGTERM}) {
    struct sigaction sa = {};
    sa.sa_handler = OnTerminationSignal;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) {
      int err = errno;
      ZOLT_LOG(Logger(), zolt::Logger::DEBUG, "Fail to register signal handler (%d %s). Error: %d %s", sig,
               strsignal(sig), err, strerror(err));
      result = -1;
    }
  }
  return result;
}

int RestoreRenamedProgram(const char* path, size_t length) {
  if (length == 0) return -3;
  size_t extension = strlen(gExtension);
  if (extension == 0) return -1;
  if (length + extension > kPathBuffer - 1) return -2;
  char program[kPathBuffer];
  char extended[kPathBuffer];
  memcpy(program, path, length);
  program[length] = '\0';
  memcpy(extended, path, length);
  memcpy(extended + length, gExtension, extension + 1);
  struct stat st;
  if (stat(program, &st) != 0 && stat(extended, &st) == 0) {
    if (rename(extended, program) != 0) return -4;
  }
  return 0;
}

// Async-signal-safe: fixed buffers and open, read, close, stat, rename, _exit.
void OnTerminationSignal(int) {
  size_t length = strnlen(gInProgress, kPathBuffer - 1);
  if (length > 0) {
    RestoreRenamedProgram(gInProgress, length);
    gInProgress[0] = '\0';
  }
  static char shells[kShellsMax];
  int fd = open(ravlo::SHELLS_FILE, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    size_t got = 0;
    for (;;) {
      ssize_t n = read(fd, shells + got, kShellsMax - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
      if (got == kShellsMax) break;
    }
    close(fd);
    size_t start = 0;
    for (size_t i = 0; i <= got; ++i) {
      if (i < got && shells[i] != '\n') continue;
      size_t line = i - start;
      if (line > 0 && line < kPathBuffer) RestoreRenamedProgram(shells + start, line);
      start = i + 1;
    }
  }
  _exit(3);
}

bool DetectGlobalZone(bool& global) {
  if (gGetZoneId == nullptr) gGetZoneId = reinterpret_cast<GetZoneId>(dlsym(RTLD_DEFAULT, "getzoneid"));
  if (gGetZoneName == nullptr) {
    gGetZoneName = reinterpret_cast<GetZoneNameById>(dlsym(RTLD_DEFAULT, "getzonenamebyid"));
  }
  if (gGetZoneId == nullptr || gGetZoneName == nullptr) {
    global = true;
    return false;
  }
  char name[64] = {};
  global = gGetZoneName(gGetZoneId(), name, sizeof name - 1) > 0 && strcmp(name, "global") == 0;
  return true;
}

void WarnIfGlobalZone() {
  bool global = false;
  if (!DetectGlobalZone(global) || !global) return;
  std::cout << "WARNING: Changing the audited state of executable in the global zone \n"
               "         may also change the state of audited executable in sparse zones.  \n"
               "         To ensure proper operation in both places, verify that \n"
               "         Varmont is installed in sparse zones as well, and that \n"
               "         auditing is disabled in the global zone prior to creation of \n"
               "         any new zones (sparse or whole)."
            << std::endl;
}

void VNAuditTrail(int eventId, const std::string& error, const std::string& target) {
  std::string what = target.empty() ? "NSS" : target;
  if (error.empty()) {
    ravlo::SendAuditTrailEvent2(kEventCategory, eventId, nullptr, nullptr, ravlo::AT_PARAM_UTF8STRING,
                                what.c_str(), ravlo::AT_PARAM_END);
  } else {
    ravlo::SendAuditTrailEvent2(kEventCategory, eventId, nullptr, nullptr, ravlo::AT_PARAM_UTF8STRING,
                                what.c_str(), ravlo::AT_PARAM_UTF8STRING, error.c_str(),
                                ravlo::AT_PARAM_END);
  }
}

}  // namespace auditmode
