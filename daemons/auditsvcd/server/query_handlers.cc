// Queries of the tools and the wrapper: collector link, spool figures,
// action counters, run level, audit level, always-permitted users,
// audited-session and real-shell questions.
#include <stdlib.h>

#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/audit_level.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/vn_auditlevel.h"
#include "ravlo/vn_runlevel.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace {

std::string pretty(uint64_t n) {
  std::string out;
  ravlo::prettyPrintNumber(out, n);
  return out;
}

std::string u(uint32_t v) { return std::to_string(v); }

}  // namespace

void HandleQueryOnline(AuditRequest& c) { c.reply.writeBool(c.auditor->isOnlineMasked()); }

void HandleQueryATChannelOnline(AuditRequest& c) { c.reply.writeBool(c.auditor->isATOnlineMasked()); }

void HandleQueryCollector(AuditRequest& c) { c.reply.writeString(c.auditor->currentCollector()); }

void HandleQueryCollector2(AuditRequest& c) {
  Varmont::CurrentInfo info;
  c.auditor->getCurrentInfo(info);
  c.reply.writeInt32(info.state);
  c.reply.writeString(info.detail);
  c.reply.writeString(info.installation);
  c.reply.writeBool(info.fromGroupPolicy);
  c.reply.writeString(info.auditStore);
  c.reply.writeString(info.collector);
}

void HandleQueryConnectionStatistics(AuditRequest& c) {
  auto list = c.auditor->getConnectionInfoList();
  if (!list) return;
  for (const std::shared_ptr<ravlo::ConnectionInfo>& link : *list) {
    c.reply.writeString(link->getHostPortSpn());
    c.reply.writeInt32(static_cast<int32_t>(link->getOffLimitsTime()));
    c.reply.writeInt32(static_cast<int32_t>(link->getLastSuccessfulConnect()));
    c.reply.writeInt32(static_cast<int32_t>(link->getLastSuccessfulTransmission()));
    c.reply.writeInt32(static_cast<int32_t>(link->getLastUnsuccessfulConnect()));
    c.reply.writeInt32(static_cast<int32_t>(link->getLastUnsuccessfulTransmission()));
    c.reply.writeString(link->getLastConnectError());
    c.reply.writeString(link->getLastTransmissionError());
  }
}

void HandleQueryAuditsvcdParameters(AuditRequest& c) {
  zolt::Properties& props = c.settings;
  c.reply.writeInt32(atoi(props.getProperty("spool.diskspace.min", "10").c_str()));
  c.reply.writeInt32(atoi(props.getProperty("spool.diskspace.softlimit", "12").c_str()));
}

void HandleQueryAuditsvcdParameter(AuditRequest& c) {
  std::string key = c.request.readString();
  c.reply.writeString(c.settings.getProperty(key, ""));
}

void HandleQueryDB(AuditRequest& c) { c.reply.writeString(pretty(c.auditor->getDbSize())); }

void HandleQueryATDB(AuditRequest& c) { c.reply.writeString(pretty(c.auditor->getATDbSize())); }

void HandleQueryDespoolRate(AuditRequest& c) {
  c.reply.writeString(pretty(static_cast<uint32_t>(c.auditor->getDespoolRate())) + "/second");
}

void HandleQueryDespoolATRate(AuditRequest& c) { c.reply.writeString(pretty(0) + "/second"); }

void HandleQuerySpoolInfo(AuditRequest& c) {
  auto list = c.auditor->getSpoolInfoList();
  if (list) {
    for (const auto& info : *list) {
      c.reply.writeString(info->getSpoolName());
      c.reply.writeBool(info->isInProgress());
      c.reply.writeBool(info->isPaused());
      c.reply.writeString(info->getStatusString());
    }
  }
  std::shared_ptr<ravlo::SessionQueueCollection> sessions = c.auditor->getSessionQueueCollectionPtr();
  if (!sessions) return;
  for (auto it = sessions->begin(); it != sessions->end(); ++it) {
    std::shared_ptr<ravlo::SessionQueue> q = *it;
    c.reply.writeString(zolt::VS("Session Spool %s", q->getSessionGuid().toSwappedMSString().c_str()));
    c.reply.writeBool(q->isInProgress());
    c.reply.writeBool(q->isPaused());
    c.reply.writeString(q->getStatus());
  }
  sessions->cleanReferences();
}

