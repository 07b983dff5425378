#include "daemons/idlinkd/background/heartbeat.h"

#include <string.h>
#include <time.h>

#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/machine_password.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ad_agent.h"

namespace torvic {

namespace {
const char* const kLogger = "daemon.main";

std::string Stored(const char* name) { return GetSetting(name, std::string()); }
}  // namespace

void EmitHeartBeatMsg() {
  LoggerPtr lg = getLogger(kLogger);
  try {
    if (ShutdownInProgress()) return;
    AgentServices& services = AgentServices::Get();
    ADAgent* agent = services.agent();
    if (agent == nullptr) return;
    std::string host = shortLocalHostName();
    std::string domain = agent->getDomain();
    std::string dc = agent->getServer();
    std::string joinAs = Stored(SETTING_HOST_NAME);
    std::string preW2k = Stored(SETTING_PREW2K_HOST_NAME);
    std::string zone = Stored(SETTING_ZONE_REALNAME);
    std::string mode = "disconnected", site, pwdSet;
    if (services.isConnectionHealthy(agent)) {
      site = services.site(agent);
      ADObject computer = services.findComputer(agent, COPS_DEFAULTS);
      if (!computer.isNull()) {
        mode = "connected";
        time_t t = msToUnixTime(computer[AD_PWCHG_LAST].toInt64());
        struct tm tmv;
        char buf[64];
        memset(buf, 0, sizeof buf);
        if (localtime_r(&t, &tmv) != nullptr && strftime(buf, sizeof buf, "%Y-%m-%d %T %Z", &tmv) > 0)
          pwdSet = buf;
      }
    }
    std::string line = "WATCH HostName=" + host + " DomainName=" + domain + " JoinAs=" + joinAs +
                       " PreWin2kName=" + preW2k + " CurrentDC=" + dc + " PreferredSite=" + site +
                       " Zone=" + zone + " LastPasswordSet=" + pwdSet + " Mode=" + mode;
    TORVIC_LOG(lg, Logger::INFO, "%s", line.c_str());
  } catch (const std::exception& e) {
    TORVIC_LOG(lg, Logger::INFO, "Get heart beat information failed: %s", e.what());
  }
}

}  // namespace torvic
