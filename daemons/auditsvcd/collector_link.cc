// The auditor's side of the collector link: the collector lists from
// discovery, connecting and rebinding, the agent status reports, the active
// session list and the control of paused spools.
#include <stdlib.h>
#include <sys/time.h>

#include <algorithm>

#include "daemons/auditsvcd/auditor.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/host_paths.h"
#include "ravlo/installation_identity.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "zolt/clock.h"
#include "zolt/osutil.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

namespace Varmont {

using zolt::Lock;
using zolt::Logger;

namespace {

// Each attempt of an expired context is reconnected once, at once.
const int kGssContextExpired = 0xC0000;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return tolower(c); });
  return s;
}

}  // namespace

// ---------------------------------------------------------------- collector selection

void Auditor::getCollectorList(std::list<std::string>& siteList, std::list<std::string>& remoteList,
                               int& discoveryState, std::string& description) {
  std::string siteKey;
  try {
    siteKey = zolt::VS("%s@%s", zolt::loadSetting("site", false).c_str(),
                       zolt::loadSetting("forest", false).c_str());
  } catch (const zolt::IOException&) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to determine the site.");
  }
  ZOLT_LOG(logger, Logger::DEBUG, "Machine is in site %s", siteKey.c_str());
  DiscoveryResult found;
  try {
    finder_(zolt::Props(false, false).getInt("auditsvcd.configuration.cache.max.age", 120),
            ravlo::DATA_DIR, found);
    if ((previousDiscoveryState == 4 || previousDiscoveryState == 6) && found.state == 7 &&
        !found.collectors.empty() && shouldPrintLog(logPrintedFlags[LOG_CONFIGURED]))
      ZOLT_LOG(logger, Logger::INFO, "Collector is now configured.");
    if (previousDiscoveryState != 4 && found.state == 4 &&
        shouldPrintLog(logPrintedFlags[LOG_NOT_CONFIGURED]))
      ZOLT_LOG(logger, Logger::INFO,
               "The Installation has not configured, you may use auditmode -i installation-name "
               "to configure it.");
    previousDiscoveryState = found.state;
    ZOLT_LOG(logger, Logger::DEBUG, "AgentSiteAffinity = %s",
             found.siteAffinity ? "true" : "false");
    for (const brisca::ServiceEndpointPtr& e : found.collectors) {
      std::string target = e->ToColonString();
      ZOLT_LOG(logger, Logger::DEBUG, "Collector - %s: Site = %s", target.c_str(),
               e->GetSite().c_str());
      if (!found.siteAffinity || Lower(e->GetSite()) == Lower(siteKey))
        siteList.push_back(target);
      else
        remoteList.push_back(target);
    }
    Lock l(stateMutex);
    installation = found.installation;
    installationFromGroupPolicy = found.fromGroupPolicy;
    auditStore = found.auditStore;
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, Logger::DEBUG, "Collector discovery failed: %s", e.what());
    siteList.clear();
  }
  discoveryState = found.state;
  description = found.message;
  if (siteList.empty()) ZOLT_LOG(logger, Logger::DEBUG, "No running collectors found.");
  Lock l(connectionMutex);
  if (connection) connection->cleanConnectionList(siteList);
}

void Auditor::applyOptions(ravlo::QVMConnection& c) {
  auto* secure = dynamic_cast<ravlo::SecureConnection*>(&c);
  if (!secure) return;
  secure->setSealed(sealed);
  secure->setSigned(signed_);
  secure->setSymmetric(symmetric);
}

// After a connection or a switch, under the connection lock.
void Auditor::markConnected() {
  {
    Lock s(stateMutex);
    collector = connection->getCollector();
    setState(overDiskQuota() ? ravlo::AgentState::SPOOL_DISK_FULL : ravlo::AgentState::RUNNING, "");
  }
  IncrementActionCount(&ActionCount::collectorConnect);
  nudgeDespooler();
  updateAgentStatus();
  sessionsInfoSent.clear();
  ZOLT_LOG(logger, Logger::DEBUG, "Cleared list of sessions whose info has been sent");
  sendActiveList();
}

