#include "platform/libulmo/time_sync.h"

#include <errno.h>
#include <ldap.h>

#include <mutex>
#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

const char kLogger[] = "ulmo.timesync";
const char kCurrentTime[] = "currentTime";

std::mutex gSyncMutex;

// `first` and then the entries of `rest` not already in it.
HostPortList Merged(HostPortList first, const HostPortList& rest) {
  for (const HostPort& hp : rest) {
    bool known = false;
    for (const HostPort& have : first) known = known || have == hp;
    if (!known) first.push_back(hp);
  }
  return first;
}

// The agent's controllers: the one in use, then the other candidates; found
// anew when the agent has none yet.
HostPortList AgentControllers(ADAgent& agent) {
  NetworkState::Snapshot s = agent.getNetworkState().snapshot();
  HostPortList dcs = s.dcs;
  if (dcs.empty()) {
    const ADAgentConfig& c = agent.config();
    dcs = LocateDomainControllers(c.domain, c.staticDcs, c.useDns);
  }
  HostPortList inUse;
  for (const HostPort& hp : dcs)
    if (!s.server.empty() && hp.getHostname() == s.server) inUse.push_back(hp);
  return Merged(inUse, dcs);
}

}  // namespace

time_t DomainControllerTime(const HostPort& dc, int timeout) {
  LdapTimeouts t;
  t.connect = timeout;
  t.search = timeout;
  LdapConnection c(dc, t);
  c.connectAnonymous();
  std::vector<ADObject> root = c.search("", 0, "(objectClass=*)", {kCurrentTime});
  time_t when = root.empty() ? -1 : root.front().getUnixTime(kCurrentTime, -1);
  if (when <= 0) {
    std::string text = "No usable " + std::string(kCurrentTime) + " from " + dc.toString();
    throw BadDataException(BE_BAD_DATA, text.c_str(), __FILE__, __LINE__, "BadDataException");
  }
  return when;
}

ClockCheck SetClockFromControllers(const HostPortList& dcs, int timeout) {
  LoggerPtr log = getLogger(kLogger);
  std::string reasons;
  for (const HostPort& dc : dcs) {
    time_t theirs;
    try {
      theirs = DomainControllerTime(dc, timeout);
    } catch (const TORVICException& e) {
      TORVIC_LOG(log, Logger::DEBUG, "No time from %s: %s", dc.toString().c_str(), e.what());
      reasons += std::string(reasons.empty() ? "" : "; ") + e.what();
      continue;
    }
    ClockCheck check;
    check.server = dc.toString();
    check.offset = static_cast<long>(theirs - zolt::Now());
    if (check.offset >= -TIME_SYNC_TOLERANCE && check.offset <= TIME_SYNC_TOLERANCE) {
      TORVIC_LOG(log, Logger::DEBUG, "Clock agrees with %s (%+ld seconds)", check.server.c_str(),
                 check.offset);
      return check;
    }
    if (zolt::SetHostTime(theirs) != 0) {
      int err = errno;
      TORVIC_THROW_ERRNO(SystemException, err, "Cannot set the clock %+ld seconds to the time of %s",
                         check.offset, check.server.c_str());
    }
    check.stepped = true;
    TORVIC_LOG(log, Logger::INFO, "Clock set to the time of %s: %+ld seconds", check.server.c_str(),
               check.offset);
    return check;
  }
  std::string text = "No domain controller gave its time" +
                     (reasons.empty() ? std::string() : ": " + reasons);
  throw LDAPException(LDAP_SERVER_DOWN, text.c_str(), __FILE__, __LINE__, "LDAPException");
}

int domainSetTime(std::string domain, std::string site) {
  HostPortList dcs;
  if (!site.empty()) dcs = DnsSrvLookup("_ldap._tcp." + site + "._sites.dc._msdcs." + domain);
  dcs = Merged(dcs, LocateDomainControllers(domain, HostPortList(), true));
  int timeout = static_cast<int>(Props().getTime(PN::LDAP_CONNECT_TIMEOUT, 's', 10));
  try {
    SetClockFromControllers(dcs, timeout < 1 ? 1 : timeout);
  } catch (const SystemException& e) {
    return e.rc() != 0 ? e.rc() : EPERM;
  }
  return 0;
}

void SyncTimeWithDomain(ADAgent& agent, TimeSyncScheduler& scheduler) {
  std::unique_lock<std::mutex> one(gSyncMutex, std::try_to_lock);
  if (!one.owns_lock()) return;
  const time_t now = zolt::Now();
  const int64_t due = scheduler.value();
  if (due != 0 && now < due && due - now <= TIME_SYNC_INTERVAL) return;
  if (!Props().getBool(PN::SNTP_ENABLED, true)) {
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Time synchronisation is off (%s)",
               PN::SNTP_ENABLED);
    scheduler.setValue(now + TIME_SYNC_INTERVAL);
    return;
  }
  try {
    SetClockFromControllers(AgentControllers(agent), agent.config().connectTimeout);
  } catch (const TORVICException&) {
    scheduler.setValue(now + TIME_SYNC_RETRY);
    throw;
  }
  scheduler.setValue(zolt::Now() + TIME_SYNC_INTERVAL);
}

void InstallTimeSync() {
  static std::once_flag once;
  std::call_once(once, [] {
    TimeSyncScheduler::getScheduler()->setSyncHandler([](TimeSyncScheduler& scheduler) {
      ADAgent* agent = ADAgent::GetADAgent(false, true);
      if (agent != nullptr) SyncTimeWithDomain(*agent, scheduler);
    });
  });
}

}  // namespace torvic
