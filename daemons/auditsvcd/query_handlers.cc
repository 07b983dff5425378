// Queries and controls of the tools and the wrapper: stop, collector link,
// spool figures, action counters, reload, rebind, flush, resume, run level,
// audit level, always-permitted users, audited-session and real-shell questions,
// forwarded log records and the tag replay guard.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "daemons/auditsvcd/audit_request.h"
#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/server_handlers.h"
#include "daemons/auditsvcd/zolt_ipc_server.h"
#include "ravlo/audit_level.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/vn_auditlevel.h"
#include "ravlo/vn_runlevel.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace {

std::mutex advMonMutex;

// Bounds of message 107: records per request, characters per name and text.
constexpr int kMaxLogRecords = 256;
constexpr size_t kMaxLogName = 64;
constexpr size_t kMaxLogText = 1024;

std::string pretty(uint64_t n) {
  std::string out;
  ravlo::prettyPrintNumber(out, n);
  return out;
}

// A client's text as it may stand in our log: control characters become
// '?', and it is cut at `limit` characters.
std::string cleanLogText(const std::string& text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char& c : out) {
    if (iscntrl(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

std::string u(uint32_t v) { return std::to_string(v); }

}  // namespace

void HandleStop(AuditRequest& c) { c.server->setStop(); }

void HandleStop2(AuditRequest& c) { c.server->setStop(c.request.readBool()); }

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

void HandleReloadProps(AuditRequest& c) {
  int status = 501;
  if (!c.peer.isRoot()) {
    c.reply.writeInt32(500);
    return;
  }
  if (c.settings.reload()) {
    c.server->setPropsReloaded();
    status = 0;
    gPropsCheck = 1;
  }
  // The server's own context keeps the ignore lists of the lookups.
  if (!ravlo::VNCReloadAuditLevel() || !c.server->reloadAuditLevelContext()) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "HandleReloadProps: failed to reload audit level module properties");
    if (status == 0) status = 501;
  } else {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Audit level properties reloaded");
  }
  c.auditor->verifyCollectorOnReconnect(true);
  c.reply.writeInt32(status);
}

void HandleRebindCollector(AuditRequest& c) {
  int status = 505;
  std::string text;
  if (!c.peer.isRoot()) {
    status = 500;
  } else {
    try {
      std::string before, after;
      switch (c.auditor->performRebind(before, after)) {
        case 0:
          status = 0;
          text = zolt::VS("Collector was changed from %s to %s.", before.c_str(), after.c_str());
          break;
        case 1:
          status = 501;
          text = zolt::VS("Collector %s is disconnected.", before.c_str());
          break;
        case 2:
          status = 502;
          text = zolt::VS("Collector %s is disconnected due to empty collector list.", before.c_str());
          break;
        case 3:
          status = 503;
          text = "No collector is connected.";
          break;
        case 4:
          status = 504;
          text = zolt::VS("No change to connected collector %s.", before.c_str());
          break;
        case 5:
          status = 505;
          text = zolt::VS("Tried to connect to other collector(s) but failed. No change to connected collector %s.",
                          before.c_str());
          break;
        default:
          status = 505;
          text = "Unknown reason.";
      }
    } catch (...) {
      status = 505;
      text = "Unknown reason.";
    }
  }
  c.reply.writeInt32(status);
  c.reply.writeString(text);
}

void HandleFlushCache(AuditRequest& c) {
  if (!c.peer.isRoot()) {
    c.reply.writeInt32(502);
    return;
  }
  c.server->passwdCache.flush();
  c.server->negativeNameCache.flush();
  c.server->negativeUidCache.flush();
  ravlo::ProcessNscdRequest(c.logger, ravlo::NSCD_FLUSH);
  c.reply.writeInt32(0);
}

void HandleFlushInstallationInfoCache(AuditRequest& c) {
  if (!c.peer.isRoot()) {
    c.reply.writeInt32(500);
    return;
  }
  int status = c.auditor->flushScpCache();
  c.auditor->verifyCollectorOnReconnect(false);
  c.reply.writeInt32(status);
}

void HandleResumeSpool(AuditRequest& c) {
  int status = 500;
  try {
    if (c.peer.isRoot()) status = c.auditor->resumeSpool(c.request.readString());
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Problem resuming spool: %s", e.what());
    status = 503;
  }
  c.reply.writeInt32(status);
}

void HandleQueryIsHooked(AuditRequest& c) { c.reply.writeBool(ravlo::IsHooked()); }

void HandleQueryIsLibauditEnabled(AuditRequest& c) {
  std::lock_guard<std::mutex> lock(advMonMutex);
  c.reply.writeBool(false);
}

void HandleEnableLibaudit(AuditRequest& c) {
  std::lock_guard<std::mutex> lock(advMonMutex);
  c.reply.writeInt32(-1);
  if (!c.peer.isRoot()) {
    c.reply.writeString("Varmont advanced monitoring may only be enabled or disabled by root");
    return;
  }
  c.request.readBool();
  c.request.readBool();
  c.reply.writeString("Advanced monitoring is not supported for this platform.");
}

void HandleReloadMonitoring(AuditRequest& c) {
  std::lock_guard<std::mutex> lock(advMonMutex);
  c.reply.writeInt32(-1);
  c.reply.writeString(c.peer.isRoot() ? "Advanced monitoring is not supported for this platform."
                                      : "Varmont advanced monitoring configuration may only be reloaded by root");
}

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

void HandleCachePvxSecret(AuditRequest& c) {
  c.reply.writeBool(c.server->pvxSecretCache.insert(c.request.readString()));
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

void HandleControlLog2(AuditRequest& c) {
  long peerPid = -1, peerUid = -1;
  c.peer.credentials(peerPid, peerUid);
  try {
    for (int records = 0; records < kMaxLogRecords; ++records) {
      uint32_t marker = 0;
      try {
        marker = c.request.readUInt32();
      } catch (const zolt::EndOfFileException&) {
        break;
      }
      if (marker == 0) break;
      std::string name = cleanLogText(c.request.readString(), kMaxLogName);
      int32_t pid = c.request.readInt32();
      int32_t level = c.request.readInt32();
      std::string file = cleanLogText(c.request.readString(), kMaxLogName);
      int32_t line = c.request.readInt32();
      std::string function = cleanLogText(c.request.readString(), kMaxLogName);
      std::string text = cleanLogText(c.request.readString(), kMaxLogText);
      zolt::LoggerPtr client = zolt::getLogger("client." + name, false);
      char threadName[64];
      snprintf(threadName, sizeof threadName, "fd:%d %s(%d)", c.peer.fd(), name.c_str(), pid);
      zolt::Logger::SetThreadName(threadName);
      if (level < zolt::Logger::TRACE || level > zolt::Logger::FATAL) continue;
      // The peer's identity as the kernel gives it stands beside its claim.
      if (client && client->isLevelEnabled(level)) {
        client->log(level, file.c_str(), line, function.c_str(), "[peer pid %ld uid %ld] %s", peerPid, peerUid,
                    text.c_str());
      }
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Problem logging message from client: %s", e.what());
    c.reply.writeBool(false);
    return;
  }
  c.reply.writeBool(true);
}