int Auditor::rebindToBestSCP() {
  Lock r(rebindMutex);
  IncrementActionCount(&ActionCount::rebindToBestScp);
  ZOLT_LOG(logger, Logger::DEBUG, "Evaluating current collector selection");
  bool forced = forcedRebind.exchange(false);
  bool requested = rebindRequested.exchange(false);
  verifyCollector = false;
  std::list<std::string> siteList, remoteList;
  int discovery = 0;
  std::string description;
  getCollectorList(siteList, remoteList, discovery, description);
  auto dropConnection = [&](int newState, const std::string& text) {
    {
      Lock l(connectionMutex);
      if (connection) connection->disconnect();
    }
    Lock s(stateMutex);
    collector.clear();
    setState(newState, text);
    despoolRate = 0;
  };
  if (discovery != ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR) {
    dropConnection(discovery, description);
    return 1;
  }
  if (siteList.empty() && remoteList.empty()) {
    dropConnection(ravlo::AgentState::NOT_CONNECTED_TO_COLLECTOR, description);
    if (shouldPrintLog(logPrintedFlags[LOG_EMPTY_LIST]))
      ZOLT_LOG(logger, Logger::INFO,
               "Collector list is empty; perhaps a collector needs to be published?");
    return 2;
  }
  std::string current = currentCollector();
  if (current.empty()) {
    ZOLT_LOG(logger, Logger::DEBUG, "Not connected, skipping rebind");
    return 3;
  }
  {
    bool full = overDiskQuota();
    Lock s(stateMutex);
    if (state == ravlo::AgentState::RUNNING && full)
      setState(ravlo::AgentState::SPOOL_DISK_FULL, "");
    else if (state == ravlo::AgentState::SPOOL_DISK_FULL && !full)
      setState(ravlo::AgentState::RUNNING, "");
  }
  auto only = [&](const std::list<std::string>& l) {
    return l.size() == 1 && l.front() == current;
  };
  if (only(siteList) || (siteList.empty() && only(remoteList))) {
    ZOLT_LOG(logger, Logger::DEBUG, "Already connected to the only configured collector");
    return 4;
  }
  std::list<std::string> candidates = siteList;
  candidates.insert(candidates.end(), remoteList.begin(), remoteList.end());
  if (std::find(candidates.begin(), candidates.end(), current) != candidates.end()) {
    if (!requested && (!forced || (rand() & 1))) {
      ZOLT_LOG(logger, Logger::DEBUG, "Already connected to a collector, continuing to use %s",
               current.c_str());
      return 4;
    }
    ZOLT_LOG(logger, Logger::DEBUG,
             "Attempting to reconnect to another collector for load balancing");
    candidates.remove(current);
  } else {
    ZOLT_LOG(logger, Logger::DEBUG,
             "%s is no longer a valid collector.  Attempting to connect to another collector",
             current.c_str());
  }
  std::string chosen;
  try {
    for (const std::string& target : candidates) {
      ZOLT_LOG(logger, Logger::DEBUG, "Found a potential collector: %s, attempting connection.",
               target.c_str());
      try {
        std::shared_ptr<ravlo::QVMConnection> probe = factory_();
        applyOptions(*probe);
        probe->connectToCollector(target, false);
        ZOLT_LOG(logger, Logger::DEBUG,
                 "Connected to %s, disconnecting from current connector and switching.",
                 target.c_str());
        probe->disconnect();
        chosen = target;
        break;
      } catch (const std::exception&) {
        ZOLT_LOG(logger, Logger::DEBUG, "Connection failed, stepping to next scp.");
      }
    }
  } catch (const std::exception&) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to use mirx shim, no change to collector");
    return 4;
  }
  auto in = [](const std::list<std::string>& l, const std::string& t) {
    return std::find(l.begin(), l.end(), t) != l.end();
  };
  if (!remoteList.empty() && in(remoteList, chosen) && in(siteList, current)) {
    ZOLT_LOG(logger, Logger::DEBUG, "No local collector is available. no change to collector.");
    return 4;
  }
  if (chosen.empty()) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "Unable to connect to a new collector, leaving existing connection in place");
    return 5;
  }
  Lock l(connectionMutex);
  connection->disconnect();
  applyOptions(*connection);
  connection->connectToCollector(chosen, false);
  markConnected();
  return 0;
}

