// Controls of the tools and the wrapper: stop, reload, rebind, flush,
// resume, advanced monitoring, forwarded log records and the tag replay
// guard. The controls that act for the host refuse a peer that is not root
// themselves, with their own codes; the stops and the spool report have
// root rows in the dispatch table.
#include <ctype.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/audit_level.h"
#include "ravlo/nss_hook.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace {

// Serialises the advanced-monitoring messages (601 to 603).
std::mutex advMonMutex;

// Bounds of message 107: records per request, characters per name and text.
constexpr int kMaxLogRecords = 256;
constexpr size_t kMaxLogName = 64;
constexpr size_t kMaxLogText = 1024;

// A client's text as it may stand in our log: control characters become
// '?', and it is cut at `limit` characters.
std::string cleanLogText(const std::string& text, size_t limit) {
  std::string out = text.substr(0, limit);
  for (char& c : out) {
    if (iscntrl(static_cast<unsigned char>(c))) c = '?';
  }
  return out;
}

}  // namespace

void HandleStop(AuditRequest& c) { c.server->setStop(); }

void HandleStop2(AuditRequest& c) { c.server->setStop(c.request.readBool()); }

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

void HandleCachePvxSecret(AuditRequest& c) {
  c.reply.writeBool(c.server->pvxSecretCache.insert(c.request.readString()));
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
