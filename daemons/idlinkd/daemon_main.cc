#include "daemons/idlinkd/daemon_main.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/background.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "lib/client_common/file_replace.h"
#include "mirx/exec_child.h"
#include "mirx/full_io.h"
#include "platform/libmirx/daemon_module.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/smf.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libmirx/torvic_thread.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/ldap/domain_level.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/objects/local_accounts.h"
#include "platform/libulmo/sys_status.h"
#include "authz/brulo/brulo_loader.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/setting.h"

namespace idlinkd {

std::atomic<torvic::IPCServer*> gServer{nullptr};
std::atomic<bool> killWatchDog{true};

namespace {

// The watchdog started by this daemon, 0 when none, and whether the stop
// request has ended it (its pid may then be another process's).
std::atomic<pid_t> gWatchdog{0};
std::atomic<bool> gWatchdogEnded{false};

using torvic::Logger;
using torvic::LoggerPtr;

// Names of the persisted settings of the joined domain and host.

LoggerPtr Log() { return torvic::getLogger(LOG_MAIN); }

// Self-pipe of the signal handler.
int gSignalPipe[2] = {-1, -1};

void PrintUsage(const char* program) {
  printf("usage: %s [options]\n\n", program);
  printf("    -d              debug - don't fork\n");
  printf("    -F              flush the cache at startup\n");
  printf("    -M              enable in-memory logging\n");
  printf("    -v              shows version information\n\n");
  fflush(stdout);
}

// Binds the process to the first processor it may run on, or releases any
// binding to all online processors.
void SetMonoProcessor(bool mono) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (mono) {
    cpu_set_t current;
    if (sched_getaffinity(0, sizeof current, &current) != 0) return;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
      if (CPU_ISSET(i, &current)) {
        CPU_SET(i, &set);
        break;
      }
    }
  } else {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    for (long i = 0; i < n && i < CPU_SETSIZE; ++i) CPU_SET(static_cast<int>(i), &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

bool Executable(const char* path) { return access(path, X_OK) == 0; }

// One probe of the legacy socket: true when a daemon answers the ping.
bool LegacyPeerAlive(const std::string& path) {
  try {
    int fd = torvic::IPCconnect(path);
    torvic::IPCRequest request(IPC_PING);
    torvic::IPCReply reply;
    try {
      request.execute(fd, &reply);
    } catch (...) {
      torvic::IPCdisconnect(fd);
      throw;
    }
    torvic::IPCdisconnect(fd);
    return reply.success();
  } catch (const TORVICException&) {
    return false;
  }
}

// Removes a stale socket path: at most four attempts three seconds apart.
// `probe` pings the legacy path before each attempt.
void ClearSocketPath(const std::string& path, bool probe) {
  const char* name = probe ? "mirx" : "mirx2";
  struct stat st;
  for (int attempt = 1; stat(path.c_str(), &st) == 0; ++attempt) {
    if (probe) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "mirx pipe already exists - make sure there isn't already an active daemon "
                 "(attempt %d).",
                 attempt);
      if (LegacyPeerAlive(path)) {
        TORVIC_LOG(Log(), Logger::ERROR,
                   "mirx pipe exists and is active. daemon is running.  Terminating.");
        exit(0);
      }
      TORVIC_LOG(Log(), Logger::DEBUG, "mirx pipe exists and is not active.");
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "mirx2 pipe already exists - remove it (attempt %d)",
                 attempt);
    }
    if (unlink(path.c_str()) == 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Removed %s pipe from file system. Continuing start-up.",
                 name);
      return;
    }
    if (errno == ENOENT) {
      TORVIC_LOG(Log(), Logger::DEBUG, "%s pipe no longer in file system. Continuing start-up.",
                 name);
      return;
    }
    int err = errno;
    if (attempt >= 4) {
      TORVIC_LOG(Log(), Logger::ERROR, "Failed to remove %s pipe after %d attempts: %s.  Terminating.",
                 name, attempt, strerror(err));
      exit(1);
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to remove %s pipe: %s", name, strerror(err));
    sleep(3);
  }
}

// Replaced whole, so a reader never sees a half-written number; a link
// planted under the name is refused, never written through.
void WritePidFile() {
  FileReplaceOptions options;
  options.mode = 0644;
  options.keepExisting = false;
  ReplaceFile(torvic::PID_FILE, std::to_string(getpid()), options);
}

