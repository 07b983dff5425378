#include "daemons/idlinkd/requests/audit_requests.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

#include <list>
#include <memory>
#include <string>
#include <utility>

#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "daemons/idlinkd/requests/vni_util.h"
#include "platform/libmirx/sys_rights.h"
#include "platform/libmirx/daemon_module.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/vn_presence.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/objects/legacy_passwd.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/torvic_audit_trail.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"
#include "zolt/osutil.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2); }
LoggerPtr TrailLog() { return getLogger("daemon.ipcclient2.trailproxy"); }

constexpr size_t kUserBuffer = 128;
constexpr uint32_t kEventTimeSize = 16;
constexpr uint32_t kPidSize = 8;
constexpr uint32_t kMfaSucceeded = 102, kMfaFailed = 103;
const char kMonitoringCategory[] = "Varmont Advanced Monitoring";
const char kMfaCategory[] = "MFA";

std::string Shown(const std::string& text) { return Printable(text); }

[[noreturn]] void Fail(int code, const std::string& text) {
  throw BaseException(code, text.c_str(), __FILE__, __LINE__, "BaseException");
}

// A malloc'd blob of the request, freed with the holder.
struct Blob {
  ~Blob() { free(data); }
  unsigned char* data = nullptr;
  uint32_t length = 0;
};

}  // namespace

// ---- audit integration

std::vector<RequestRow> VniRequestRows() {
  return {
      {1100, doVNIIsUserAllowedAccessByAudit},
      {1101, doVNIGetAuditLevel},
      {1102, doVNIIsUserAllowedAccessByAudit2},
      {1103, doVNIReplacePasswdWithNoLoginShellByAudit},
      {1104, doVNIIsUserAllowedAccessByAudit3},
  };
}

bool isUserAllowedAccessByAudit(std::string user, AuditCheck& check, const std::string& stanza) {
  check.lastCheck = AuditCheck::NO_CHECK;
  if (GetVNStatus(stanza) == 1) return true;
  unsigned int rights = 0;
  GetSysRights(user, rights);
  unsigned int level = brulo::GetAuditLevelFromSysRights(rights);
  TORVIC_LOG(Log(), Logger::DEBUG, "Audit level of user '%s' is %s", Shown(user).c_str(),
             brulo::AuditLevelToString(level));
  check.lastCheck = AuditCheck::NOT_REQUIRED;
  if (level != brulo::AUDIT_REQUIRED) return true;
  if (brulo::IsAlwaysPermitLogin(rights)) {
    check.lastCheck = AuditCheck::ALWAYS_PERMITTED;
    TORVIC_LOG(Log(), Logger::INFO, "User '%s' is always permitted to login",
               Shown(user).c_str());
    return true;
  }
  check.lastCheck = AuditCheck::DENIED;
  return false;
}

void getAuditLevel(const std::string& user, bool& ok, int& level) {
  unsigned int value = 0;
  ok = GetAuditLevel(user, value);
  level = static_cast<int>(value);
}

namespace {

// 1100 and 1102: the check with an empty stanza.
bool AskAccess(RequestMsg& request, AuditCheck& check, std::string& user) {
  user = request.readString();
  std::string service = request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking to see if user '%s' is allowed access to %s by audit",
             Shown(user).c_str(), Shown(service).c_str());
  return isUserAllowedAccessByAudit(user, check, std::string());
}

}  // namespace

void doVNIIsUserAllowedAccessByAudit(RequestContext& c) {
  AuditCheck check;
  std::string user;
  bool allowed = AskAccess(c.request, check, user);
  c.reply.writeBool(allowed);
  TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' is%s allowed access by audit", Shown(user).c_str(),
             allowed ? "" : " not");
}

void doVNIIsUserAllowedAccessByAudit2(RequestContext& c) {
  AuditCheck check;
  std::string user;
  bool allowed = AskAccess(c.request, check, user);
  c.reply.writeBool(allowed);
  c.reply.writeInt32(check.lastCheck);
  TORVIC_LOG(Log(), Logger::DEBUG, "User '%s' is%s allowed access by audit lastCheck %d",
             Shown(user).c_str(), allowed ? "" : " not", check.lastCheck);
}

