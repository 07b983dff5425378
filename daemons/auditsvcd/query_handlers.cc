// Queries and controls of the tools and the wrapper: collector link, spool
// figures, action counters, reload, rebind, flush, resume, run level, audit
// level, always-permitted users, audited-session and real-shell questions,
// forwarded log records and the tag replay guard.
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <mutex>
#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/zolt_ipc_server.h"
#include "daemons/auditsvcd/server_session.h"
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

void MIRX2ServerSession::HandleQueryOnline(RequestMsg&, ReplyMsg& rep) {
  rep.writeBool(gAuditor->isOnlineMasked());
}

void MIRX2ServerSession::HandleQueryATChannelOnline(RequestMsg&, ReplyMsg& rep) {
  rep.writeBool(gAuditor->isATOnlineMasked());
}

void MIRX2ServerSession::HandleQueryCollector(RequestMsg&, ReplyMsg& rep) {
  rep.writeString(gAuditor->currentCollector());
}

void MIRX2ServerSession::HandleQueryCollector2(RequestMsg&, ReplyMsg& rep) {
  Varmont::CurrentInfo info;
  gAuditor->getCurrentInfo(info);
  rep.writeInt32(info.state);
  rep.writeString(info.detail);
  rep.writeString(info.installation);
  rep.writeBool(info.fromGroupPolicy);
  rep.writeString(info.auditStore);
  rep.writeString(info.collector);
}

void MIRX2ServerSession::HandleQueryConnectionStatistics(RequestMsg&, ReplyMsg& rep) {
  auto list = gAuditor->getConnectionInfoList();
  if (!list) return;
  for (const std::shared_ptr<ravlo::ConnectionInfo>& c : *list) {
    rep.writeString(c->getHostPortSpn());
    rep.writeInt32(static_cast<int32_t>(c->getOffLimitsTime()));
    rep.writeInt32(static_cast<int32_t>(c->getLastSuccessfulConnect()));
    rep.writeInt32(static_cast<int32_t>(c->getLastSuccessfulTransmission()));
    rep.writeInt32(static_cast<int32_t>(c->getLastUnsuccessfulConnect()));
    rep.writeInt32(static_cast<int32_t>(c->getLastUnsuccessfulTransmission()));
    rep.writeString(c->getLastConnectError());
    rep.writeString(c->getLastTransmissionError());
  }
}

void MIRX2ServerSession::HandleQueryAuditsvcdParameters(RequestMsg&, ReplyMsg& rep) {
  zolt::Properties& props = zolt::Props(false, false);
  rep.writeInt32(atoi(props.getProperty("spool.diskspace.min", "10").c_str()));
  rep.writeInt32(atoi(props.getProperty("spool.diskspace.softlimit", "12").c_str()));
}

void MIRX2ServerSession::HandleQueryAuditsvcdParameter(RequestMsg& req, ReplyMsg& rep) {
  std::string key = req.readString();
  rep.writeString(zolt::Props(false, false).getProperty(key, ""));
}

void MIRX2ServerSession::HandleQueryDB(RequestMsg&, ReplyMsg& rep) { rep.writeString(pretty(gAuditor->getDbSize())); }

void MIRX2ServerSession::HandleQueryATDB(RequestMsg&, ReplyMsg& rep) {
  rep.writeString(pretty(gAuditor->getATDbSize()));
}

void MIRX2ServerSession::HandleQueryDespoolRate(RequestMsg&, ReplyMsg& rep) {
  rep.writeString(pretty(static_cast<uint32_t>(gAuditor->getDespoolRate())) + "/second");
}

void MIRX2ServerSession::HandleQueryDespoolATRate(RequestMsg&, ReplyMsg& rep) {
  rep.writeString(pretty(0) + "/second");
}

void MIRX2ServerSession::HandleQuerySpoolInfo(RequestMsg&, ReplyMsg& rep) {
  auto list = gAuditor->getSpoolInfoList();
  if (list) {
    for (const auto& info : *list) {
      rep.writeString(info->getSpoolName());
      rep.writeBool(info->isInProgress());
      rep.writeBool(info->isPaused());
      rep.writeString(info->getStatusString());
    }
  }
  std::shared_ptr<ravlo::SessionQueueCollection> sessions = gAuditor->getSessionQueueCollectionPtr();
  if (!sessions) return;
  for (auto it = sessions->begin(); it != sessions->end(); ++it) {
    std::shared_ptr<ravlo::SessionQueue> q = *it;
    rep.writeString(zolt::VS("Session Spool %s", q->getSessionGuid().toSwappedMSString().c_str()));
    rep.writeBool(q->isInProgress());
    rep.writeBool(q->isPaused());
    rep.writeString(q->getStatus());
  }
  sessions->cleanReferences();
}