pid_t StartWatchdog(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // The logger's and the run queues' threads run: the child only execs.
  int execErr = 0;
  pid_t pid = ExecChild(torvic::WATCHDOG_PATH, argv.data(), &execErr);
  if (pid < 0) {
    TORVIC_LOG(Log(), Logger::ERROR, "Unable to fork agentguard: %s", strerror(errno));
    return 0;
  }
  if (execErr != 0)
    TORVIC_LOG(Log(), Logger::ERROR, "unable to exec agentguard: %s", strerror(execErr));
  return pid;
}

void NoteSignal(int sig) {
  int saved = errno;
  unsigned char byte = static_cast<unsigned char>(sig);
  ssize_t n = write(gSignalPipe[1], &byte, 1);
  (void)n;
  errno = saved;
}

// Reads the noted signals and carries out the stop request of the first.
void SignalThread() {
  unsigned char byte = 0;
  if (ReadFull(gSignalPipe[0], &byte, 1) != 1) return;
  handleTerminate(byte);
}

void InstallSignals() {
  if (pipe2(gSignalPipe, O_CLOEXEC) != 0) {
    TORVIC_LOG(Log(), Logger::ERROR, "signal pipe failed: %s", strerror(errno));
  } else {
    std::thread(SignalThread).detach();
  }
  ConfigSignalHandler(SIGTERM, terminate);
  ConfigSignalHandler(SIGHUP, terminate);
  ConfigSignalHandler(SIGPIPE, SIG_IGN);
}

void CachesAtStart(torvic::IPCServer* server, bool flush) {
  torvic::Properties& p = torvic::Props();
  // The names are what a dump request chooses its cache by.
  server->getGCCache()->setName(torvic::GC_CACHE_FILE);
  server->getDCCache()->setName(torvic::DC_CACHE_FILE);
  try {
    if (flush || p.getBool(torvic::PN::TORVICD_CACHE_ENCRYPT, false)) {
      TORVIC_LOG(Log(), Logger::INFO, "Flushing cache");
      unlink(torvic::GC_CACHE_FILE);
      unlink(torvic::DC_CACHE_FILE);
      server->getGCCache()->open(torvic::GC_CACHE_FILE, torvic::DB_CREATE);
      server->getDCCache()->open(torvic::DC_CACHE_FILE, torvic::DB_CREATE);
      server->getGCCache()->flush(false);
      server->getDCCache()->flush(false);
    } else {
      server->getGCCache()->open(torvic::GC_CACHE_FILE, torvic::DB_CREATE);
      server->getDCCache()->open(torvic::DC_CACHE_FILE, torvic::DB_CREATE);
      TORVIC_LOG(Log(), Logger::DEBUG, "check GC cache");
      server->getGCCache()->check();
      TORVIC_LOG(Log(), Logger::DEBUG, "check DC cache");
      server->getDCCache()->check();
      TORVIC_LOG(Log(), Logger::DEBUG, "cache check done");
    }
  } catch (const std::bad_alloc& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Ran out of memory for idlinkd cache: %s", e.what());
  } catch (const BaseException& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Error caught in idlinkd cache: %s", e.what());
  }
}

// The ordered shutdown after the loop returned.
int Shutdown(torvic::IPCServer* server, bool background, torvic::BackgroundWork& work,
             pid_t watchdog) {
  LoggerPtr log = Log();
  if (background) {
    TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: shutting down run queues");
    torvic::StopBackgroundThreads(work);
  }
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: deleting agent");
  torvic::ADAgent::DeleteADAgent();
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: deleting zones");
  torvic::ZoneHierarchy::DeleteZoneHierarchy();
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: closing databases");
  torvic::DBStoreInterface::closeAll();
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: killing watchdog");
  if (watchdog > 0 && killWatchDog.load()) {
    TORVIC_LOG(log, Logger::DEBUG, "Killing watchdog, pid = %d", static_cast<int>(watchdog));
    if (!gWatchdogEnded.load() && kill(watchdog, SIGKILL) != 0) {
      TORVIC_LOG(log, Logger::DEBUG, "Killing watchdog failed with %s", strerror(errno));
    }
  }
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: closing client connections");
  server->closeClientConnections();
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: deleting server");
  gServer.store(nullptr);
  delete server;
  TORVIC_LOG(log, Logger::DEBUG, "Removing %s", torvic::PID_FILE);
  if (unlink(torvic::PID_FILE) != 0) {
    TORVIC_LOG(log, Logger::DEBUG, "Removing %s failed: %s", torvic::PID_FILE, strerror(errno));
  }
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: clearing system health history");
  torvic::ClearSystemHealth();
  TORVIC_LOG(log, Logger::DEBUG, "IDLinkd shutdown: stopping logger thread");
  Logger::stopThread(log);
  TORVIC_LOG(log, Logger::DEBUG, "Idlinkd exiting gracefully...");
  torvic::DaemonAuditTrailEvent(EVENT_STOPPED, nullptr);
  Logger::close();
  return 0;
}

}  // namespace

