// Session start: whether the daemon audits a wrapper's session, its GUID,
// its registrations and its StartTermSession record.
//
// What the wrapper claims about itself is checked against the kernel's view
// of the peer (SO_PEERCRED and /proc): its own pid, its parent, its process
// session and its controlling terminal. The in-container flag and the
// actual user name are honoured only for a root peer. The session's owner
// (the peer uid) is recorded for resumes.
#include <ctype.h>
#include <errno.h>
#include <pwd.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/audit_request.h"
#include "daemons/auditsvcd/server/peer_process.h"
#include "daemons/auditsvcd/server/server_handlers.h"
#include "daemons/auditsvcd/server/zolt_ipc_server.h"
#include "ravlo/audit_level.h"
#include "ravlo/auditsvcd_query.h"
#include "ravlo/mirx2_shim.h"
#include "ravlo/shell_list.h"
#include "zolt/distinguished_name.h"
#include "zolt/path.h"
#include "zolt/properties.h"

namespace {

constexpr size_t kMaxAccountBuffer = 1 << 20;

const char* TF(bool b) { return b ? "True" : "False"; }

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// The account of `id`: 1 found (name, comment), 0 no such account, -1 the
// lookup failed (errno text in `error`).
int lookupAccount(uid_t id, std::string& name, std::string& comment, std::string& error) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  size_t size = hint > 0 ? static_cast<size_t>(hint) : 1024;
  // The name-service module in this process answers from the local files
  // (pellum_nss_guard), so this never waits on the daemon's own socket.
  for (;;) {
    std::vector<char> buffer(size);
    struct passwd pw;
    struct passwd* found = nullptr;
    int rc = getpwuid_r(id, &pw, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && size < kMaxAccountBuffer) {
      size *= 2;
      continue;
    }
    if (rc != 0) {
      error = strerror(rc);
      return -1;
    }
    if (found == nullptr) {
      error = strerror(errno != 0 ? errno : ENOENT);
      return 0;
    }
    name = pw.pw_name ? pw.pw_name : "";
    comment = pw.pw_gecos ? pw.pw_gecos : "";
    return 1;
  }
}

// 1 for a directory user (the shim filled the two names), else 0.
int getUserType(AuditRequest& c, const std::string& name, std::string& adName, std::string& sid) {
  try {
    {
      zolt::Lock lock(c.server->auditLevelMutex);
      if (ravlo::VNCIsNonBlockingUser(c.server->auditLevelContext, name)) return 0;
    }
    if (ravlo::IsQHNInstalled() && ravlo::Mirx2Shim::getUserAndSid(name, adName, sid)) return 1;
  } catch (...) {
  }
  return 0;
}


bool isTtyIgnored(zolt::Properties& settings, const std::string& tty) {
  auto list = settings.getValueList("auditsvcd.ignore.nonlogin.ttys", "");
  return list && std::find(list->begin(), list->end(), tty) != list->end();
}

}  // namespace

std::string getUserSource(AuditRequest& c, const std::string& name, bool local) {
  std::string source;
  if (local) {
    source = ravlo::LoadQHNKsetSetting("host");
  } else if (ravlo::IsQHNInstalled()) {
    zolt::Lock lock(c.server->quilSessionMutex);
    try {
      if (c.server->quilSession == nullptr) c.server->initQUIL();
      if (c.server->quilSession == nullptr) {
        ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "QUIL session not open for user %s.", name.c_str());
      } else {
        zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
        qhnObject* o = nullptr;
        if (q->qhnLookupObjectByName(c.server->quilSession, "Person", name.c_str(), &o) == 0) {
          char* dn = nullptr;
          int rc = q->qhnGetAttributeStr(c.server->quilSession, o, "_dn", &dn);
          q->qhnFreeObject(o);
          if (rc != 0) ZOLT_THROW(SystemException, 1, "Could not get attributes for user %s", name.c_str());
          std::string text = dn != nullptr ? dn : "";
          if (dn != nullptr) q->qhnFreeString(dn);
          source = zolt::DN::domainFromDN(text);
        } else {
          ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "QUIL failed to lookup domain of user %s.", name.c_str());
          q->qhnSessionClose(c.server->quilSession);
          c.server->quilSession = nullptr;
        }
      }
    } catch (const std::exception& e) {
      ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "Get user domain from idlinkd failed. Throw an exception: %s", e.what());
    }
  }
  return source.empty() ? "<unknown>" : source;
}

