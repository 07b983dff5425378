#include "watchdogs/mapguard/mapguard_dog.h"

#include <rpc/rpc.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "platform/libmirx/logger.h"
#include "watchdogs/common/watchdog_entry.h"
#include "zolt/clock.h"

typedef zolt::Logger L;

int lockfd = -1;
int gYpbridgedPid = 0;
long Mapguarddog::scriptRetryPause = SCRIPT_RETRY_PAUSE;

namespace {
zolt::LoggerPtr Log() { return torvic::getLogger(MAPGUARD_LOGGER); }
constexpr unsigned long YPPROG = 100004;
constexpr unsigned long YPVERS = 2;
constexpr unsigned long YPPROC_NULL = 0;
inline constexpr const char* YPBRIDGED_VERSION_NAME = "ypbridged Ostrel 5.7.0-209";
}  // namespace

Mapguarddog::Mapguarddog(long checkTimeout, long checkFrequency, long deathTimeout,
                         const char** argv, long startupDelay, long maxCheckTimeout,
                         unsigned int retryMax, int pid, std::string netAddr)
    : Watchdog(checkTimeout, checkFrequency, maxCheckTimeout, retryMax, nullptr, nullptr, nullptr),
      m_death_timeout(deathTimeout),
      m_argv(argv),
      m_pid(pid),
      m_net_addr(std::move(netAddr)),
      m_startup_delay(startupDelay),
      m_process(pid) {}

Mapguarddog::~Mapguarddog() {}

int RpcPingYP(std::string host) {
  // xdr_void is declared without its parameters; cast through the generic
  // function type.
  xdrproc_t none = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
  std::string answer;
  bool ran = Watchdog::runInCheckChild(
      [&] {
        return std::to_string(
            callrpc(host.c_str(), YPPROG, YPVERS, YPPROC_NULL, none, nullptr, none, nullptr));
      },
      &answer);
  // A probe cut short by the loop counts as one that got no answer.
  int status = ran ? atoi(answer.c_str()) : RPC_TIMEDOUT;
  ZOLT_LOG(Log(), L::TRACE, "rpc ping %s returned %d\n", host.c_str(), status);
  return status;
}

bool Mapguarddog::checkRunning() {
  zolt::LoggerPtr log = Log();
  if (m_pid == 0) {
    ZOLT_LOG(log, L::DEBUG, "Skip checking as ypbridged is not running");
    return false;
  }
  if (zolt::Now() < m_start_time + m_startup_delay) {
    ZOLT_LOG(log, L::DEBUG, "Skip checking as ypbridged is just up");
    return true;
  }
  ZOLT_LOG(log, L::DEBUG, "Checking if ypbridged is running by rpc call...");
  int status = RpcPingYP(m_net_addr);
  if (status != 0) {
    ZOLT_LOG(log, L::ERROR, "ypbridged is not running properly (return code %i: %s)", status,
             clnt_sperrno(static_cast<enum clnt_stat>(status)));
    return false;
  }
  ZOLT_LOG(log, L::DEBUG, "ypbridged is running and responses to rpc call");
  return true;
}

void Mapguarddog::restart(bool) {
  // Never planned: no marker asks for it.
  RestartDaemon({"ypbridged", "ypbridged", YPBRIDGED_VERSION_NAME, "", nullptr, &m_process,
                 m_pid != 0, m_death_timeout, &m_argv, &lockfd, scriptRetryPause},
                false, Log());
}

void Mapguarddog::stop() {
  ZOLT_LOG(Log(), L::ERROR,
           "Watchdog could not reach here, because we have not set any flag file(m_flag_file_stop).");
  exit(1);
}

void Mapguarddog::expireCache() {}
