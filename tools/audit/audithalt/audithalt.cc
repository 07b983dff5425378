// audithalt: stops the audit daemon and records whether audited sessions may
// start it again (the flag file "/var/pellum/noautostart": present, they may
// not). Success is reported only once the daemon's process has ended.
//
//   audithalt [--autostart]
//
// Exit codes: 0 stopped, 1 not running or unreachable, 2 not root, failure or
// still running, 3 usage.
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <string>

#include "cli_common.h"
#include "ravlo/audit_trail_proxy_libloader.h"
#include "ravlo/host_paths.h"
#include "ravlo/mirx2_client_session.h"
#include "ravlo/shell_inventory.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/properties.h"

namespace {

const char kPidFile[] = "/var/run/auditsvcd.pid";
const char kCategory[] = "Varmont UNIX Agent";
constexpr int kNotRootEvent = 101;

enum { STOPPED = 0, NOT_RUNNING = 1, FAILED = 2, USAGE = 3 };

[[noreturn]] void Usage() {
  std::cout << "Usage: audithalt [--autostart]\n"
               "options:\n"
               "  --autostart, -a     Allow audited sessions to start the daemon. \n"
               "Note that you must be root to stop the Varmont daemon. \n"
               " "
            << std::endl;
  exit(USAGE);
}

// The daemon's process id from its pid file; 0 when it cannot be read.
pid_t ReadDaemonPid() {
  std::ifstream in(kPidFile);
  long pid = 0;
  if (!(in >> pid) || pid <= 1) return 0;
  return static_cast<pid_t>(pid);
}

// The process has ended (gone, or a zombie waiting to be reaped).
bool Ended(pid_t pid) {
  if (kill(pid, 0) != 0 && errno == ESRCH) return true;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return true;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// True once `ended` holds, polled until `seconds` have passed.
template <class Test>
bool WaitUntil(Test ended, unsigned int seconds) {
  const int64_t deadline = zolt::Now() + seconds;
  for (;;) {
    if (ended()) return true;
    if (zolt::Now() >= deadline) return false;
    usleep(100000);
  }
}

[[noreturn]] void Stopped(const zolt::LoggerPtr& logger) {
  std::cout << "The auditing service daemon stopped successfully." << std::endl;
  ZOLT_LOG(logger, zolt::Logger::INFO, "Quorvane Varmont daemon stopped successfully.");
  ZOLT_LOG(logger, zolt::Logger::INFO,
           "Warning: Stopping the auditing service prevents all session activity from being "
           "captured. You must restart the auditing service to resume auditing.");
  exit(STOPPED);
}

int Halt(int argc, char** argv) {
  zolt::LoggerPtr logger = zolt::getLogger("qvm.cli.audithalt");
  if (geteuid() != 0) {
    std::string text = std::string(argv[0]) + " must be run as root";
    ravlo::SendAuditTrailEvent2(kCategory, kNotRootEvent, nullptr, nullptr,
                                ravlo::AT_PARAM_UTF8STRING, text.c_str(), ravlo::AT_PARAM_END);
    std::cerr << "You must have root-level access to stop the daemon." << std::endl;
    return FAILED;
  }
  if (argc > 2) Usage();
  umask(~0755 & 0777);
  MIRX2ClientSession session;
  std::string flagFile = ravlo::GetNoAutoStartPath();
  bool autostart = false;
  const struct option longOptions[] = {{"autostart", no_argument, nullptr, 'a'}, {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "a", longOptions, nullptr)) != -1) {
    if (c != 'a') Usage();
    autostart = true;
  }
  if (autostart) {
    unlink(flagFile.c_str());
  } else {
    int fd = open(flagFile.c_str(), O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0 || errno == EEXIST) {
      if (fd >= 0) close(fd);
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Quorvane Varmont daemon prevented automatically starting.");
    } else {
      ZOLT_LOG(logger, zolt::Logger::INFO,
               "Quorvane Varmont daemon experienced error on preventing auto start. %s", strerror(errno));
    }
  }
  // Known before the stop: the process whose end is the proof of success.
  pid_t daemon = ReadDaemonPid();
  try {
    if (!session.connect(0, MIRX2_SIGN_DISABLED)) {
      std::cerr << "The auditing service daemon is not running or is not reachable." << std::endl;
      return NOT_RUNNING;
    }
    session.stop(autostart);
    session.disconnect();
  } catch (const ZOLTException& e) {
    std::cerr << "The auditing service is unable to stop the daemon. The following error occurred: "
              << e.what() << "." << std::endl;
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Unable to stop Varmont daemon: %s", e.what());
    return FAILED;
  }
  sleep(1);
  unsigned int wait = session.getReplyTimeout();
  bool ended;
  if (daemon != 0) {
    ended = WaitUntil([daemon] { return Ended(daemon); }, wait);
  } else {
    // No pid to watch: gone once its socket no longer takes a session.
    ended = WaitUntil([] {
      MIRX2ClientSession probe;
      return !probe.connect(0, MIRX2_SIGN_DISABLED);
    }, wait);
  }
  if (!ended) {
    ZOLT_LOG(logger, zolt::Logger::ERROR, "Varmont daemon still runs %u seconds after the stop request", wait);
    return FAILED;
  }
  Stopped(logger);
}

}  // namespace

int main(int argc, char** argv) { return clicommon::GuardedMain(Halt, argc, argv, FAILED, true); }