void Auditor::reconnect() {
  IncrementActionCount(&ActionCount::checkConnection);
  if (isOnline()) {
    if (verifyCollector) {
      try {
        rebindToBestSCP();
      } catch (const QVMException& e) {
        ZOLT_LOG(logger, Logger::DEBUG, "Unable to rebind connection: %s", e.what());
      }
    } else {
      ZOLT_LOG(logger, Logger::DEBUG, "Already connected and it isn't time to rebind");
    }
    return;
  }
  Lock l(connectionMutex);
  if (!connection) return;
  try {
    IncrementActionCount(&ActionCount::tryToConnectCollector);
    applyOptions(*connection);
    std::list<std::string> siteList, remoteList;
    int discovery = 0;
    std::string description;
    getCollectorList(siteList, remoteList, discovery, description);
    setState(discovery, description);
    siteList.insert(siteList.end(), remoteList.begin(), remoteList.end());
    connection->connectToCollectorFromList(siteList);
    markConnected();
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, Logger::DEBUG,
             "Unable to connect to a collector. Varmont will try to connect a collector "
             "automatically. Message: %s",
             e.what());
  }
}

int Auditor::performRebind(std::string& before, std::string& after) {
  CurrentInfo info;
  getCurrentInfo(info);
  before = info.collector;
  rebindRequested = true;
  int result = rebindToBestSCP();
  after.clear();
  if (result == 0) {
    getCurrentInfo(info);
    after = info.collector;
  }
  return result;
}

// ---------------------------------------------------------------- status reports

void Auditor::growHeartbeatFailures() {
  Lock s(stateMutex);
  if (heartbeatFailureCount != -1) ++heartbeatFailureCount;
}

void Auditor::updateAgentStatus() {
  Lock l(connectionMutex);
  if (isOnline()) {
    IncrementActionCount(&ActionCount::updateAgentStatus);
    bool failed = true;
    std::string error;
    ZOLT_LOG(logger, Logger::DEBUG, "Updating collector with agent status");
    try {
      ravlo::SessionPingPayload payload;
      prepareSessionPingPayload(payload);
      connection->sessionPing(payload, ravlo::SESSION_PING_4);
      failed = false;
      Lock s(stateMutex);
      heartbeatFailureCount = 0;
    } catch (const zolt::KerberosException& e) {
      error = e.what();
      if (e.rc() == kGssContextExpired && connection) {
        ZOLT_LOG(logger, Logger::DEBUG,
                 "Kerberos context expired when updating agent status, reconnect immediately.");
        try {
          connection->disconnect();
          connection->connectToCollector();
          failed = false;
        } catch (const std::exception&) {
          ZOLT_LOG(logger, Logger::DEBUG,
                   "Error when reconnecting collector. Back off and retry later.");
        }
      }
    } catch (const std::exception& e) {
      ZOLT_LOG(logger, Logger::DEBUG, "Unable to update collector with agent status: %s", e.what());
      IncrementActionCount(&ActionCount::updateAgentStatusFailed);
      error = e.what();
    }
    if (failed) {
      growHeartbeatFailures();
      backoff(error.c_str(), zolt::Props(false, false).getInt("auditsvcd.backoff.time", 10));
    }
    ZOLT_LOG(logger, Logger::DEBUG, "Heartbeat failure count was updated to %d",
             getHeartbeatFailureCount());
    if (failed) updateMaskedState();
    return;
  }
  growHeartbeatFailures();
  ZOLT_LOG(logger, Logger::DEBUG, "Deferring agent status update because we're not connected");
  ZOLT_LOG(logger, Logger::DEBUG, "Heartbeat failure count was updated to %d",
           getHeartbeatFailureCount());
  updateMaskedState();
}