void HandleQueryAuditsvcdActionCount(AuditRequest& c) {
  const ActionCount& a = actionCount;
  zolt::IPCServer& s = *c.server;
  std::list<std::pair<std::string, std::string>> pairs = {
      {"Check connection        ", u(a.checkConnection)},
      {"Send active list        ", u(a.sendActiveList)},
      {"Update agent status     ", u(a.updateAgentStatus)},
      {"Rebind to best SCP      ", u(a.rebindToBestScp)},
      {"Try to connect collector", u(a.tryToConnectCollector)},
      {"Post session data       ", u(a.postSessionData)},
      {"Flush SCP cache         ", u(a.flushScpCache)},
      {"Collector connect       ", u(a.collectorConnect)},
      {"Collector disconnect    ", u(a.updateAgentStatusFailed + a.despoolFailed) +
                                       " (Update agent status failed: " + u(a.updateAgentStatusFailed) +
                                       ", Despool failed: " + u(a.despoolFailed) + ")"},
      {"NSS calls - by name     ", u(a.nssCallsByName)},
      {"NSS calls - by uid      ", u(a.nssCallsByUid)},
      {"Sesswrap connect        ", u(a.sesswrapConnect)},
      {"Sesswrap disconnect     ", u(a.sesswrapDisconnect)},
      {"NSS cache hit           ", u(s.nssCacheHits) + " (AD name: " + u(s.adNameHits) + ", AD UID: " +
                                       u(s.adUidHits) + ", Local name: " + u(s.localNameHits) +
                                       ", Local UID: " + u(s.localUidHits) + ")"},
      {"NSS cache miss          ", u(s.nssCacheMisses) + " (AD name: " + u(s.adNameMisses) + ", AD UID: " +
                                       u(s.adUidMisses) + ", Local name: " + u(s.localNameMisses) +
                                       ", Local UID: " + u(s.localUidMisses) + ")"},
  };
  c.reply.writeKeyValuePairs(pairs);
}

void HandleQueryIsHooked(AuditRequest& c) { c.reply.writeBool(ravlo::IsHooked()); }

void HandleQueryRunlevel(AuditRequest& c) {
  ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Handling QueryRunlevel request.");
  int level = ravlo::GetCurrentRunlevel(false);
  if (level < 0) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN,
             "Cannot get valid run-level from system (errno=%d). User login from now on may not be audited. "
             "Please make sure Pellum service has permission to access utmp/utmpx and the system run-level "
             "value is valid.",
             level);
  }
  c.reply.writeInt32(level);
}

void HandleQueryAuditLevel(AuditRequest& c) {
  std::string user = c.request.readString();
  ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Handling GetAuditLevel request.");
  int level = ravlo::VNCGetAuditLevel(c.logger, user, 0);
  ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Effective audit level for user %s is %s.\n", user.c_str(),
           QVMAuditLevelToString(level));
  c.reply.writeInt32(level);
}

void HandleQueryIsUserAlwaysPermittedLogin(AuditRequest& c) {
  bool permitted = false;
  try {
    std::string user = c.request.readString();
    permitted = ravlo::IsAlwaysPermittedLogin(c.logger, user);
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "User name: %s, isAlwaysPermitted value: %s\n", user.c_str(),
             permitted ? "Yes" : "No");
  } catch (...) {
    permitted = false;
  }
  c.reply.writeBool(permitted);
}

void HandleQueryIsSessionAudited(AuditRequest& c) {
  int pid = c.request.readInt32();
  int processSession = c.request.readInt32();
  std::string terminal = c.request.readString();
  bool audited = false;
  std::string id;
  int found = -1;
  if (!terminal.empty() && c.auditor->isTTYAuditing(terminal)) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "tty %s is being audited", terminal.c_str());
    audited = true;
    id = c.auditor->getSessionIDFromTTY(terminal);
  } else if (c.auditor->isPSIDAuditing(processSession)) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Process session ID %d is being audited", processSession);
    audited = true;
    id = c.auditor->getSessionIDFromPSID(processSession);
  } else if (IsParentAudited(c.auditor, c.logger, pid, found)) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Parent %d is being audited", found);
    audited = true;
    id = c.auditor->getSessionIDFromSwrapPID(found);
  }
  c.reply.writeBool(audited);
  if (audited) c.reply.writeString(id);
}

void HandleQueryOriginalShell(AuditRequest& c) {
  uint32_t uidValue = c.request.readUInt32();
  PasswdVN entry;
  if (c.server->auditsvcd_getpwuid(static_cast<int>(uidValue), entry, false)) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleQueryOriginalShell: the profile for UID %u is found", uidValue);
    c.reply.writeBool(true);
    c.reply.writeString(entry.shell);
  } else {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleQueryOriginalShell: the profile for UID %u is not found.",
             uidValue);
    c.reply.writeBool(false);
  }
}