void doVNIIsUserAllowedAccessByAudit3(RequestContext& c) {
  std::string user = c.request.readString();
  std::string service = c.request.readString();
  std::string stanza = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Checking to see if user '%s' is allowed access to %s by audit with passwd stanza "
             "'%s'",
             Shown(user).c_str(), Shown(service).c_str(), Shown(stanza).c_str());
  AuditCheck check;
  bool allowed = false;
  if (stanza.empty()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "The passwd stanza is empty, which is not allowed.");
    check.lastCheck = AuditCheck::DENIED;
  } else {
    allowed = isUserAllowedAccessByAudit(user, check, stanza);
  }
  c.reply.writeBool(allowed);
  c.reply.writeInt32(check.lastCheck);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "User '%s' is%s allowed access by audit with passwd stanza '%s', lastCheck %d",
             Shown(user).c_str(), allowed ? "" : " not", Shown(stanza).c_str(), check.lastCheck);
}

void doVNIGetAuditLevel(RequestContext& c) {
  std::string user = c.request.readString();
  TORVIC_LOG(Log(), Logger::DEBUG, "Checking audit level for user '%s'", Shown(user).c_str());
  bool ok = false;
  int level = 0;
  getAuditLevel(user, ok, level);
  TORVIC_LOG(Log(), Logger::DEBUG, "Audit level of user '%s' is %s", Shown(user).c_str(),
             brulo::AuditLevelToString(static_cast<unsigned int>(level)));
  c.reply.writeBool(ok);
  c.reply.writeInt32(level);
}

void doVNIReplacePasswdWithNoLoginShellByAudit(RequestContext& c) {
  std::string user = c.request.readString();
  const std::string shown = Shown(user);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Checking if we need to replace with an no-login shell for user '%s' by audit",
             shown.c_str());
  TorvicContext context;
  if (!context.getUser(user, COPS_DEFAULTS)) {
    c.reply.writeBool(false);
    TORVIC_LOG(Log(), Logger::DEBUG, "Unix user '%s' is not available", shown.c_str());
    return;
  }
  bool installed = IsVNInstalled();
  unsigned int rights = 0;
  GetSysRights(user, rights);
  unsigned int level = brulo::GetAuditLevelFromSysRights(rights);
  TORVIC_LOG(Log(), Logger::DEBUG, "Audit level of user '%s' is %s", shown.c_str(),
             brulo::AuditLevelToString(level));
  bool replace = false;
  if (level == brulo::AUDIT_REQUIRED && !brulo::IsAlwaysPermitLogin(rights)) {
    replace = installed ? VNSupportsAuditRequired() : true;
  }
  c.reply.writeBool(true);
  c.reply.writeBool(replace);
  c.reply.writeBool(installed);
  TORVIC_LOG(Log(), Logger::DEBUG,
             "Do%s need to replace with an no-login shell for user '%s' by audit. VN is%s "
             "installed",
             replace ? "" : " not", shown.c_str(), installed ? "" : " not");
}

// ---- audit trail

std::vector<RequestRow> AuditTrailRequestRows() {
  return {
      {1200, doTrailproxySetAuditTrailEvent},
      {1201, doATLogPrivEvent},
      {1202, doATMfaV2Event},
  };
}

bool isTrailEventSender(const PeerIdentity& peer, const std::string& user) {
  if (peer.isRoot()) return true;
  bool own = false;
  if (peer.known) {
    try {
      TorvicContext context;
      context.getUser(user, COPS_DEFAULTS);
      int uid = -1, gid = -1;
      context.getUidGid(&uid, &gid);
      own = static_cast<uid_t>(uid) == peer.uid;
    } catch (const std::exception&) {
      own = false;
    }
  }
  if (!own) {
    TORVIC_LOG(TrailLog(), Logger::WARN,
               "Audit-trail event for user '%s' from uid %ld dropped: not the sender's own "
               "account",
               Shown(user).c_str(), peer.uidOrUnknown());
  }
  return own;
}

