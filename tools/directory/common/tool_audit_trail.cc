#include "tools/directory/common/tool_audit_trail.h"

#include <pwd.h>
#include <stdint.h>
#include <syslog.h>
#include <unistd.h>

#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "platform/libulmo/torvic_audit_trail.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/tool_checks.h"
#include "ulmo/daemon_paths.h"
#include "zolt/zolt_string.h"

namespace {

constexpr int kConnectTimeout = 5;
constexpr int kTimeout = 10;
constexpr int kVersion = 5;
constexpr MsgType kAuditTrailEvent = 1200;

MsgStatus WriteEvent(MsgData* m, const torvic::AuditTrailEvent& e) {
  uint64_t pid = static_cast<uint64_t>(e.pid);
  MsgStatus st = MsgWriteString(m, e.product.c_str());
  if (st == 0) st = MsgWriteString(m, e.category.c_str());
  if (st == 0) st = MsgWriteUInt32(m, static_cast<uint32_t>(e.eventId));
  if (st == 0) st = MsgWriteBlob(m, nullptr, 0);  // no time: stamped by the daemon
  if (st == 0) st = MsgWriteString(m, "");
  if (st == 0) st = MsgWriteString(m, e.user.c_str());
  if (st == 0) st = MsgWriteBlob(m, nullptr, 0);  // no SID
  if (st == 0) st = MsgWriteString(m, "");
  if (st == 0) st = MsgWriteBlob(m, &pid, sizeof pid);
  for (const torvic::AuditTrailParam& p : e.params) {
    if (st != 0) break;
    st = MsgWriteUInt32(m, static_cast<uint32_t>(p.type));
    if (st == 0) st = MsgWriteUInt32(m, static_cast<uint32_t>(p.value.size()));
    if (st == 0) st = MsgWriteBlob(m, p.value.data(), p.value.size());
  }
  if (st == 0) st = MsgWriteUInt32(m, torvic::AuditTrailParam::END);
  return st;
}

bool SendToDaemon(const torvic::AuditTrailEvent& e) {
  MsgStatus st = 0;
  SessionClientData* session =
      SessionConnectWithTimeout(torvic::CURRENT_SOCKET_PATH, GetMsgTable(), kConnectTimeout,
                                kTimeout, kVersion, MIRX2_SIGN_ALLOWED, &st);
  if (session == nullptr) return false;
  MsgData* request = MsgNew(kAuditTrailEvent, 1, GetMsgTable(), session->headerSize, &st);
  bool sent = false;
  if (request != nullptr) {
    st = WriteEvent(request, e);
    if (st == 0) st = MsgComplete(request);
    if (st == 0) {
      MsgData* reply = SessionSendWithTimeout(session, request, kTimeout, &st);
      if (reply != nullptr) MsgFree(reply);
      sent = st == 0;
    }
    MsgFree(request);
  }
  SessionClientClose(session);
  return sent;
}

void SendToSyslog(const torvic::AuditTrailEvent& e) {
  torvic::AuditTrailRecord r;
  r.product = e.product;
  r.category = e.category;
  r.eventId = e.eventId;
  r.user = e.user;
  r.pid = e.pid;
  r.uid = static_cast<long>(getuid());
  for (const torvic::AuditTrailParam& p : e.params) {
    torvic::AuditTrailRecordParam q;
    q.type = p.type;
    q.value = p.value;
    r.params.push_back(q);
  }
  std::string line = torvic::FormatAuditTrailEvent(r);
  openlog(getProgramName(), LOG_PID, LOG_AUTH);
  syslog(LOG_AUTH | LOG_INFO, "%s", line.c_str());
  closelog();
}

}  // namespace

int PostToolAuditTrailEvent(const torvic::AuditTrailEvent& event) {
  if (SendToDaemon(event)) return 0;
  SendToSyslog(event);
  return 1;
}

void InstallToolAuditTrailPoster() { torvic::SetAuditTrailPoster(PostToolAuditTrailEvent); }

std::string ToolAuditTrailUser() {
  uid_t uid = getuid();
  struct passwd pw, *found = nullptr;
  char buffer[4096];
  if (getpwuid_r(uid, &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr) {
    std::string name = found->pw_name;
    std::string upn = GetUserUPN(name);
    return upn.empty() ? name : upn;
  }
  return "uid " + zolt::uidtoa(uid);
}

int ToolAuditTrailEvent(const char* product, const char* category, int eventId,
                        const std::vector<std::string>& texts) {
  InstallToolAuditTrailPoster();
  torvic::AuditTrailEvent e;
  e.product = product;
  e.category = category;
  e.eventId = eventId;
  e.user = ToolAuditTrailUser();
  e.pid = getpid();
  for (const std::string& t : texts)
    e.params.push_back({torvic::AuditTrailParam::UTF8_STRING, t});
  return torvic::SetAuditTrailEvent(e);
}

int ToolRunEvent(int eventId, const std::string& options, const std::string& failure) {
  return ToolRunEvent(kToolRunCategory, eventId, options, failure);
}

int ToolRunEvent(const char* category, int eventId, const std::string& options,
                 const std::string& failure) {
  std::vector<std::string> texts = {options};
  if (!failure.empty()) texts.push_back(failure);
  return ToolAuditTrailEvent(kToolRunProduct, category, eventId, texts);
}