// The watchdog's arguments: its name, our pid, our own arguments (without
// "-F" when the watchdog must not flush), then "-F" and "-M" as needed.
std::vector<std::string> WatchdogArguments(int argc, char** argv, bool flushGiven,
                                           bool memoryLogGiven) {
  bool watchFlush = torvic::Props().getBool(torvic::PN::QHN_WATCH_FLUSH, true);
  std::vector<std::string> args{WATCHDOG_NAME, std::to_string(getpid())};
  for (int i = 1; i < argc; ++i) {
    if (!watchFlush && strcmp(argv[i], "-F") == 0) continue;
    args.push_back(argv[i]);
  }
  if (!flushGiven && watchFlush) args.push_back("-F");
  if (!memoryLogGiven) args.push_back("-M");
  return args;
}

void terminate(int signal) { NoteSignal(signal); }

void handleTerminate(int signal) {
  TORVIC_LOG(Log(), Logger::INFO, "idlinkd terminating");
  // Before the stop: the main thread's shutdown reads it as soon as the
  // loop returns.
  if (signal == SIGHUP) killWatchDog.store(false);
  // From the stop on the sockets are no longer served, while the shutdown
  // may take seconds (running requests, background work): a watchdog
  // checking meanwhile would take the daemon for hung and restart it. It is
  // ended now, so that nothing of it is left whatever the shutdown meets.
  pid_t watchdog = gWatchdog.load();
  if (watchdog > 0 && killWatchDog.load()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Ending watchdog, pid = %d, at the stop request",
               static_cast<int>(watchdog));
    if (kill(watchdog, SIGKILL) == 0) gWatchdogEnded.store(true);
  }
  torvic::IPCServer* server = gServer.load();
  if (server != nullptr) server->setStop();
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(false, true);
  if (agent != nullptr) agent->shutdown();
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTERM, &ignore, nullptr);
  sigaction(SIGHUP, &ignore, nullptr);
}

void stopOtherServer(char* program) {
  try {
    torvic::LocalRpcSession session(torvic::LEGACY_SOCKET_PATH, false, false);
    session.authenticateProcess();
    session.stop();
    TORVIC_LOG(Log(), Logger::INFO, "shutdown request to %s acknowledged", program);
    printf("idlinkd stopped\n");
    fflush(stdout);
    exit(0);
  } catch (const torvic::IOException& e) {
    TORVIC_LOG(Log(), Logger::INFO, "Unable to send shutdown request to %s", program);
    int holder = -1;
    int fd = QhnLock(torvic::LOCK_FILE, &holder);
    if (fd >= 0 && holder == 0) {
      QhnUnlock(fd);
      fprintf(stderr, "The idlinkd is already down, unable to shutdown again\n");
    } else {
      fprintf(stderr, "Unable to shutdown: %s\n", e.what());
    }
    exit(1);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::INFO, "Unable to send shutdown request to %s", program);
    fprintf(stderr, "Unable to shutdown: %s\n", e.what());
    exit(1);
  }
}