void Auditor::prepareSessionPingPayload(ravlo::SessionPingPayload& p) {
  zolt::Properties& props = zolt::Props(false, false);
  p.updateInterval = props.getInt("auditsvcd.timer.update.agent.status", 300) *
                     props.getInt("agent.max.missed.update.tolerance", 4);
  {
    Lock s(stateMutex);
    p.state = state;
    p.stateDescription = stateDescription;
  }
  p.startupSeconds = startupTime.tv_sec;
  p.startupMicroseconds = startupTime.tv_usec;
  timeval now{};
  gettimeofday(&now, nullptr);
  int64_t up = (static_cast<int64_t>(now.tv_sec) - startupTime.tv_sec) * 10000000LL;
  if (up < 0) {
    ZOLT_LOG(logger, Logger::DEBUG, "Up Time is negative: %lld", static_cast<long long>(up));
    up = 0;
  }
  p.upTime = up;
  p.agentVersion = std::string("3.7.0") + "." + "172";
  if (props.getBool("agent.send.hostname", false)) {
    p.hostname = zolt::longJoinedHostName();
    if (p.hostname.empty())
      ZOLT_LOG(logger, Logger::DEBUG, "Auditsvcd failed to retrieve machine's host name.");
    else
      ZOLT_LOG(logger, Logger::TRACE, "Send host name %s to collector.", p.hostname.c_str());
  }
  auto sessions = sessionQueues;
  p.sessionOfflineStoreSize = (sessions ? sessions->getDataSize() : 0) >> 10;
  p.auditTrailOfflineStoreSize = getATDbSize() >> 10;
  p.despoolRate = static_cast<int>(despoolRate.load());
  p.freeDiskSpace = 0;
  if (!commonSpoolPath.empty()) {
    double total = static_cast<double>(ravlo::totalSpaceOnFS(commonSpoolPath.c_str()));
    if (total > 0)
      p.freeDiskSpace =
          static_cast<int>(static_cast<float>(ravlo::freeSpaceOnFS(commonSpoolPath.c_str())) /
                           static_cast<float>(total) * 100.0f);
  }
  try {
    p.site = zolt::loadSetting("site", false) + "@" + Lower(zolt::loadSetting("forest", false));
  } catch (const std::exception&) {
    p.site.clear();
  }
  p.sessionAuditing = ravlo::IsHooked() ? 1 : 0;
  p.deploymentType = GetCurrentInstallationGuid().isNull() ? 1 : 0;
  p.advancedMonitoring = 2;
  p.fbSessionAuditing = 2;
}

void Auditor::sendActiveList() {
  try {
    if (!isOnline()) {
      ZOLT_LOG(logger, Logger::DEBUG,
               "Skipping send of active session list because daemon is not on-line");
      return;
    }
    IncrementActionCount(&ActionCount::sendActiveList);
    int initial = zolt::Props(false, false).getInt("auditsvcd.timer.send.initial.list", 30);
    if (zolt::Now() - startedAt < initial) {
      ZOLT_LOG(logger, Logger::DEBUG,
               "Deferring sending active session list until au_server has an accurate list of "
               "sessions");
      return;
    }
    ZOLT_LOG(logger, Logger::DEBUG, "Sending active session list");
    std::set<zolt::Guid, ravlo::GuidLess> active;
    std::vector<zolt::Guid> clients;
    if (server) server->getClientGuids(clients);
    active.insert(clients.begin(), clients.end());
    auto sessions = sessionQueues;
    if (sessions) {
      for (auto it = sessions->begin(); it != sessions->end(); ++it)
        if ((*it)->isInProgress()) active.insert((*it)->getSessionGuid());
      sessions->cleanReferences();
    }
    ravlo::QVMRequestMessage list(ravlo::ActiveSessionList, 0);
    list.writeInt32(static_cast<int>(active.size()));
    for (const zolt::Guid& g : active) list.writeGUID(g);
    Lock l(connectionMutex);
    sendMessageCheckReply(list, false);
  } catch (const ZOLTException& e) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to send active session list: %s", e.what());
  }
}