namespace {

// The name an event is recorded under (see CheckAuditTrailUserName); false
// for a malformed name. `context` holds the user when it was looked up.
bool TrailUserName(const std::string& user, TorvicContext& context, const std::string& upn,
                   std::string* out) {
  char buffer[kUserBuffer];
  snprintf(buffer, sizeof buffer, "%s", user.c_str());
  int check = CheckAuditTrailUserName(buffer);
  if (check < 0) return false;
  if (check == 1 && context.isTorvicUser()) {
    FormatAuditTrailUserName(buffer, sizeof buffer, user, context.isUserMapped() ? "mapped" : "ad",
                             upn);
  }
  *out = buffer;
  return true;
}

// The joined domain and the host's pre-Windows 2000 name, as events name the
// host ("EXAMPLE.TEST\TESTHOST").
std::string EntityName(ADAgent* agent) {
  std::string domain = agent != nullptr ? agent->getDomain() : std::string();
  return domain + "\\" + zolt::PreW2KHostName();
}

// A UTF-8 parameter holding `text` (its length without the terminating zero).
ATParam* TextParam(const std::string& text, const char* name) {
  std::unique_ptr<ATParam> p(new ATParam(AT_UTF8STRING));
  p->value = malloc(text.size() + 1);
  if (p->value == nullptr) Fail(BE_NO_MEMORY, std::string("Cannot allocate memory for ") + name);
  memcpy(p->value, text.c_str(), text.size() + 1);
  p->length = static_cast<uint32_t>(text.size());
  return p.release();
}

}  // namespace

std::string AuditTrailPrincipal(TorvicContext& context, const char* missing) {
  std::string upn = context.getUserPtr().getString(AD_USER_PRINCIPAL_NAME, "");
  if (upn.empty()) {
    TORVIC_LOG(TrailLog(), Logger::DEBUG, missing, Shown(context.presentedName()).c_str());
    upn = context.getUPN();
  }
  return zolt::lower(upn);
}

void doTrailproxySetAuditTrailEvent(RequestContext& c) {
  try {
    std::string product = c.request.readString();
    std::string category = c.request.readString();
    uint32_t eventId = c.request.readUInt32();
    Blob time;
    c.request.readBlob(&time.data, &time.length);
    std::string extra = c.request.readString();
    std::string user = c.request.readString();
    Blob sid;
    c.request.readBlob(&sid.data, &sid.length);
    std::string session = c.request.readString();
    Blob pid;
    c.request.readBlob(&pid.data, &pid.length);
    struct timeval when = {0, 0};
    bool hasTime = time.data != nullptr && time.length == kEventTimeSize;
    if (hasTime) {
      int64_t sec = 0, usec = 0;
      memcpy(&sec, time.data, sizeof sec);
      memcpy(&usec, time.data + sizeof sec, sizeof usec);
      when.tv_sec = static_cast<time_t>(sec);
      when.tv_usec = static_cast<suseconds_t>(usec);
    }
    uint64_t claimedPid = 0;
    if (pid.data != nullptr && pid.length == kPidSize) memcpy(&claimedPid, pid.data, kPidSize);
    TORVIC_LOG(TrailLog(), Logger::DEBUG,
               "AuditTrailEvent from proxy: %s %s %u %u.%u %s %s <userSid> VN_SESSION_ID: [%s] "
               "%llu",
               Shown(product).c_str(), Shown(category).c_str(), eventId,
               static_cast<unsigned>(when.tv_sec), static_cast<unsigned>(when.tv_usec),
               Shown(extra).c_str(), Shown(user).c_str(), Shown(session).c_str(),
               static_cast<unsigned long long>(claimedPid));
    ATParamList params;
    for (;;) {
      uint32_t type = c.request.readUInt32();
      if (type == AT_END) break;
      std::unique_ptr<ATParam> p(new ATParam(static_cast<ATParamType>(type)));
      p->length = c.request.readUInt32();
      Blob value;
      c.request.readBlob(&value.data, &value.length);
      if (value.data != nullptr && value.length == p->length) {
        p->value = value.data;
        value.data = nullptr;
      }
      TORVIC_LOG(TrailLog(), Logger::DEBUG, "%s", ATParamLogText(*p).c_str());
      params.add(p.release());
    }
    const std::vector<ATParam*>& list = params.params();
    if (category == kMonitoringCategory && list.size() > 3 && list[3]->type == AT_UTF8STRING &&
        list[3]->value != nullptr) {
      std::string login = ATParamValueText(*list[3]);
      TORVIC_LOG(TrailLog(), Logger::DEBUG, "Use login user from VN monitoring event [%s] to "
                 "replace [%s]", Shown(login).c_str(), Shown(user).c_str());
      user = login;
    }
    if (user.empty()) {
      TORVIC_LOG(TrailLog(), Logger::DEBUG, "Invalid value for userName.");
      return;
    }
    if (!isTrailEventSender(c.peer, user)) return;
    TorvicContext context;
    std::string upn;
    char probe[kUserBuffer];
    snprintf(probe, sizeof probe, "%s", user.c_str());
    if (CheckAuditTrailUserName(probe) == 1 && context.getUser(user, COPS_DEFAULTS)) {
      upn = AuditTrailPrincipal(context, "doTrailproxySetAuditTrailEvent: No UPN attribute for user "
                                    "%s. Will use the TORVIC_USER_PRINCIPAL_NAME.");
    }
    std::string name;
    if (!TrailUserName(user, context, upn, &name)) {
      TORVIC_LOG(TrailLog(), Logger::DEBUG, "Bad format of userName.");
      return;
    }
    SetAuditTrailEventInternal(product, category, eventId, hasTime ? &when : nullptr,
                               extra.c_str(),
                               name, sid.data != nullptr && sid.length == kAuditTrailSidSize
                                         ? sid.data : nullptr,
                               session, static_cast<uint64_t>(c.peer.pid), c.peer.uidOrUnknown(),
                               list);
  } catch (const std::exception& e) {
    TORVIC_LOG(TrailLog(), Logger::DEBUG, "Exception caught: %s", e.what());
  }
}