namespace {

// What the command line asks for.
struct StartOptions {
  bool flush = false;      // -F
  bool memoryLog = false;  // -M
  bool debug = false;      // -d: no fork
  bool stopOther = false;  // -x
  bool background = true;  // -S turns the background threads off
  std::string echo;        // the options as given, for the log
};

// A phase's result when start-up goes on; any other value is the exit
// status.
constexpr int kContinue = -1;

int CheckThreadSupport(const char* program) {
  if (!torvic::Thread::ThreadsSupported()) {
    TORVIC_LOG(Log(), Logger::FATAL, "Quorvane Hestrane %s requires thread support", program);
    return 4;
  }
  SetMonoProcessor(!torvic::Props().getBool(torvic::PN::TORVICD_USE_ALL_CPUS, true));
  return kContinue;
}

// The core-file policy: "always", or "once" (until a core file is found in
// the data directory).
bool CoreFilesAllowed() {
  std::string corePolicy = torvic::Props().getProperty(torvic::PN::TORVICD_DUMP_CORE, "once");
  if (corePolicy == "always") return true;
  if (corePolicy != "once") return false;
  bool allowed = false;
  glob_t g;
  memset(&g, 0, sizeof g);
  int rc = glob(torvic::CORE_PATTERN, 0, nullptr, &g);
  if (rc == 0 && g.gl_pathc > 0) {
    TORVIC_LOG(Log(), Logger::INFO, "Core file found in %s, disabling future core files.",
               torvic::DATA_DIR);
  } else if (rc == GLOB_NOMATCH) {
    allowed = true;
  } else {
    TORVIC_LOG(Log(), Logger::INFO, "glob(%s) returned %d.  Enabling core files.", torvic::CORE_PATTERN,
               rc);
    allowed = true;
  }
  globfree(&g);
  return allowed;
}

int ParseOptions(int argc, char** argv, StartOptions* opts) {
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, OPTION_STRING)) != -1) {
    switch (c) {
      case 'x': opts->stopOther = true; break;
      case 'd': opts->debug = true; break;
      case 'F': opts->flush = true; break;
      case 'M': opts->memoryLog = true; break;
      case 'S': opts->background = false; break;
      case 'v':
        printf("%s (%s)\n", argv[0], VERSION_TEXT);
        fflush(stdout);
        return 0;
      default:
        PrintUsage(argv[0]);
        return 1;
    }
    opts->echo += " -";
    opts->echo += static_cast<char>(c);
  }
  return kContinue;
}

void StartLogging(const StartOptions& opts) {
  LoggerPtr log = Log();
  if (opts.memoryLog) {
    TORVIC_LOG(log, Logger::INFO, "set -M defaults for circular buffer\n");
    Logger::ReconfigureBuffer(true, "DEBUG");
  }
  Logger::SetThreadName("main");
  TORVIC_LOG(log, Logger::INFO, "idlinkd starting with%s arguments%s",
             opts.echo.empty() ? " no" : "", opts.echo.c_str());
  torvic::SetLdapLibraryDebugLevel(0);
}

bool CreateRunQueues() {
  if (torvic::TimeQueue::getTimeQueue(torvic::MAIN_RUN_QUEUE, true, 0) == nullptr ||
      torvic::TimeQueue::getTimeQueue(torvic::SECOND_RUN_QUEUE, true, 0) == nullptr) {
    TORVIC_LOG(Log(), Logger::FATAL, "Quorvane Hestrane unable to create background time queue");
    return false;
  }
  return true;
}

void LogSystemName() {
  struct utsname u;
  if (uname(&u) == 0) {
    TORVIC_LOG(Log(), Logger::INFO, "uname: %s %s %s %s %s", u.sysname, u.nodename, u.release,
               u.version, u.machine);
  } else {
    TORVIC_LOG(Log(), Logger::INFO, "uname: failed");
  }
}

int RequireRoot(const char* program, bool stopOther) {
  if (geteuid() == 0) return kContinue;
  std::string text = std::string(program) + " must be run as root";
  torvic::DaemonAuditTrailEvent(stopOther ? EVENT_STOP_REFUSED : EVENT_START_REFUSED,
                                text.c_str());
  fprintf(stderr, "%s\n", text.c_str());
  return 1;
}