// ---------------------------------------------------------------- spool control

void Auditor::resumePausedSpools() {
  if (commonSpoolStatus) commonSpoolStatus->clearFlag(zolt::Status::Paused);
  if (trailSpoolStatus) trailSpoolStatus->clearFlag(zolt::Status::Paused);
  {
    Lock s(stateMutex);
    if (state == ravlo::AgentState::RUNNING) setState(ravlo::AgentState::RUNNING, "");
  }
  auto sessions = sessionQueues;
  if (sessions && sessions->checkAndResetPausedSessionStatus()) {
    ZOLT_LOG(logger, Logger::DEBUG, "need to iterate thru all to resume paused session queues.");
    for (auto it = sessions->begin(); it != sessions->end(); ++it) (*it)->resume();
  }
  if (sessions) sessions->cleanReferences();
  nudgeDespooler();
}

int Auditor::resumeSpool(std::string name) {
  try {
    if (name == "all") {
      ZOLT_LOG(logger, Logger::DEBUG, "Resuming any paused spools");
      resumePausedSpools();
      return 0;
    }
    if (name == "common") {
      ZOLT_LOG(logger, Logger::DEBUG, "Resuming any common spool");
      commonSpoolStatus->clearFlag(zolt::Status::Paused);
      nudgeDespooler();
      return 0;
    }
    if (name == "at") {
      ZOLT_LOG(logger, Logger::DEBUG, "Resuming audit trail spool");
      trailSpoolStatus->clearFlag(zolt::Status::Paused);
      nudgeDespooler();
      return 0;
    }
    // Only the text of a GUID names a session spool, and only one on disk is
    // resumed: nothing is created for a name.
    std::string digits;
    for (char ch : name)
      if (ch != '-' && ch != '{' && ch != '}') digits.push_back(ch);
    bool isGuid =
        digits.size() == 32 && std::all_of(digits.begin(), digits.end(),
                                           [](unsigned char ch) { return isxdigit(ch) != 0; });
    if (!isGuid) {
      ZOLT_LOG(logger, Logger::DEBUG, "Unable to resume spool '%s': not a session GUID",
               name.c_str());
      return 501;
    }
    zolt::Guid guid;
    guid.fromSwappedString(name);
    auto sessions = sessionQueues;
    std::shared_ptr<ravlo::SessionQueue> found;
    for (auto it = sessions->begin(); it != sessions->end(); ++it)
      if ((*it)->getSessionGuid() == guid) found = *it;
    if (!found) {
      ZOLT_LOG(logger, Logger::DEBUG, "Unable to resume spool '%s': no such session spool",
               name.c_str());
      return 502;
    }
    ZOLT_LOG(logger, Logger::DEBUG, "Resuming spool %s", guid.toSwappedMSString().c_str());
    found->resume();
    nudgeDespooler();
    return 0;
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to resume spool '%s': %s",
             name.empty() ? "all" : name.c_str(), e.what());
    return 503;
  }
}

std::shared_ptr<std::list<std::shared_ptr<ravlo::SpoolInfo>>> Auditor::getSpoolInfoList() {
  auto list = std::make_shared<std::list<std::shared_ptr<ravlo::SpoolInfo>>>();
  list->push_back(std::make_shared<ravlo::SpoolInfo>(
      "Common Spool", true, commonSpoolStatus->isFlagSet(zolt::Status::Paused),
      commonSpoolStatus->getStatusString()));
  list->push_back(std::make_shared<ravlo::SpoolInfo>(
      "Audit Trail Spool", true, trailSpoolStatus->isFlagSet(zolt::Status::Paused),
      trailSpoolStatus->getStatusString()));
  return list;
}

int Auditor::flushScpCache() {
  try {
    IncrementActionCount(&ActionCount::flushScpCache);
    ZOLT_LOG(logger, Logger::DEBUG, "Flushing installation info (SCP) cache");
    scp.flush();
    return 0;
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to flush installation info cache: %s", e.what());
    return 501;
  }
}

}  // namespace Varmont
