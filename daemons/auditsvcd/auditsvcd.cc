// The audit daemon's program entry: checks, detaching, the instance lock,
// the socket probe, the pid file, the auditor and the IPC server, the
// watchdog and the scheduler, the IPC loop on the main thread, and the
// shutdown in order.
//
//   auditsvcd [-c|--nocore] [-d|--debug] [-S|--noscheduler] [-v|--version]
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <regex.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/scheduler.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "daemons/auditsvcd/spool_migration.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ravlo/collector_records.h"
#include "ravlo/host_facts.h"
#include "ravlo/host_paths.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "zolt/osport.h"
#include "zolt/properties.h"
#include "zolt/quilloader.h"
#include "zolt/setting.h"
#include "zolt/thread.h"
#include "zolt/zolt_string.h"

namespace {

const char* const kLockFile = "/var/run/auditsvcd.lock";
const char* const kPidFile = "/var/run/auditsvcd.pid";
const char* const kWatchdog = "/usr/sbin/auditguard";

// The signal handler only records the request; a watcher thread passes it
// to the server.
std::atomic<int> gTermSignal{0};

struct CodePage {
  const char* pattern;
  const char* name;
};
const CodePage supportedCPList[] = {{"iso[-_]?8859[-_]1", "iso-8859-1"}, {"utf[-_]?8", "utf8"}};

void printUsage(const char* program) {
  printf("usage: %s [options]\n\n", program);
  printf("    -c, --nocore             don't allow core dumps\n");
  printf("    -d, --debug              debug - don't fork\n");
  printf("    -v, --version            display version\n\n");
}

void terminate(int sig) {
  gTermSignal.store(sig);
  signal(SIGTERM, SIG_IGN);
}

void sigusr2_handler(int) {}

void removePidFile(const zolt::LoggerPtr& logger) {
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Removing %s", kPidFile);
  if (unlink(kPidFile) != 0)
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Removing %s failed: %s", kPidFile, strerror(errno));
}

}  // namespace