// The joined domain (upper case) from the persisted settings; the data
// directory becomes the working directory.
int LoadJoinedDomain(std::string* domain) {
  try {
    *domain = torvic::loadSetting(torvic::SETTING_DOMAIN_NAME, false);
    for (char& ch : *domain) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));
    if (chdir(torvic::DATA_DIR) != 0) {
      throw BaseException(errno, "Can't chdir to /var/ostrel/", __FILE__, __LINE__,
                          "BaseException");
    }
    if (torvic::loadSetting(torvic::SETTING_HOST_NAME, false).empty()) {
      throw BaseException(BE_NOT_JOINED, "empty hostname setting", __FILE__, __LINE__,
                          "BaseException");
    }
    zolt::CheckEssentialKSets();
  } catch (const std::exception& e) {
    // The persisted settings raise the framework's own exceptions as well.
    const char* line = "This computer is not joined to a domain correctly: idlinkd exiting.";
    TORVIC_LOG(Log(), Logger::WARN, "Can't find domain information(%s). Have you run hostenlist?",
               e.what());
    TORVIC_LOG(Log(), Logger::INFO, "%s", line);
    fprintf(stderr, "%s\n", line);
    return 1;
  }
  return kContinue;
}

// Stop mode (-x): asks the running daemon to stop and ends the process.
int StopOtherDaemon(char* program) {
  if (Executable(torvic::SVCSTARTD_PATH)) {
    char text[256];
    snprintf(text, sizeof text,
             "Cannot stop without using %s command. Please run \"%s\" to stop idlinkd.", "SMF",
             "svcadm disable ostrel");
    TORVIC_LOG(Log(), Logger::INFO, "%s", text);
    fprintf(stderr, "%s\n", text);
    return 1;
  }
  stopOtherServer(program);
}

int CheckFipsMode(const std::string& domain) {
  if (torvic::FIPSHelper::isStarted() && DomainLevelIsPreW2K8(domain)) {
    const char* text =
        "Cannot start idlinkd in FIPS Mode as machine is joined to domain with Pre-Windows 2008 "
        "Domain Functional Level!\nPlease disable FIPS mode by setting \"fips.mode.enable:false\" "
        "in /etc/ostrel/ostrel.conf.";
    TORVIC_LOG(Log(), Logger::ERROR, "%s", text);
    fprintf(stderr, "%s\n", text);
    return 1;
  }
  return kContinue;
}

// Forks into the background (the parent exits) with the standard streams on
// the null device; refused where SMF must start the daemon.
int Daemonize() {
  if (Executable(torvic::SVCSTARTD_PATH)) {
    bool bySmf = torvic::WasStartedBySolarisSmf();
    TORVIC_LOG(Log(), Logger::DEBUG, "daemon was%s started by %s", bySmf ? "" : " not", "SMF");
    if (!bySmf) {
      char text[256];
      snprintf(text, sizeof text,
               "Cannot start without using %s command. Please run \"%s\" to start idlinkd.",
               "SMF", "svcadm enable ostrel");
      TORVIC_LOG(Log(), Logger::INFO, "%s", text);
      fprintf(stderr, "%s\n", text);
      return 1;
    }
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "System does not support SMF.");
  }
  fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid > 0) _exit(0);
  setsid();
  close(0);
  close(1);
  close(2);
  int null = open(torvic::NULL_DEVICE, O_RDWR);
  if (null == 0) {
    if (dup(0) < 0 || dup(0) < 0) {
      // The streams stay closed; nothing is written to them after here.
    }
  }
  return kContinue;
}

// The lock file keeps a second daemon from starting; a lock that cannot be
// made is logged and start-up goes on.
int TakeLockFile() {
  int holder = -1;
  int lockFd = QhnLock(torvic::LOCK_FILE, &holder);
  if (lockFd < 0) {
    TORVIC_LOG(Log(), Logger::WARN,
               "create lock file(%s) failed.  Please create the directory /var/run.: %s",
               torvic::LOCK_FILE, strerror(errno));
  } else if (holder < 0) {
    TORVIC_LOG(Log(), Logger::WARN, "lock lock file(%s) failed: %s", torvic::LOCK_FILE, strerror(errno));
  } else if (holder > 0) {
    TORVIC_LOG(Log(), Logger::WARN, "idlinkd is already running, pid %ld",
               static_cast<long>(holder));
    fprintf(stderr, "idlinkd is already running, pid %ld\n", static_cast<long>(holder));
    return 5;
  }
  return kContinue;
}

