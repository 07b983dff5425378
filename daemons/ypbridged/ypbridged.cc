#include "ypbridged.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "daemons/ypbridged/Constants.h"
#include "daemons/ypbridged/rpc/rpc_transport.h"
#include "daemons/ypbridged/rpc/serving_state.h"
#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/niscache.h"
#include "lib/client_common/file_replace.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/torvic_thread.h"
#include "platform/libmirx/util.h"
#include "ulmo/torvic_exception.h"
#include "zolt/osport.h"

namespace nis {

ADNisServer* gServer = nullptr;
ADInterface* gIdlinkd = nullptr;

namespace {

const char* const SRC = "ypbridged";
pid_t gPidFileOwner = 0;

#define Refuse(CODE, ...) Fail(CODE, SRC, __VA_ARGS__)

bool AllowedByServer(uint32_t address) {
  ADNisServer* s = gServer;
  return s != nullptr && s->allowedSubnet(address);
}

// The process-wide settings (log destination, the legacy socket's
// time-outs) follow the file too.
std::shared_ptr<torvic::Properties> LoadConfig(bool again) {
  torvic::Props(false, again);
  return std::make_shared<torvic::Properties>(CONFIG_FILE);
}

long ConfigTime(const char* key, int def) {
  std::shared_ptr<torvic::Properties> c = GetConfig();
  return c ? c->getTime(key, 's', static_cast<unsigned>(def)) : def;
}

// The NIS domain that was last reported as changed (one WARN per change).
std::string gWarnedDomain;

}  // namespace

void SetPidFileOwner(pid_t pid) { gPidFileOwner = pid; }

void CleanUp() {
  if (gPidFileOwner != 0 && gPidFileOwner == getpid()) unlink(PID_FILE);
}

void InitiateShutdown(int) { gShutdownNow = true; }
void InitiateReconfigure(int) { gReconfigureNow = true; }
void InitiateRebuildMap(int) { gRebuildMapNow = true; }
void InitiateRefreshMap(int) { gRefreshMapNow = true; }

void usage(const char* program, ExitCode code, const char*) {
  printf("usage: %s [-dfv]\n", program);
  printf(" -d    Debug mode. Runs in foreground instead of forking like a normal daemon.\n");
  printf(" -f    Flush cache before starting. Forces reload from AD.\n");
  printf(" -v    Reports version and exits.\n");
  fflush(stdout);
  terminate(code);
}

void parseCommandLine(int argc, char** argv, bool& debug, bool& flush) {
  debug = false;
  flush = false;
  opterr = 0;
  optind = 1;
  int c;
  while ((c = getopt(argc, argv, "dfv")) != -1) {
    switch (c) {
      case 'd':
        debug = true;
        break;
      case 'f':
        flush = true;
        break;
      case 'v':
        printf("%s\n", VERSION_TEXT);
        fflush(stdout);
        terminate(EXIT_SUCCESS_CODE);
      default:
        usage(argv[0], EXIT_USAGE, "unknown option");
    }
  }
  if (optind < argc) usage(argv[0], EXIT_USAGE, "surplus argument");
}

void YpbridgedTerminate() {
  const char* text = std::uncaught_exceptions() > 0 || std::current_exception()
                         ? "Uncaught exception. Terminating program. Generating core dump."
                         : "Unknown program fault. Terminating program. Generating core dump.";
  NIS_LOG(ERROR, SRC, "%s", text);
  fputs(text, stderr);
  abort();
}

bool WritePidFile(const char* path, pid_t pid) {
  FileReplaceOptions options;
  options.mode = 0600;
  options.keepExisting = false;
  return ReplaceFile(path, std::to_string(pid), options) == 0;
}

int Update(bool rebuild, bool force) {
  NIS_LOG(DEBUG, SRC, "Update begin");
  try {
    gServer->update(rebuild, force);
  } catch (torvic::IOException& e) {
    NIS_LOG(WARN, SRC, "Update failed. Failure communicating with idlinkd: %s", e.what());
    return 5;
  } catch (torvic::IPCException& e) {
    NIS_LOG(WARN, SRC, "Update from AD failed: %s", e.what());
    return 5;
  } catch (TORVICException& e) {
    NIS_LOG(WARN, SRC, "Update from AD failed: %s (unexpected exception type)", e.what());
    return 4;
  } catch (FileSystemError& e) {
    std::string dir = std::string(STATE_DIR) + NIS_CACHE_DIR;
    struct stat st;
    if (stat(dir.c_str(), &st) != 0) {
      NIS_LOG(ERROR, SRC, "Directory '%s' is gone (was hostdelist called?) Cannot continue.",
              dir.c_str());
      gShutdownNow = true;
    } else {
      NIS_LOG(WARN, SRC, "Update from AD failed: %s '%s'", e.what(), e.file() ? e.file() : "");
    }
    return 2;
  }
  NIS_LOG(DEBUG, SRC, "Update complete");
  return 0;
}

int UpdateLoop(bool force) {
  long interval = ConfigTime(PROP_UPDATE, DEFAULT_UPDATE_INTERVAL);
  NIS_LOG(DEBUG, SRC, "UpdateLoop: %s=%d seconds", PROP_UPDATE, static_cast<int>(interval));
  if (interval < 0) {
    NIS_LOG(WARN, SRC, "Negative value for property %s not allowed. Using %d seconds", PROP_UPDATE,
            DEFAULT_UPDATE_INTERVAL);
    interval = DEFAULT_UPDATE_INTERVAL;
  }
  if (interval == 0) {
    long forever = LONG_MAX;
    pollUntil(forever, false);
    return 0;
  }
  int64_t last = gServer->getLastUpdateTime();
  int64_t next = last == 0 ? 0 : last + interval;
  next = std::min<int64_t>(next, gServer->getNextUpdateTime());
  while (!AnyRequestFlag()) {
    int64_t now = time(nullptr);
    if (next < now || force) {
      int64_t oldT2 = gServer->getNextUpdateTime();
      int result = Update(false, force);
      // The served domain is fixed for this run; a change in the directory
      // or the settings is taken at the next start.
      std::string served = gServer->getDomain();
      std::string current = ADInterface::getNisDomain(served);
      if (current != served && current != gWarnedDomain) {
        NIS_LOG(WARN, SRC, "NIS domain changed from '%s' to '%s'; restart ypbridged to serve it",
                torvic::EscapeSpecialChars(served).c_str(),
                torvic::EscapeSpecialChars(current).c_str());
        gWarnedDomain = current;
      }
      std::shared_ptr<std::list<std::string>> maps = gServer->servedMapList();
      if (maps && !maps->empty()) gInitialized = true;
      int64_t t1 = static_cast<int64_t>(time(nullptr)) + interval;
      int64_t t2 = gServer->getNextUpdateTime();
      next = t1;
      if (t2 != oldT2 && result == 0) next = std::min(t1, t2);
      NIS_LOG(DEBUG, SRC, "t1 = %u, t2 = %u, old_t2 = %u, next = %u", static_cast<unsigned>(t1),
              static_cast<unsigned>(t2), static_cast<unsigned>(oldT2),
              static_cast<unsigned>(next));
      force = false;
    }
    long deadline = static_cast<long>(next);
    pollUntil(deadline, false);
  }
  return 0;
}

namespace {

void* ClientThreadBody(void*) { return RpcClient_main(nullptr); }

// The one NIS domain the cache files in the working directory (the cache
// directory) are named for; empty when there are none or they differ.
std::string CachedDomain() {
  std::string found;
  DIR* dir = opendir(".");
  if (dir == nullptr) return found;
  while (struct dirent* d = readdir(dir)) {
    std::string name = d->d_name;
    size_t colon = name.find(':');
    if (colon == 0 || colon == std::string::npos || !NisCache::IsCacheFile(name)) continue;
    std::string domain = name.substr(0, colon);
    if (found.empty()) {
      found = domain;
    } else if (found != domain) {
      found.clear();
      break;
    }
  }
  closedir(dir);
  return found;
}

}  // namespace

int RunServer(bool flush) {
  ConfigSignalHandler(SIGPIPE, SIG_IGN);
  ConfigSignalHandler(SIGTERM, InitiateShutdown);
  ConfigSignalHandler(SIGINT, InitiateShutdown);
  ConfigSignalHandler(SIGHUP, InitiateReconfigure);
  ConfigSignalHandler(SIGUSR1, InitiateRebuildMap);
  ConfigSignalHandler(SIGUSR2, InitiateRefreshMap);

  // Without the directory the domain of the caches left is the one to
  // serve: the zone name would make the start-up scan discard them all.
  std::string domain = ADInterface::getNisDomain("", CachedDomain());
  NIS_LOG(INFO, SRC, "NIS domain is '%s'", torvic::EscapeSpecialChars(domain).c_str());

  gIdlinkd = new ADInterface;
  setADInterface(gIdlinkd);
  try {
    gIdlinkd->updateZoneHierarchy();
  } catch (const std::exception&) {
  }
  gServer = new ADNisServer(domain, flush);
  setNisServer(gServer);
  SetAddressCheck(AllowedByServer);

  std::shared_ptr<std::list<std::string>> maps = gServer->getMapList(domain.c_str());
  if (maps && !maps->empty() && gServer->allCacheFileLoaded())
    gInitialized = true;
  else
    NIS_LOG(DEBUG, SRC, "NIS no cached maps");
  bool force = !gInitialized.load();

  // Our transport serves every thread itself: there is no library mode to set.
  NIS_LOG(DEBUG, SRC, "Setting RPC MT-Mode to USER");

  UnregisterRPC();
  PrepareSocket();

  std::vector<std::unique_ptr<torvic::Thread>> threads;
  int started = 0;
  while (!gShutdownNow) {
    std::shared_ptr<torvic::Properties> config = GetConfig();
    int wanted = config ? config->getInt(PROP_THREADS, DEFAULT_THREADS) : DEFAULT_THREADS;
    if (wanted < 1) {
      NIS_LOG(WARN, SRC, "%s is set to invalid number: %d, should be restored to default: %d",
              PROP_THREADS, wanted, DEFAULT_THREADS);
      wanted = DEFAULT_THREADS;
    }
    NIS_LOG(DEBUG, SRC, "RunServer: %s=%d", PROP_THREADS, wanted);
    while (started < wanted) {
      std::string name = "client-" + std::to_string(started);
      NIS_LOG(DEBUG, SRC, "RunServer: starting thread %s", name.c_str());
      std::unique_ptr<torvic::Thread> t(new torvic::Thread);
      try {
        t->start(name.c_str(), ClientThreadBody, nullptr, 50);
        threads.push_back(std::move(t));
      } catch (const std::exception& e) {
        NIS_LOG(ERROR, SRC, "RunServer: cannot start thread %s: %s", name.c_str(), e.what());
      }
      ++started;
    }
    NIS_LOG(INFO, SRC, "Ready.");
    UpdateLoop(force);
    force = false;
    if (gRebuildMapNow.exchange(false)) {
      NIS_LOG(INFO, SRC, "Re-building existing explicit maps");
      Update(true, true);
    }
    if (gRefreshMapNow.exchange(false)) {
      NIS_LOG(INFO, SRC, "Refresh existing maps");
      Update(false, true);
    }
    if (gReconfigureNow.exchange(false)) {
      NIS_LOG(INFO, SRC, "Re-reading config file %s", CONFIG_FILE);
      SetConfig(LoadConfig(true));
      gServer->reconfigure();
      force = true;
    }
  }
  NIS_LOG(INFO, SRC, "Shutting down ...");
  {
    torvic::Lock l(gActiveRequestsProtect);
    if (gActiveRequests > 0) {
      NIS_LOG(INFO, SRC, "Waiting for pending transactions to finish...");
      l.wait(3, 0);
      if (gActiveRequests > 0)
        NIS_LOG(WARN, SRC, "Waited %d seconds but pending transactions did not finish.", 3);
    }
  }
  UnregisterRPC();
  StopServing();
  // A call still running keeps the server and the directory interface: the
  // threads end before either is deleted.
  for (auto& t : threads) t->join();
  CloseEndpoints();
  SetAddressCheck(nullptr);
  setNisServer(nullptr);
  delete gServer;
  gServer = nullptr;
  setADInterface(nullptr);
  delete gIdlinkd;
  gIdlinkd = nullptr;
  return 0;
}

int Main(int argc, char** argv) {
  std::set_terminate(YpbridgedTerminate);
  SetMainThread(CleanUp);
  logger = torvic::getLogger(YPBRIDGED_LOGGER_NAME);
  if (!torvic::Thread::ThreadsSupported()) {
    NIS_LOG(FATAL, SRC, "Quorvane Hestrane %s requires thread support", argv[0]);
    exit(4);
  }
  bool debug = false, flush = false;
  parseCommandLine(argc, argv, debug, flush);
  if (geteuid() != 0) Refuse(EXIT_USAGE, "%s must be run as root", argv[0]);
  if (chdir(STATE_DIR) != 0) Refuse(EXIT_FILE_SYSTEM, "chdir(%s) failed: %s", STATE_DIR, strerror(errno));
  if (access(NIS_CACHE_DIR, F_OK) != 0 && mkdir(NIS_CACHE_DIR, 0700) != 0)
    Refuse(EXIT_FILE_SYSTEM, "mkdir(%s) failed: %s", NIS_CACHE_DIR, strerror(errno));
  if (chdir(NIS_CACHE_DIR) != 0)
    Refuse(EXIT_FILE_SYSTEM, "chdir(%s) failed: %s", NIS_CACHE_DIR, strerror(errno));
  umask(0177);
  if (!debug) {
    pid_t pid = fork();
    if (pid < 0) terminate(EXIT_OS);
    if (pid > 0) _exit(0);
    setsid();
    close(0);
    close(1);
    int fd = open("/dev/null", O_RDWR);
    if (fd >= 0 && fd != 1) dup2(fd, 1);
  }
  atexit(CleanUp);
  int held = 0;
  int lockFd = QhnLock(LOCK_FILE, &held);
  if (lockFd == -1) Refuse(EXIT_FILE_SYSTEM, "create lock file(%s) failed: %s", LOCK_FILE, strerror(errno));
  if (held > 0) Refuse(EXIT_USAGE, "ypbridged is already running");
  if (held < 0) Refuse(EXIT_FILE_SYSTEM, "lock lock file(%s) failed: %s", LOCK_FILE, strerror(errno));
  SetPidFileOwner(getpid());
  if (!WritePidFile(PID_FILE, getpid())) {
    NIS_LOG(ERROR, SRC, "Failure while writing to '%s'. Cannot continue.", PID_FILE);
    return 2;
  }
  SetConfig(LoadConfig(false));

  pid_t watchdog = 0;
  std::shared_ptr<torvic::Properties> config = GetConfig();
  if (config->getBool(PROP_WATCH_ENABLED, true)) {
    NIS_LOG(DEBUG, SRC, "=== Starting watchdog ===");
    std::string self = std::to_string(getpid());
    // The vector is made before the fork: the child only calls exec.
    std::vector<char*> args{const_cast<char*>(WATCHDOG_NAME), const_cast<char*>(self.c_str())};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
      NIS_LOG(ERROR, SRC, "Unable to fork watchdog: %s", strerror(errno));
    } else if (pid == 0) {
      execv(WATCHDOG, args.data());
      NIS_LOG(ERROR, SRC, "unable to exec watchdog: %s", strerror(errno));
      _exit(1);
    } else {
      watchdog = pid;
    }
  }
  torvic::Logger::SetThreadName("main");
  NIS_LOG(DEBUG, SRC, "=== Starting ypbridged ===");
  NIS_LOG(INFO, SRC, "Version: %s", VERSION_TEXT);
  initializedBy = static_cast<long>(time(nullptr)) + ConfigTime(PROP_STARTUP_TIME, DEFAULT_STARTUP_DELAY);