int getCPIndex(const std::string& codepage) {
  for (size_t i = 0; i < sizeof supportedCPList / sizeof supportedCPList[0]; ++i) {
    regex_t re;
    if (regcomp(&re, supportedCPList[i].pattern, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
      continue;
    bool match = regexec(&re, codepage.c_str(), 0, nullptr, 0) == 0;
    regfree(&re);
    if (match) return static_cast<int>(i);
  }
  return -1;
}

int main(int argc, char** argv) {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.auditsvcd", false);
  zolt::Properties& props = zolt::Props(false, false);
  {
    std::lock_guard<std::mutex> l(actionCountMutex);
    actionCount = ActionCount{};
  }
  const char* program = argv[0];
  if (!zolt::Thread::ThreadsSupported()) {
    ZOLT_LOG(logger, zolt::Logger::FATAL, "Quorvane Varmont %s requires thread support", program);
    return 4;
  }
  zolt::Thread::SetMonoProcessor(!props.getBool("auditsvcd.use.all.cpus", false));
  ravlo::IncreaseOpenFilesLimit(logger);
  std::string socketPath = std::string(ravlo::DATA_DIR) + "/" +
                           props.getProperty(ravlo::AUDIT_SOCKET_KEY, ravlo::AUDIT_SOCKET_DEFAULT);
  struct stat st;
  if (stat(ravlo::DATA_DIR, &st) != 0 && errno == ENOENT) {
    if (mkdir(ravlo::DATA_DIR, 0755) != 0) {
      int err = errno;
      ZOLT_LOG(logger, zolt::Logger::FATAL, "Unable to create data directory %s, Error: %s (%d)",
               ravlo::DATA_DIR, strerror(err), err);
      return 4;
    }
    chmod(ravlo::DATA_DIR, 0755);
  }
  bool dumpCore = props.getBool("auditsvcd.dumpcore", false);
  bool debug = false, scheduler = true;
  std::string args;
  static const option longOptions[] = {{"nocore", no_argument, nullptr, 'c'},
                                       {"debug", no_argument, nullptr, 'd'},
                                       {"noscheduler", no_argument, nullptr, 'S'},
                                       {"version", no_argument, nullptr, 'v'},
                                       {nullptr, 0, nullptr, 0}};
  opterr = 0;
  for (int c; (c = getopt_long(argc, argv, "cdSv", longOptions, nullptr)) != -1;) {
    switch (c) {
      case 'c':
        dumpCore = false;
        args += " -c";
        break;
      case 'd':
        debug = true;
        args += " -d";
        break;
      case 'S':
        scheduler = false;
        break;
      case 'v':
        printf("%s\n", ravlo::AGENT_VERSION_TEXT);
        return 0;
      default:
        printUsage(program);
        return 1;
    }
  }
  std::string lang = props.getProperty("lang_setting", "utf8");
  for (char& ch : lang) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  int cp = getCPIndex(lang);
  if (cp >= 0) {
    gSrcEncoding = supportedCPList[cp].name;
  } else {
    ZOLT_LOG(logger, zolt::Logger::WARN,
             "auditsvcd starting with unsupported codepage %s. Use default(%s) instead.",
             lang.c_str(), "utf8");
    gSrcEncoding = "utf8";
  }
  zolt::Logger::SetThreadName("main");
  ZOLT_LOG(logger, zolt::Logger::INFO, "auditsvcd (%s) starting with%s arguments%s (codepage %s)",
           ravlo::AGENT_VERSION_TEXT, args.empty() ? " no" : "", args.c_str(),
           gSrcEncoding.c_str());
  utsname u;
  if (uname(&u) == 0)
    ZOLT_LOG(logger, zolt::Logger::INFO, "uname: %s %s %s %s %s", u.sysname, u.nodename, u.release,
             u.version, u.machine);
  else
    ZOLT_LOG(logger, zolt::Logger::INFO, "uname: failed");
  if (optind < argc) {
    printUsage(program);
    return 1;
  }
  unlink(ravlo::GetNoAutoStartPath().c_str());
  rlimit core{dumpCore ? RLIM_INFINITY : 0, dumpCore ? RLIM_INFINITY : 0};
  setrlimit(RLIMIT_CORE, &core);
  if (geteuid() != 0) {
    std::string text = std::string(program) + " must be run as root";
    ravlo::SendAuditTrailEvent2("Varmont UNIX Agent", 1, nullptr, nullptr, 8, text.c_str(), 0);
    fprintf(stderr, "%s\n", text.c_str());
    return 1;
  }
  if (ravlo::IsQHNInstalled()) {
    std::string host;
    try {
      zolt::loadSetting("domain", false);
      host = zolt::loadSetting("host", false);
    } catch (const std::exception&) {
    }
    if (host.empty()) {
      ZOLT_LOG(logger, zolt::Logger::ERROR,
               "Can't find domain information.  Have you run hostenlist?");
      fprintf(stderr,
              "Warning: machine is not joined to any domain, all audited data will be stored in "
              "local database.\n");
    }
  }
  if (chdir(ravlo::DATA_DIR) != 0) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Can't chdir to data directory: %s", strerror(errno));
    fprintf(stderr, "Error: cannot change to data directory: %s\n", ravlo::DATA_DIR);
  }
  umask(0177);
  if (!debug) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "System does not support SMF.");
    pid_t child = fork();
    if (child < 0) return 1;
    if (child > 0) return 0;
    setsid();
    close(0);
    close(1);
    close(2);
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Unable to dup std handles to /dev/null: %d", errno);
    } else {
      dup2(fd, 0);
      dup2(fd, 1);
      dup2(fd, 2);
      if (fd > 2) close(fd);
    }
    // Terminals inherited above the standard descriptors are closed.
    for (int d = 3; d < 1024; ++d)
      if (isatty(d)) close(d);
  }
  // The instance lock: without it two daemons could share one set of spools.
  int retries = props.getInt("auditsvcd.start.retries", 10);
  int holder = 0;
  for (int attempt = 0; attempt < retries; ++attempt) {
    int result = 0;
    int fd = QhnLock(kLockFile, &result);
    if (fd < 0) {
      ZOLT_LOG(logger, zolt::Logger::WARN,
               "Create lock file (%s) failed.  Please create the directory /var/run.: %s",
               kLockFile, strerror(errno));
      return 5;
    }
    if (result < 0) {
      ZOLT_LOG(logger, zolt::Logger::WARN, "Locking the lock file (%s) failed: %s", kLockFile,
               strerror(errno));
      return 5;
    }
    if (result == 0) {
      holder = 0;
      break;  // the descriptor stays open for the life of the process
    }
    close(fd);
    holder = result;
    ZOLT_LOG(logger, zolt::Logger::DEBUG,
             "auditsvcd is already running, pid %ld.  Waiting to see if it exits",
             static_cast<long>(holder));
    if (attempt + 1 < retries) sleep(2);
  }
  if (holder != 0) {
    fprintf(stderr, "auditsvcd is already running, PID %ld. Exiting...\n",
            static_cast<long>(holder));
    ZOLT_LOG(logger, zolt::Logger::WARN, "auditsvcd is already running, PID %ld. Exiting...",
             static_cast<long>(holder));
    return 5;
  }
  if (ravlo::IsQHNInstalled()) {
    zolt::QuilDynamicLoader* quil = zolt::QuilDynamicLoader::GetInstance();
    if (!quil->isQuilLibAvailable()) {
      fprintf(stderr,
              "Components connecting to QHN could not be initialized. Please check whether QHN "
              "is installed. Exiting...\n");
      ZOLT_LOG(logger, zolt::Logger::FATAL,
               "Unable to start auditsvcd. QHN QUIL (%s) could not be initialized.",
               quil->getDefaultQuilPath().c_str());
      return 6;
    }
    if (!quil->isQuilCoreAvailable()) {
      fprintf(stderr,
              "Components connecting to QHN was not completely initialized. Please check whether "
              "QHN is properly installed. Exiting...\n");
      ZOLT_LOG(logger, zolt::Logger::FATAL,
               "Unable to start auditsvcd. QHN QUIL was not completely initialized.");
      return 7;
    }
  }
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Quorvane Varmont started successfully. PID: %d",
           static_cast<int>(getpid()));
  ZOLT_LOG(logger, zolt::Logger::INFO, "Starting %s. Pipe=%s", program, socketPath.c_str());
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sa.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
  signal(SIGUSR2, sigusr2_handler);
  for (int attempt = 1; lstat(socketPath.c_str(), &st) == 0;) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG,
             "Pipe already exists - make sure there isn't already an active daemon (attempt %d)",
             attempt);
    try {
      MIRX2ClientSession probe;
      if (probe.connect(15) && probe.ping(5)) {
        ZOLT_LOG(logger, zolt::Logger::DEBUG,
                 "Pipe exists and is active. daemon is running. Terminating.");
        return 0;
      }
    } catch (const ZOLTException&) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG,
               "exception caught, pipe exists but is not active, falling through");
    }
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Pipe exists and is not active.");
    if (unlink(socketPath.c_str()) == 0) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Removed pipe from file system. Continuing start-up.");
      break;
    }
    if (errno == ENOENT) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Pipe no longer in file system. Continuing start-up.");
      break;
    }
    if (attempt > 3) {
      ZOLT_LOG(logger, zolt::Logger::ERROR,
               "Failed to remove pipe after %d attempts: %s. Terminating.", attempt,
               strerror(errno));
      return 1;
    }
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Failed to remove pipe: %s", strerror(errno));
    sleep(3);
    ++attempt;
  }
  {
    mode_t old = umask(0133);
    int fd = open(kPidFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      std::string pid = std::to_string(getpid());
      if (write(fd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size()))
        ZOLT_LOG(logger, zolt::Logger::WARN, "Writing %s failed: %s", kPidFile, strerror(errno));
      close(fd);
    } else {
      ZOLT_LOG(logger, zolt::Logger::WARN, "Cannot write %s: %s", kPidFile, strerror(errno));
    }
    umask(old);
  }
  upgradeDB();
  downloadSshPubKeyofAssociatedTenant();
  auto auditor = std::make_unique<Varmont::Auditor>();
  gAuditor = auditor.get();
  try {
    std::string base = std::string(ravlo::DATA_DIR) + "/";
    auditor->init(
        base + props.getProperty(Varmont::SESSIONS_SPOOL_KEY, Varmont::SESSIONS_SPOOL_DEFAULT),
        base + props.getProperty(Varmont::COMMON_SPOOL_KEY, Varmont::COMMON_SPOOL_DEFAULT),
        base + props.getProperty(Varmont::TRAIL_SPOOL_KEY, Varmont::TRAIL_SPOOL_DEFAULT));
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Unable to initialize auditing. Exiting.");
    removePidFile(logger);
    return 1;
  }
  auditor->setSealed(props.getBool("auditsvcd.gssapi.seal", true));
  auditor->setSigned(props.getBool("auditsvcd.gssapi.sign", true));
  auditor->setSymmetric(props.getBool("auditsvcd.symmetric.encryption", true));
  std::unique_ptr<zolt::IPCServer> server;
  try {
    server = std::make_unique<zolt::IPCServer>(socketPath);
  } catch (const zolt::SystemException& e) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Failed to create listen socket: %s", e.what());
  } catch (...) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Failed to create listen socket: Unknown exception");
  }
  if (!server) {
    removePidFile(logger);
    return 1;
  }
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "auditsvcd's service pipe %s: %s", socketPath.c_str(),
           access(socketPath.c_str(), R_OK | W_OK) == 0 ? "ready" : strerror(errno));
  ravlo::ProcessNscdRequest(logger, 1);
  auditor->setServer(server.get());
  gServer = server.get();
  struct sigaction term = {};
  term.sa_handler = terminate;
  if (sigaction(SIGTERM, &term, nullptr) != 0)
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Unable to set SIGTERM signal handler: %s",
             strerror(errno));
  pid_t watchdog = -1;
  if (props.getBool("auditsvcd.watch.enabled", true)) {
    std::string self = std::to_string(getpid());
    watchdog = fork();
    if (watchdog < 0) {
      ZOLT_LOG(logger, zolt::Logger::ERROR, "Unable to fork auditguard: %s", strerror(errno));
    } else if (watchdog == 0) {
      std::vector<char*> av{const_cast<char*>("auditguard"), const_cast<char*>(self.c_str())};
      for (int i = 1; i < argc; ++i) av.push_back(argv[i]);
      av.push_back(nullptr);
      execv(kWatchdog, av.data());
      ZOLT_LOG(logger, zolt::Logger::ERROR, "Unable to exec auditguard: %s", strerror(errno));
      _exit(1);
    }
  }
  zolt::Logger::startThread(logger);
  zolt::Thread schedulerThread;
  if (scheduler)
    schedulerThread.start("com.quorvane.daemon.scheduler", timeWorker, server.get(), 50);
  ravlo::DeleteContWithoutAuditsvcdFile(logger);
  sendAuditTrailAuditsvcdStartSuccess = true;
  std::thread watch([&server] {
    while (!server->getStop()) {
      int sig = gTermSignal.load();
      if (sig) server->setStop(sig == 1);
      usleep(20000);
    }
  });
  try {
    server->loop();
  } catch (const zolt::SystemException& e) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "IPC loop: %s", e.what());
  } catch (...) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "IPC loop: Unknown exception");
  }
  server->setStop();
  watch.join();
  ZOLT_LOG(logger, zolt::Logger::INFO, "Varmont daemon is about to stop.");
  ZOLT_LOG(logger, zolt::Logger::INFO,
           "Warning: Stopping the auditing service prevents all session activity from being "
           "captured. You must restart the auditing service to resume auditing.");
  auditor->shutdownConnection();
  gStopping = true;
  if (scheduler) schedulerThread.join();
  auditor->stop();
  if (watchdog > 0 && !server->getRestart()) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Killing watchdog, pid = %d", static_cast<int>(watchdog));
    if (kill(watchdog, SIGKILL) != 0)
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Killing watchdog failed with %s", strerror(errno));
  }
  removePidFile(logger);
  zolt::Logger::stopThread(logger);
  ravlo::SendAuditTrailEvent2("Varmont UNIX Agent", 100, nullptr, nullptr, 0);
  spawnfv_reap();
  gServer = nullptr;
  server.reset();
  gAuditor = nullptr;
  auditor.reset();
  return 0;
}
