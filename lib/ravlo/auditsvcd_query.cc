#include "ravlo/auditsvcd_query.h"

#include <ctype.h>
#include <pwd.h>
#include <stdlib.h>

#include <exception>

#include "lib/client_common/audit_client.h"
#include "lib/client_common/audit_query.h"
#include "lib/client_common/audit_socket.h"
#include "mirx/session/session_status.h"
#include "ravlo/config_status.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "ravlo/vn_auditlevel.h"
#include "zolt/error_util.h"
#include "zolt/global.h"
#include "zolt/log.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/thread.h"

namespace ravlo {

namespace {

const char kSesswrapLogger[] = "qvm.sesswrap";
const char kWatchdogLogger[] = "qvm.watchdog";

SessionClientData* Open(const AuditEndpoint& e) { return AuditClientOpen(&e, nullptr); }

// Every wait on the daemon has a limit: at least one second.
uint32_t Timeout(int t) { return t > 0 ? static_cast<uint32_t>(t) : 1; }

void LogMsgError(const char* logger, MsgStatus st) {
  const char* text = MsgErr2Str(st);
  ZOLT_LOGN(logger, zolt::Logger::DEBUG, "MIRX2 Message error: %s", text ? text : "");
}

}  // namespace

AuditEndpoint AuditEndpointFromSettings() {
  zolt::Properties& p = zolt::Props();
  AuditEndpoint e;
  AuditEndpointSet(&e, p.getProperty(AUDIT_SOCKET_KEY, AUDIT_SOCKET_DEFAULT).c_str(),
                   p.getUInt(MIRX_CONNECT_TIMEOUT_KEY, MIRX_CONNECT_TIMEOUT_DEFAULT),
                   Timeout(p.getInt(MIRX2_TIMEOUT_KEY, MIRX2_TIMEOUT_DEFAULT)),
                   p.getProperty(MIRX2_SIGNING_KEY, MIRX2_SIGNING_DEFAULT).c_str());
  return e;
}

void QueryUid(int uid, std::string& shell) {
  ClientContext ctx;
  InitAuditLevelContext(&ctx, nullptr);
  struct passwd pw;
  char buf[1024];
  if (CallFrmFileGetpwuid_r(static_cast<uid_t>(uid), &pw, buf, sizeof buf) == 0 &&
      (QVMIsNonBlockingUID(&ctx, uid) == 1 ||
       QVMGetOverrideAuditLevelForUser(&ctx, pw.pw_name) == NO_AUDIT)) {
    shell = pw.pw_shell;
    FreeAuditLevelContext(&ctx, 0);
    return;
  }
  AuditEndpoint c;
  AuditEndpointFromProps(ctx.properties, &c);
  FreeAuditLevelContext(&ctx, 0);

  SessionClientData* session = Open(c);
  MsgStatus st = 0;
  MsgData* req = AuditRequestNew(VN_QUERY_ORIGINAL_SHELL, &st);
  if (req) st = MsgWriteUInt32(req, static_cast<uint32_t>(uid));
  if (req && st == 0) st = MsgComplete(req);
  if (!req || st != 0) {
    LogMsgError(kSesswrapLogger, st);
    MsgFree(req);
    AuditClientClose(session);
    ZOLT_THROW(SystemException, 0, "Query for preferred shell from auditsvcd failed");
  }
  MsgData* reply = nullptr;
  MsgStatus sent = AuditClientExchange(session, req, &reply, c.replyTimeout);
  MsgFree(req);
  int found = 0;
  if (sent == 0) st = MsgReadBool(reply, &found);
  if (sent == 0 && st == 0 && found) {
    char* text = nullptr;
    st = MsgReadString(reply, &text);
    if (st == 0 && text) shell = text;
    FreeString(text, 0);
  }
  MsgFree(reply);
  AuditClientClose(session);
  if (sent != 0) ZOLT_THROW(SystemException, 0, "Query for preferred shell from auditsvcd failed");
  if (st != 0) {
    LogMsgError(kSesswrapLogger, st);
    ZOLT_THROW(SystemException, 0, "Query for preferred shell from auditsvcd failed");
  }
  if (!found) ZOLT_THROW(NotFoundException, 0, "auditsvcd can't find the passwd data of UID %d", uid);
}

bool QueryRunLevelFromAuditsvcdInternal(SessionClientData* session, MsgData** reply, int timeout) {
  MsgData* req = AuditRequestNew(VN_QUERY_RUNLEVEL, nullptr);
  if (!req) return false;
  if (MsgComplete(req) != 0) {
    MsgFree(req);
    return false;
  }
  MsgStatus sent = AuditClientExchange(session, req, reply, Timeout(timeout));
  MsgFree(req);
  return sent == 0;
}

bool QueryRunLevelFromAuditsvcd(const char* path, MsgData** reply, int timeout) {
  AuditEndpoint c = AuditEndpointFromSettings();
  AuditEndpointSetPath(&c, path);
  c.replyTimeout = Timeout(timeout);
  SessionClientData* session = Open(c);
  bool ok = QueryRunLevelFromAuditsvcdInternal(session, reply, timeout);
  AuditClientClose(session);
  return ok;
}

void QueryRunLevel(int* level) {
  AuditEndpoint c = AuditEndpointFromSettings();
  MsgData* reply = nullptr;
  if (!QueryRunLevelFromAuditsvcd(c.path, &reply, static_cast<int>(c.replyTimeout)) || !reply) {
    MsgFree(reply);
    ZOLT_THROW(SystemException, 0, "Query for runlevel auditsvcd failed");
  }
  int32_t v = 0;
  if (MsgReadInt32(reply, &v) == 0 && level) *level = v;
  MsgFree(reply);
  if (level && *level < 0)
    ZOLT_THROW(NotFoundException, 0, "auditsvcd can't retrieve runlevel (errno=%d).", *level);
}

bool QueryIsSessionAudited(int parentPid, int sessionId, const std::string& user,
                           std::string& auditedSessionId) {
  AuditEndpoint c = AuditEndpointFromSettings();
  SessionClientData* session = Open(c);
  MsgStatus st = 0;
  MsgData* req = AuditRequestNew(VN_QUERY_IS_SESSION_AUDITED, &st);
  if (req) st = MsgWriteInt32(req, parentPid);
  if (req && st == 0) st = MsgWriteInt32(req, sessionId);
  if (req && st == 0) st = MsgWriteString(req, user.c_str());
  if (req && st == 0) st = MsgComplete(req);
  if (!req || st != 0) {
    LogMsgError(kSesswrapLogger, st);
    MsgFree(req);
    AuditClientClose(session);
    return false;
  }
  MsgData* reply = nullptr;
  MsgStatus sent = AuditClientExchange(session, req, &reply, c.replyTimeout);
  MsgFree(req);
  int audited = 0;
  bool ok = sent == 0;
  if (ok && (st = MsgReadBool(reply, &audited)) != 0) {
    LogMsgError(kSesswrapLogger, st);
    ok = false;
  }
  if (ok && audited) {
    char* text = nullptr;
    if ((st = MsgReadString(reply, &text)) != 0) {
      LogMsgError(kSesswrapLogger, st);
      ok = false;
    } else if (text) {
      auditedSessionId = text;
    }
    FreeString(text, 0);
  }
  MsgFree(reply);
  AuditClientClose(session);
  return ok && audited;
}

int GetAuditsvcdRunningStatus(int retries) {
  if (IsAuditsvcdStoppedByAdmin()) return AUDITSVCD_STOPPED_BY_ADMIN;
  char path[1024];
  if (!GetAuditsvcdSocket(path, sizeof path)) return AUDITSVCD_NO_ANSWER;
  for (int left = retries; left >= 0; --left) {
    MsgData* reply = nullptr;
    int ok = pingDaemon(path, VN_PING, &reply, 0);
    MsgFree(reply);
    if (ok) return AUDITSVCD_RUNNING;
    zolt::Thread::sleep(1, 0);
  }
  return AUDITSVCD_NO_ANSWER;
}

void parseNumberType(std::string text, long long& value, int& kind) {
  size_t i = 0;
  while (i < text.size() && isdigit(static_cast<unsigned char>(text[i]))) ++i;
  std::string number = text.substr(0, i);
  long long n = number.empty() ? 0 : strtoll(number.c_str(), nullptr, 10);
  kind = 0;
  value = n;
  if (i == text.size()) return;
  std::string suffix = text.substr(i);
  if (suffix.size() == 2 && (suffix[1] == 'b' || suffix[1] == 'B')) {
    int power = 0;
    switch (tolower(static_cast<unsigned char>(suffix[0]))) {
      case 'k': power = 1; break;
      case 'm': power = 2; break;
      case 'g': power = 3; break;
      case 't': power = 4; break;
      default: return;
    }
    for (int p = 0; p < power; ++p) value *= 1024;
    kind = 1;
  } else if (suffix == "b" || suffix == "B") {
    kind = 1;
  }
}

std::string LoadQHNKsetSetting(const std::string& name) {
  if (!IsQHNInstalled()) return zolt::EMPTY_STRING;
  try {
    return zolt::loadSetting(name, false);
  } catch (const std::exception&) {
    return zolt::EMPTY_STRING;
  }
}

}  // namespace ravlo

extern "C" int pingDaemon(const char* path, int type, MsgData** reply, int timeout) {
  int config = 0;
  MsgStatus session = 0, msg = 0;
  if (pingDaemon_internal(path, static_cast<MsgType>(type), reply,
                          timeout > 0 ? static_cast<uint32_t>(timeout) : 0, &config, &session,
                          &msg))
    return 1;
  zolt::LoggerPtr lg = zolt::getLogger(ravlo::kWatchdogLogger);
  if (config != 0)
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "%s",
             ravlo::ConfigStatusText(config, ravlo::CONF_FILE).c_str());
  if (session != 0)
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "pingDaemon failed with session error %d:%s",
             static_cast<int>(session), SessionErr2Str(session));
  if (msg != 0) {
    const char* t = MsgErr2Str(msg);
    ZOLT_LOG(lg, zolt::Logger::DEBUG, "pingDaemon failed with msg error %d:%s",
             static_cast<int>(msg), t ? t : "");
  }
  return 0;
}