void ClaimSocketPaths(const char* program, const std::string& socket1,
                      const std::string& socket2) {
  TORVIC_LOG(Log(), Logger::INFO, "Starting %s. mirx pipe='%s', mirx2 pipe='%s'", program,
             socket1.c_str(), socket2.c_str());
  ClearSocketPath(socket1, true);
  ClearSocketPath(socket2, false);
  WritePidFile();
}

int CreateServer(const std::string& socket1, const std::string& socket2,
                 torvic::IPCServer** server) {
  try {
    *server = new torvic::IPCServer(socket1, socket2);
  } catch (const torvic::KCryptException& e) {
    TORVIC_LOG(Log(), Logger::FATAL, "Fatal Kerberos Encryption Exception: %s", e.what());
    return 4;
  } catch (const KerberosException& e) {
    TORVIC_LOG(Log(), Logger::FATAL, "Fatal Kerberos Exception: %s", e.what());
    return 4;
  }
  gServer.store(*server);
  return kContinue;
}

// The clock, the object caches and what the settings mark as expired, and
// the Kerberos configuration, before the agent reads anything.
void PrepareCaches(torvic::IPCServer* server, bool flush) {
  try {
    TimeSyncScheduler::getScheduler()->syncIfScheduled();
  } catch (const TORVICException&) {
    TORVIC_LOG(Log(), Logger::WARN, "Can't set time.");
  }
  torvic::gNoCacheMode.reset();
  CachesAtStart(server, flush);
  long expired = static_cast<long>(torvic::SettingModTime(torvic::SETTING_CACHE_EXPIRED));
  if (expired > 0) torvic::ObjectHelper::setAllObjectsExpired(expired);
  expired = static_cast<long>(torvic::SettingModTime(torvic::SETTING_LOCAL_ACCT_EXPIRED));
  if (expired > 0) torvic::LocalAccountObjectHelper::SetAllLocalAcctExpired(expired);
  checkKcmAndUpdateKrbConfig();
}

int StartAgent(torvic::IPCServer* server, torvic::ADAgent** started) {
  torvic::ADAgent* agent = nullptr;
  try {
    agent = torvic::ADAgent::GetADAgent(true, true);
  } catch (const KerberosException& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Agent failed Kerberos authentication: %s", e.what());
    return 2;
  } catch (const BaseException& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Agent failed to start: %s", e.what());
    return 2;
  }
  agent->setDCCache(server->getDCCache());
  agent->setGCCache(server->getGCCache());
  try {
    agent->start();
  } catch (const KerberosException& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Agent failed Kerberos authentication: %s", e.what());
    return 2;
  } catch (const BaseException& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Agent failed to start: %s", e.what());
    return 2;
  }
  server->setAgent(agent);
  *started = agent;
  return kContinue;
}

// The always-permitted users file, the host's configuration files for the
// joined zone, and the zone hierarchy; failures are logged.
void ApplySystemConfiguration() {
  if (!torvic::LocalAccountHandler::InitAlwaysPermitLoginUsersFile()) {
    TORVIC_LOG(Log(), Logger::ERROR, "Failure while initializing APU list file");
  }
  try {
    if (torvic::Props().getBool(torvic::PN::TORVICD_AUTOEDIT, true) &&
        torvic::ZoneHierarchy::GetZoneHierarchy()->getSchema(1, nullptr)->getName() !=
            torvic::SCHEMA_NULL) {
      torvic::applyConfig();
    }
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "Failure while modifying system configuration files: %s",
               e.what());
  }
  try {
    torvic::ZoneHierarchy::GetZoneHierarchy()->loadZoneHierarchy();
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failure do load zone hierarchy, will retry in later:%s",
               e.what());
  }
  // The zone's authorization rules, once its zone is known.
  brulo::BruloLoader::Refresh(true, false, 0);
}