void MIRX2ServerSession::HandleQueryAuditsvcdActionCount(RequestMsg&, ReplyMsg& rep) {
  const ActionCount& a = actionCount;
  zolt::IPCServer& s = *server;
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
  rep.writeKeyValuePairs(pairs);
}

void MIRX2ServerSession::HandleReloadProps(RequestMsg&, ReplyMsg& rep) {
  int status = 501;
  if (!ClientIsRoot()) {
    rep.writeInt32(500);
    return;
  }
  if (zolt::Props(false, false).reload()) {
    server->setPropsReloaded();
    status = 0;
    gPropsCheck = 1;
  }
  // The server's own context keeps the ignore lists of the lookups.
  if (!ravlo::VNCReloadAuditLevel() || !server->reloadAuditLevelContext()) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "HandleReloadProps: failed to reload audit level module properties");
    if (status == 0) status = 501;
  } else {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Audit level properties reloaded");
  }
  gAuditor->verifyCollectorOnReconnect(true);
  rep.writeInt32(status);
}

void MIRX2ServerSession::HandleRebindCollector(RequestMsg&, ReplyMsg& rep) {
  int status = 505;
  std::string text;
  if (!ClientIsRoot()) {
    status = 500;
  } else {
    try {
      std::string before, after;
      switch (gAuditor->performRebind(before, after)) {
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
  rep.writeInt32(status);
  rep.writeString(text);
}

void MIRX2ServerSession::HandleFlushCache(RequestMsg&, ReplyMsg& rep) {
  if (!ClientIsRoot()) {
    rep.writeInt32(502);
    return;
  }
  server->passwdCache.flush();
  server->negativeNameCache.flush();
  server->negativeUidCache.flush();
  ravlo::ProcessNscdRequest(logger, ravlo::NSCD_FLUSH);
  rep.writeInt32(0);
}

void MIRX2ServerSession::HandleFlushInstallationInfoCache(RequestMsg&, ReplyMsg& rep) {
  if (!ClientIsRoot()) {
    rep.writeInt32(500);
    return;
  }
  int status = gAuditor->flushScpCache();
  gAuditor->verifyCollectorOnReconnect(false);
  rep.writeInt32(status);
}

void MIRX2ServerSession::HandleResumeSpool(RequestMsg& req, ReplyMsg& rep) {
  int status = 500;
  try {
    if (ClientIsRoot()) status = gAuditor->resumeSpool(req.readString());
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Problem resuming spool: %s", e.what());
    status = 503;
  }
  rep.writeInt32(status);
}

void MIRX2ServerSession::HandleQueryIsHooked(RequestMsg&, ReplyMsg& rep) { rep.writeBool(ravlo::IsHooked()); }

void MIRX2ServerSession::HandleQueryIsLibauditEnabled(RequestMsg&, ReplyMsg& rep) {
  std::lock_guard<std::mutex> lock(advMonMutex);
  rep.writeBool(false);
}

void MIRX2ServerSession::HandleEnableLibaudit(RequestMsg& req, ReplyMsg& rep) {
  std::lock_guard<std::mutex> lock(advMonMutex);
  rep.writeInt32(-1);
  if (!ClientIsRoot()) {
    rep.writeString("Varmont advanced monitoring may only be enabled or disabled by root");
    return;
  }
  req.readBool();
  req.readBool();
  rep.writeString("Advanced monitoring is not supported for this platform.");
}

void MIRX2ServerSession::HandleReloadMonitoring(RequestMsg&, ReplyMsg& rep) {
  std::lock_guard<std::mutex> lock(advMonMutex);
  rep.writeInt32(-1);
  rep.writeString(ClientIsRoot() ? "Advanced monitoring is not supported for this platform."
                                 : "Varmont advanced monitoring configuration may only be reloaded by root");
}

void MIRX2ServerSession::HandleQueryRunlevel(RequestMsg&, ReplyMsg& rep) {
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Handling QueryRunlevel request.");
  int level = ravlo::GetCurrentRunlevel(false);
  if (level < 0) {
    ZOLT_LOG(logger, zolt::Logger::WARN,
             "Cannot get valid run-level from system (errno=%d). User login from now on may not be audited. "
             "Please make sure Pellum service has permission to access utmp/utmpx and the system run-level "
             "value is valid.",
             level);
  }
  rep.writeInt32(level);
}

void MIRX2ServerSession::HandleQueryAuditLevel(RequestMsg& req, ReplyMsg& rep) {
  std::string user = req.readString();
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Handling GetAuditLevel request.");
  int level = ravlo::VNCGetAuditLevel(logger, user, 0);
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Effective audit level for user %s is %s.\n", user.c_str(),
           QVMAuditLevelToString(level));
  rep.writeInt32(level);
}

void MIRX2ServerSession::HandleQueryIsUserAlwaysPermittedLogin(RequestMsg& req, ReplyMsg& rep) {
  bool permitted = false;
  try {
    std::string user = req.readString();
    permitted = ravlo::IsAlwaysPermittedLogin(logger, user);
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "User name: %s, isAlwaysPermitted value: %s\n", user.c_str(),
             permitted ? "Yes" : "No");
  } catch (...) {
    permitted = false;
  }
  rep.writeBool(permitted);
}

void MIRX2ServerSession::HandleCachePvxSecret(RequestMsg& req, ReplyMsg& rep) {
  rep.writeBool(server->pvxSecretCache.insert(req.readString()));
}

void MIRX2ServerSession::HandleQueryIsSessionAudited(RequestMsg& req, ReplyMsg& rep) {
  int pid = req.readInt32();
  int processSession = req.readInt32();
  std::string terminal = req.readString();
  bool audited = false;
  std::string id;
  int found = -1;
  if (!terminal.empty() && gAuditor->isTTYAuditing(terminal)) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "tty %s is being audited", terminal.c_str());
    audited = true;
    id = gAuditor->getSessionIDFromTTY(terminal);
  } else if (gAuditor->isPSIDAuditing(processSession)) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Process session ID %d is being audited", processSession);
    audited = true;
    id = gAuditor->getSessionIDFromPSID(processSession);
  } else if (isParentAudited(pid, found)) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Parent %d is being audited", found);
    audited = true;
    id = gAuditor->getSessionIDFromSwrapPID(found);
  }
  rep.writeBool(audited);
  if (audited) rep.writeString(id);
}