  int status = 0;
  try {
    status = RunServer(flush);
  } catch (torvic::NotFoundException& e) {
    NIS_LOG(ERROR, SRC, "Initialize MapSets for NIS server ERROR: %s", e.what());
    status = 2;
  } catch (ZeroPointerError& e) {
    setNisServer(nullptr);
    delete gServer;
    gServer = nullptr;
    NIS_LOG(ERROR, SRC, "Get MapList from NIS server ERROR: %s", e.what());
    status = 7;
  } catch (torvic::BadDataException& e) {
    setNisServer(nullptr);
    delete gServer;
    gServer = nullptr;
    NIS_LOG(ERROR, SRC, "Create connection with idlinkd ERROR: %s", e.what());
    status = 5;
  }
  torvic::Thread::SetThreadsActive(false);
  if (watchdog != 0) {
    NIS_LOG(DEBUG, SRC, "=== Stopping watchdog ===");
    NIS_LOG(DEBUG, SRC, "Killing watchdog, pid = %d", static_cast<int>(watchdog));
    if (kill(watchdog, SIGKILL) != 0)
      NIS_LOG(DEBUG, SRC, "Killing watchdog failed with %s", strerror(errno));
    else
      waitpid(watchdog, nullptr, 0);
  }
  NIS_LOG(DEBUG, SRC, "=== Stopping ypbridged ===");
  QhnUnlock(lockFd);
  SetConfig(nullptr);
  return status;
}

}  // namespace nis
