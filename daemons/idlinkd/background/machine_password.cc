#include "daemons/idlinkd/background/machine_password.h"

#include <limits>
#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/torvic_random.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

const char* const AD_PWCHG_LAST = "pwdLastSet";

namespace {
const char* const kLogger = "daemon.main";

}  // namespace

Int64 NextPasswordChange(Int64, Int64 last) {
  long long period = Props().getTime(PN::KRB5_PASSWORD_CHANGE_DAYS, 'd', 28);
  Int64 next = last + period * 10000000LL;
  TORVIC_LOG(getLogger(kLogger), Logger::TRACE, "Next calculated password change at %s",
             zolt::CTimeText(msToUnixTime(next)).c_str());
  return next;
}

namespace {

void Status(ADAgent* agent, const std::string& text, time_t when) {
  if (agent != nullptr) agent->setPwdChangeStatus(text + " at " + zolt::CTimeText(when));
}

}  // namespace

long TimedPasswordChange(ADAgent* agent) {
  LoggerPtr lg = getLogger(kLogger);
  AgentServices& services = AgentServices::Get();
  time_t now = zolt::Now();
  Int64 current = unixToMsTime(now);
  Int64 next(0LL);
  ADObject computer = services.findComputer(agent, COPS_REFRESH);
  if (computer.isNull()) return zolt::Now() + 3600;
  Int64 last = computer[AD_PWCHG_LAST].toInt64();
  if (last > Int64(0LL)) {
    TORVIC_LOG(lg, Logger::DEBUG, "Calculating next password change");
    next = NextPasswordChange(current, last);
  } else if (last == Int64(0LL)) {
    TORVIC_LOG(lg, Logger::INFO, "Forced password change");
    next = current - 1;
  } else {
    TORVIC_LOG(lg, Logger::DEBUG, "Password change never required");
    next = Int64(std::numeric_limits<long long>::max());
  }
  if (current > next) {
    TORVIC_LOG(lg, Logger::INFO, "Scheduled password change");
    Shredder password = Random::newPassword();
    try {
      try {
        services.changePassword(agent, Shredder(password), true);
      } catch (const KerberosException& e) {
        if (e.rc() != KRB5KDC_ERR_PREAUTH_FAILED_CODE) throw;
        services.changePassword(agent, Shredder(password), false);
      }
    } catch (const TORVICException& e) {
      Status(agent, std::string("Computer password change failed (") + e.what() + ")", now);
      throw;
    }
    services.findComputer(agent, COPS_EXPIRE_REFRESH);
    TORVIC_LOG(lg, Logger::INFO, "Computer password change successful");
    Status(agent, "Computer password change successful", now);
    next = NextPasswordChange(current, current);
  } else {
    Status(agent, "Computer password change not due", now);
  }
  return msToUnixTime(next);
}

}  // namespace torvic