void MIRX2ServerSession::HandleQueryOriginalShell(RequestMsg& req, ReplyMsg& rep) {
  uint32_t uidValue = req.readUInt32();
  PasswdVN entry;
  if (server->auditsvcd_getpwuid(static_cast<int>(uidValue), entry, false)) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "HandleQueryOriginalShell: the profile for UID %u is found", uidValue);
    rep.writeBool(true);
    rep.writeString(entry.shell);
  } else {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "HandleQueryOriginalShell: the profile for UID %u is not found.",
             uidValue);
    rep.writeBool(false);
  }
}

void MIRX2ServerSession::HandleControlLog2(RequestMsg& req, ReplyMsg& rep) {
  long peerPid = -1, peerUid = -1;
  peerCredentials(peerPid, peerUid);
  try {
    for (int records = 0; records < kMaxLogRecords; ++records) {
      uint32_t marker = 0;
      try {
        marker = req.readUInt32();
      } catch (const zolt::EndOfFileException&) {
        break;
      }
      if (marker == 0) break;
      std::string name = cleanLogText(req.readString(), kMaxLogName);
      int32_t pid = req.readInt32();
      int32_t level = req.readInt32();
      std::string file = cleanLogText(req.readString(), kMaxLogName);
      int32_t line = req.readInt32();
      std::string function = cleanLogText(req.readString(), kMaxLogName);
      std::string text = cleanLogText(req.readString(), kMaxLogText);
      zolt::LoggerPtr client = zolt::getLogger("client." + name, false);
      char threadName[64];
      snprintf(threadName, sizeof threadName, "fd:%d %s(%d)", fd, name.c_str(), pid);
      zolt::Logger::SetThreadName(threadName);
      if (level < zolt::Logger::TRACE || level > zolt::Logger::FATAL) continue;
      // The peer's identity as the kernel gives it stands beside its claim.
      if (client && client->isLevelEnabled(level)) {
        client->log(level, file.c_str(), line, function.c_str(), "[peer pid %ld uid %ld] %s", peerPid, peerUid,
                    text.c_str());
      }
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Problem logging message from client: %s", e.what());
    rep.writeBool(false);
    return;
  }
  rep.writeBool(true);
}