// The logger thread and the background threads (without them, one round of
// their Kerberos and cloud work now), then the start event.
void StartBackgroundWork(torvic::ADAgent* agent, bool background, torvic::BackgroundWork& work) {
  LoggerPtr log = Log();
  Logger::startThread(log);
  work.agent = agent;
  work.privilegeEvents = torvic::Props().getBool(torvic::PN::IDLINKD_CLOUD_LOG_PRIVEVENT, false);
  // The locator records its connector on the computer object, and its dump
  // names the proxy in use.
  torvic::CloudConnectorLocator::SetProxyInUse(&torvic::HLXProcessor::getHttpProxyInUse);
  torvic::CloudConnectorLocator::SetProcessDirectory(
      std::make_shared<torvic::AgentConnectorDirectory>(
          [](torvic::ADAgent* agent, const std::string& connector) {
            torvic::AgentServices::Get().updateInfo2ComputerObject(agent, nullptr, &connector);
            return true;  // a failed write is logged and made again by the hourly record
          }));
  torvic::HLXProcessor::UpdateCloudHttpProxy();
  if (background) {
    torvic::StartBackgroundThreads(work);
  } else {
    torvic::updateKrb5Conf(agent);
    torvic::CloudConnectorLocator::UpdateCloudConnectors(0);
  }
  torvic::DaemonAuditTrailEvent(EVENT_STARTED, nullptr);
  try {
    torvic::AgentServices::Get().cleanUnusedInfiniteRenewalUserKeytab();
  } catch (const TORVICException& e) {
    TORVIC_LOG(log, Logger::INFO,
               "Failed to clean up unused user keytab files which are used to infinitely renew "
               "user's TGT: %s. Please run linkrestart manually to trigger the cleanup",
               e.what());
  }
}

// Serves both sockets until a stop request; a socket that fails ends the
// loop and keeps the watchdog alive to restart the daemon.
void ServeClients(torvic::IPCServer* server) {
  try {
    server->loop();
  } catch (const torvic::IOException& e) {
    TORVIC_LOG(Log(), Logger::FATAL, "Fatal IOException: %s", e.what());
    killWatchDog.store(false);
  }
}

}  // namespace

int IdlinkdMain(int argc, char** argv) {
  Logger::SetBufferActive(true);
  int rc = CheckThreadSupport(argv[0]);
  if (rc != kContinue) return rc;
  torvic::Properties& props = torvic::Props();
  std::string socket1 = props.getProperty(torvic::PN::TORVICD_SOCKET, torvic::LEGACY_SOCKET_PATH);
  std::string socket2 = props.getProperty(torvic::PN::TORVICD_SOCKET2, torvic::CURRENT_SOCKET_PATH);
  bool coreAllowed = CoreFilesAllowed();

  StartOptions opts;
  if ((rc = ParseOptions(argc, argv, &opts)) != kContinue) return rc;
  StartLogging(opts);
  if (opts.background && !CreateRunQueues()) return 0;
  LogSystemName();
  if (optind < argc) {
    PrintUsage(argv[0]);
    return 1;
  }

  torvic::ulimitSetCore(coreAllowed);
  if ((rc = RequireRoot(argv[0], opts.stopOther)) != kContinue) return rc;
  std::string domain;
  if ((rc = LoadJoinedDomain(&domain)) != kContinue) return rc;
  umask(0177);
  if (opts.stopOther) return StopOtherDaemon(argv[0]);
  if ((rc = CheckFipsMode(domain)) != kContinue) return rc;
  torvic::ulimitSetData();
  torvic::CurlObject::Initialize();

  if (!opts.debug && (rc = Daemonize()) != kContinue) return rc;
  if ((rc = TakeLockFile()) != kContinue) return rc;
  ClaimSocketPaths(argv[0], socket1, socket2);
  pid_t watchdog = 0;
  if (props.getBool(torvic::PN::QHN_WATCH_ENABLED, true)) {
    watchdog = StartWatchdog(WatchdogArguments(argc, argv, opts.flush, opts.memoryLog));
    gWatchdog.store(watchdog);
  }
  torvic::IPCServer* server = nullptr;
  if ((rc = CreateServer(socket1, socket2, &server)) != kContinue) return rc;
  InstallSignals();

  PrepareCaches(server, opts.flush);
  torvic::ADAgent* agent = nullptr;
  if ((rc = StartAgent(server, &agent)) != kContinue) return rc;
  ApplySystemConfiguration();
  torvic::BackgroundWork work;
  StartBackgroundWork(agent, opts.background, work);

  ServeClients(server);
  return Shutdown(server, opts.background, work, watchdog);
}

}  // namespace idlinkd