void HandleSessionStart(AuditRequest& c, int v) {
  if (c.encoder == nullptr) ZOLT_THROW(SystemException, 0, "Session records cannot be encoded");
  ConnectionState& connection = c.connection;
  AuditedSession& audited = connection.session;
  // A second start on a connection ends the session of the first.
  connection.end(c.server, nullptr);
  zolt::Properties& props = c.settings;
  std::string video = props.getProperty("agent.video.capture", "default");
  uint8_t videoCapture = 2;
  if (video == "disabled") {
    videoCapture = 0;
  } else if (video == "enabled") {
    videoCapture = 1;
  } else if (video != "default") {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "WARN: invalid %s setting: %s", "agent.video.capture", video.c_str());
  }
  connection.counted = true;
  IncrementActionCount(&ActionCount::sesswrapConnect);
  long peerPid = -1, peerUid = -1;
  c.peer.credentials(peerPid, peerUid);
  bool rootPeer = peerUid == 0;

  // Items 1 to 6: the pids, the process session, the user.
  int claimedWrapper = 0, claimedParent = 0, claimedShell = 0;
  if (v >= 5) {
    claimedWrapper = c.request.readInt32();
    claimedParent = c.request.readInt32();
    claimedShell = c.request.readInt32();
  }
  int sessionId = c.request.readInt32();
  bool inContainer = v == 17 ? c.request.readBool() : false;
  std::string user = c.request.readString();
  if (inContainer && !rootPeer) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "In-container flag of peer pid %ld uid %ld ignored: not root", peerPid,
             peerUid);
    inContainer = false;
  }
  std::string comment;
  std::string displayName;
  if (!inContainer) {
    user = "<unknown>";
    int id = c.peer.uid();
    std::string name, error;
    int found = lookupAccount(static_cast<uid_t>(id), name, comment, error);
    if (found < 0) {
      ZOLT_LOG(c.logger, zolt::Logger::WARN, "WARNING: Fail to find username for UID %d: %s.\n", id, error.c_str());
    } else if (found == 0) {
      ZOLT_LOG(c.logger, zolt::Logger::WARN,
               "The username of the UID %d cannot be found: %s.\nIf you have done an 'hostenlist' since auditsvcd "
               "started, please restart auditsvcd.",
               id, error.c_str());
      user = "<UID " + std::to_string(id) + ">";
    } else {
      user = name;
      displayName = comment.empty() ? " " : comment;
      ZOLT_LOG(c.logger, zolt::Logger::TRACE, "Found UID %d matching user name <%s> for session", id, user.c_str());
    }
    displayName = displayName.substr(0, displayName.find(','));
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "setting user gecos to: %s", displayName.c_str());
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "setting user name to: %s", user.c_str());
  }
  audited.swrapPid = claimedWrapper;
  connection.parentPid = claimedParent;
  connection.shellPid = claimedShell;

  // Items 7 to 13.
  std::string ttyName = c.request.readString();
  std::string slaveTty = v >= 4 ? c.request.readString() : "";
  std::string remote = c.request.readString();
  std::string host = c.request.readString();
  std::string termType = v >= 2 ? c.request.readString() : "";
  bool auditCommand = v >= 9 ? c.request.readBool() : false;
  bool interactive = v >= 12 ? c.request.readBool() : false;
  bool isNssCmdShell = v >= 12 && !auditCommand && !interactive;

  // Items 14 to 18.
  if (v >= 10 && v <= 15) c.request.readString();
  std::string actualUser = v >= 11 ? c.request.readString() : "";
  if (!actualUser.empty() && !rootPeer) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Actual user name of peer pid %ld uid %ld ignored: not root", peerPid,
             peerUid);
    actualUser.clear();
  }
  if (!actualUser.empty()) ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "use actual username <%s>", actualUser.c_str());
  zolt::Guid clientGuid;
  std::string clientGuidText = v >= 13 ? c.request.readString() : "";
  if (!clientGuidText.empty()) clientGuid.fromString(zolt::Guid::swapBytesMSGuid(clientGuidText));
  struct timeval startTime;
  if (v >= 14) {
    startTime = TimeFromBlob(c.request.readBlob());
  } else {
    gettimeofday(&startTime, nullptr);
  }
  int32_t argc = c.request.readInt32();
  std::string firstArg = c.request.readString();

  std::string refusal = CheckPeerClaims(peerPid, claimedWrapper, claimedParent, sessionId, ttyName);
  if (!refusal.empty()) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "Session start of peer pid %ld uid %ld on %s refused: %s", peerPid,
             peerUid, ttyName.c_str(), refusal.c_str());
    c.reply.writeBool(false);
    if (v >= 7) c.reply.writeInt32(0);
    return;
  }

  int ancestor = -1;
  bool isParentAudit =
      (auditCommand || isNssCmdShell) && IsParentAudited(c.auditor, c.logger, connection.parentPid, ancestor);
  bool started = false;
  int status = 0;
  std::string existingId;
  bool addedSwrap = false, addedTTY = false, addedPSID = false;
  std::string guidText;
  try {
    bool auditThisTTY = !c.auditor->isTTYAuditing(ttyName);
    bool auditThisPSID = sessionId != -1 && !c.auditor->isPSIDAuditing(sessionId);
    bool ttyIgnored = false;
    if (!firstArg.empty() && firstArg[0] != '-' && (firstArg[0] == '/' || firstArg == "sh") && termType != "xterm" &&
        zolt::Path(firstArg).getFileName() != props.getProperty("swrap.shell.name", "sesswrap")) {
      ttyIgnored = isTtyIgnored(props, ttyName);
    }
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "OS %s running init-script", ttyIgnored ? "is" : "is not");
    started = (auditThisPSID || (sessionId == -1 && auditThisTTY) || auditCommand) && !ttyIgnored && !isParentAudit;
    audited.guid = zolt::Guid::generate();
    guidText = audited.guid.toSwappedMSString();
    if (started) {
      addedSwrap = c.auditor->addSwrapPID(audited.swrapPid, guidText);
      addedTTY = c.auditor->addTTY(ttyName, guidText);
      addedPSID = c.auditor->addPSID(sessionId, guidText);
      c.auditor->addCmdAuditSesswrap(audited.swrapPid, guidText);
    } else if (!auditThisPSID) {
      status = 4;
      existingId = c.auditor->getSessionIDFromPSID(sessionId);
    } else if (sessionId != -1 && !auditThisTTY) {
      status = 4;
      existingId = c.auditor->getSessionIDFromTTY(ttyName);
    } else if (isParentAudit) {
      status = 4;
      existingId = c.auditor->getSessionIDFromSwrapPID(ancestor);
    }
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG,
             "evaluating start session for tty: %s(slave:[%s]) PID: %d swrapPPID: %d shellPid: %d PSID(session ID for "
             "sesswrap): %d, auditThisPSID: %s, auditThisTTY: %s, isAuditCommand: %s, isNssCmdShell: %s, "
             "isParentAudit: %s, session audited: %s",
             ttyName.c_str(), slaveTty.c_str(), audited.swrapPid, connection.parentPid, connection.shellPid, sessionId,
             TF(auditThisPSID), TF(auditThisTTY), TF(auditCommand), TF(isNssCmdShell), TF(isParentAudit), TF(started));
    uint64_t limit = c.server->getMaxDbSize();
    if (c.auditor->overDiskQuota()) {
      started = false;
      status = 1;
      ZOLT_LOG(c.logger, zolt::Logger::WARN,
               "Varmont cannot start a session, as it run out of disk space for spooling audit data. The spooling "
               "is done in %s. Please free some space from the partition.",
               c.server->getDataDir().c_str());
    }
    if (limit != 0 && c.auditor->getDbSizeOnDisk() > limit) {
      started = false;
      status = 2;
      ZOLT_LOG(c.logger, zolt::Logger::WARN,
               "Varmont cannot start a session, as its spooling database is growing too big. The size reached upper "
               "limit %lld bytes. Please make sure the environment allows Varmont to send audit data in order to keep "
               "the database small; or increase the maximum size limit.",
               static_cast<long long>(limit));
    }
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN,
             "Varmont cannot start a session, as there was a problem evaluating whether to start the session: %s",
             e.what());
    started = false;
  }
  if (started) status = 0;
  c.reply.writeBool(started);
  if (v >= 7) c.reply.writeInt32(status);
  if (!started) {
    if (addedPSID) c.auditor->removePSID(sessionId);
    if (addedTTY) c.auditor->removeTTY(ttyName);
    if (addedSwrap) {
      c.auditor->removeSwrapPID(audited.swrapPid);
      c.auditor->removeCmdAuditSesswrap(audited.swrapPid);
    }
    if (status == 4 && v >= 15) c.reply.writeString(existingId);
    return;
  }

  audited.tty = ttyName;
  audited.psid = sessionId;
  connection.active = true;
  connection.rememberWrapper(c.peer);
  c.reply.writeBlob(audited.guid.value(), 16);
  ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "beginSwrap session called for user: %s with tty: %s guid: %s (argc=%d)",
           user.c_str(), ttyName.c_str(), guidText.c_str(), argc);
  ravlo::SessionStartRecord record;
  record.session = audited.guid;
  record.start = startTime;
  record.user = user;
  record.fullName = !actualUser.empty() && comment.empty() ? user : displayName;
  int type = getUserType(c, user, record.directoryName, record.sid);
  if (!actualUser.empty() && actualUser != user) {
    record.directoryName.clear();
    record.sid.clear();
    type = getUserType(c, actualUser, record.directoryName, record.sid);
  }
  if (type == 1) {
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "setting user adname to: %s", record.directoryName.c_str());
    ZOLT_LOG(c.logger, zolt::Logger::DEBUG, "setting user sid: %s", record.sid.c_str());
  }
  record.terminal = ttyName;
  record.remoteAddress = remote;
  record.host = host;
  // The record's count is that of the arguments it holds: the first one is
  // always sent, whatever count the wrapper gave.
  record.args.push_back(firstArg);
  for (int32_t i = 1; i < argc; ++i) record.args.push_back(c.request.readString());
  ReadSequenceNumber(c.request);
  if (!slaveTty.empty() && !c.auditor->addUtmpEntity(audited.guid.toString(), ttyName, slaveTty)) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN,
             "Not auditing %s's session on %s, as we failed while trying to add utmp/utmpx/utmps entity. Slave pty "
             "name is %s",
             user.c_str(), ttyName.c_str(), slaveTty.c_str());
  }
  if (!actualUser.empty()) record.actualUser = actualUser + "@" + lower(getUserSource(c, actualUser, type == 0));
  record.videoCapture = videoCapture;
  record.wrapperGuid = clientGuid;
  std::string bytes = c.encoder->encode(record);
  if (v >= 6) c.reply.writeBlob(bytes.data(), static_cast<uint32_t>(bytes.size()));
  c.auditor->postSessionData(audited.guid, bytes);
  try {
    if (peerUid >= 0) c.server->owners.set(audited.guid, static_cast<uid_t>(peerUid));
  } catch (const std::exception& e) {
    ZOLT_LOG(c.logger, zolt::Logger::WARN, "The owner of session %s is not recorded: %s", guidText.c_str(), e.what());
  }
}