void doATMfaV2Event(RequestContext& c) {
  try {
    bool succeeded = c.request.readBool();
    std::string session = c.request.readString();
    Blob pid;
    c.request.readBlob(&pid.data, &pid.length);
    c.request.readInt32();
    int32_t factorCount = c.request.readInt32();
    std::string factors = c.request.readString();
    std::string service = c.request.readString();
    std::string tty = c.request.readString();
    std::string user = c.request.readString();
    std::string entityType = c.request.readString();
    std::string typeId = c.request.readString();
    std::string sourceHost = c.request.readString();
    std::string role = c.request.readString();
    std::string command = c.request.readString();
    std::string reason = succeeded ? std::string() : c.request.readString();
    if (user.empty()) {
      TORVIC_LOG(TrailLog(), Logger::DEBUG,
                 "Invalid value for user specified.  No audit trail event is sent");
      return;
    }
    TorvicContext context;
    if (!context.getUser(user, COPS_DEFAULTS)) {
      Fail(BE_INVALID_USER, "No such user '" + Shown(user) + "'");
    }
    if (!isTrailEventSender(c.peer, user)) return;
    std::string upn = AuditTrailPrincipal(context, "doATMfaV2Event:  No UPN attribute found for user "
                                              "%s. Will use the TORVIC_USER_PRINCIPAL_NAME.");
    std::string name;
    if (!TrailUserName(user, context, upn, &name)) {
      TORVIC_LOG(TrailLog(), Logger::DEBUG, "Bad format of username: %s", Shown(user).c_str());
      return;
    }
    if (!Props().getBool(PN::AUDITTRAIL_PJ_COMMAND_WITH_ARGS, false)) {
      command = command.substr(0, command.find(' '));
    }
    std::string entity = EntityName(c.agent);
    ATParamList params;
    params.add(TextParam(service, "service"));
    params.add(TextParam(tty, "tty"));
    params.add(TextParam("None", "authmethod"));
    params.add(TextParam(std::to_string(static_cast<uint32_t>(factorCount)), "factorcount"));
    params.add(TextParam(factors, "factors"));
    params.add(TextParam(succeeded ? "SUCCEED" : "FAILURE", "mfaresult"));
    params.add(TextParam(sourceHost.empty() ? entity : sourceHost, "source_host"));
    params.add(TextParam(upn, "username"));
    params.add(TextParam(entity, "entity_name"));
    params.add(TextParam("Unix", "device_type"));
    params.add(TextParam(typeId, "type_id"));
    params.add(TextParam(entityType, "entity_type"));
    params.add(TextParam(role.empty() ? "N/A" : role, "role_name"));
    params.add(TextParam(command, "command"));
    if (!succeeded) params.add(TextParam(reason, "reason"));
    SetAuditTrailEventInternal(AUDIT_TRAIL_PRODUCT, kMfaCategory,
                               succeeded ? kMfaSucceeded : kMfaFailed, nullptr, nullptr, name,
                               nullptr, session, static_cast<uint64_t>(c.peer.pid),
                               c.peer.uidOrUnknown(), params.params());
  } catch (const std::exception&) {
    TORVIC_LOG(TrailLog(), Logger::DEBUG, "Error in processing MFA v2 audit trail event");
  }
}

}  // namespace torvic
