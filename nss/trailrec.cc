// The audit-trail client library: one session per process to the audit
// daemon's socket, the ping 1211 (AuditTrailPing, no items) and the event
// 1212 (AuditTrailSessionData2).
//
// Event items, in order: string product, string category, uint32 event id,
// 8-byte blobs of the seconds and of the microseconds (each sign-extended to
// int64), string detail, string user, 28-byte blob of the user's SID (the
// null blob without one), string session id, 8-byte blob of the pid; per
// parameter uint32 type, uint32 length and a blob of that length; uint32 0.
//
// A lock serialises the commands: the session is shared by every thread, and
// a failed exchange releases it.
#include "nss/trailrec.h"

#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "lib/client_common/audit_client.h"
#include "lib/client_common/client_properties.h"
#include "lib/client_common/secure_open.h"
#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/rpc_paths.h"
#include "mirx/session/session_client.h"
#include "nss/nss_paths.h"

#define ATAPI_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const MsgType kPing = 1211;
const MsgType kSessionData2 = 1212;
const uint32_t kHeaderReserve = 48;
const int kCommandTimeout = 10;
const uint32_t kSidLength = 28;

pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
SessionClientData* gSession = nullptr;  // guarded by gLock

class Locked {
 public:
  Locked() { pthread_mutex_lock(&gLock); }
  ~Locked() { pthread_mutex_unlock(&gLock); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
};

int32_t SessionStatus(MsgStatus code) {
  return code >= SESS_BAD_PATH && code <= SESS_FILE_ERROR ? static_cast<int32_t>(code) - 399
                                                          : ATAPI_STATUS_FAILED;
}

int32_t SettingsStatus(int code) {
  switch (code) {
    case PROPS_ENOMEM: return ATAPI_STATUS_NO_MEMORY;
    case PROPS_EACCES: return ATAPI_STATUS_SETTINGS_DENIED;
    case PROPS_ENOENT: return ATAPI_STATUS_SETTINGS_MISSING;
    case PROPS_EIO: return ATAPI_STATUS_SETTINGS_IO;
    default: return ATAPI_STATUS_FAILED;
  }
}

int32_t SecureOpenStatus(SecurityStatus s) {
  switch (s) {
    case SEC_NO_SUCH_FILE: return ATAPI_STATUS_FILE_MISSING;
    case SEC_NOT_ROOT_OWNED: return ATAPI_STATUS_FILE_OWNER;
    case SEC_WORLD_WRITABLE: return ATAPI_STATUS_FILE_WRITABLE;
    case SEC_PERMISSION_DENIED: return ATAPI_STATUS_FILE_DENIED;
    case SEC_SYMLINK: return ATAPI_STATUS_FILE_SYMLINK;
    case SEC_LINK_COUNT: return ATAPI_STATUS_FILE_LINKS;
    case SEC_INVALID: return ATAPI_STATUS_FILE_INVALID;
    case SEC_NOT_REGULAR: return ATAPI_STATUS_FILE_NOT_REGULAR;
    case SEC_TRY_AGAIN: return ATAPI_STATUS_FILE_TRY_AGAIN;
    default: return ATAPI_STATUS_FAILED;
  }
}

// One request on the session; the status for the record: 0 when a reply came
// in time, 19 without a session, the mapped session code when the exchange
// failed (the session is then released).
int32_t Exchange(MsgData* request, int timeout) {
  if (!gSession) return ATAPI_STATUS_NOT_CONNECTED;
  MsgStatus st = 0;
  MsgData* reply = SessionSendWithTimeout(gSession, request, timeout ? timeout : kCommandTimeout,
                                          &st);
  MsgFree(reply);
  if (st == 0) return ATAPI_STATUS_OK;
  SessionClientClose(gSession);
  gSession = nullptr;
  return SessionStatus(st);
}

int32_t Ping(int32_t* status, int timeout) {
  if (!gSession) {
    *status = ATAPI_STATUS_NOT_CONNECTED;
    return 1;
  }
  *status = ATAPI_STATUS_OK;
  MsgStatus st = 0;
  MsgData* m = MsgNew(kPing, 0, gSession->table, kHeaderReserve, &st);
  if (!m || MsgComplete(m) != 0) {
    MsgFree(m);
    return 1;
  }
  *status = Exchange(m, timeout);
  MsgFree(m);
  return *status == ATAPI_STATUS_OK ? 0 : 1;
}

int32_t IsConnected(AtapiIsConnectedArgs* a) { return Ping(&a->status, kCommandTimeout); }

int32_t Connect(AtapiConnectArgs* a) {
  CProperties* props = nullptr;
  int rc = newPropsFromFile(&props, kPellumConfFile, 0, 0);
  if (!props) {
    a->status = SettingsStatus(rc);
    return 1;
  }
  int st = 0;
  const char* name = props->getPropertyWithDefault(props, kTrailSocketKey, kAuditSocketName, &st);
  if (!name) {
    a->status = SettingsStatus(st);
    destroyProps(props);
    return 1;
  }
  std::string path = std::string(kPellumDataDir) + "/" + (*name ? name : kAuditSocketName);
  st = 0;
  int32_t timeout = props->getInt(props, kTrailTimeoutKey, kTrailTimeoutDefault, &st);
  if (st != 0) {
    a->status = SettingsStatus(st);
    destroyProps(props);
    return 1;
  }
  a->status = ATAPI_STATUS_OK;
  if (Ping(&a->status, timeout) == 0) {
    destroyProps(props);
    return 0;
  }
  uint32_t connectTimeout = props->getUInt(props, AUDIT_CONNECT_TIMEOUT_KEY, AUDIT_CONNECT_TIMEOUT_DEFAULT, nullptr);
  int sign = SignStringToSignSetting(
      props->getPropertyWithDefault(props, AUDIT_SIGNING_KEY, AUDIT_SIGNING_DEFAULT, nullptr));
  destroyProps(props);
  // A probe that could not even be built leaves the old session: replace it.
  SessionClientClose(gSession);
  MsgStatus code = 0;
  gSession = SessionConnectWithTimeout(path.c_str(), QVMPrivGetMsgTable(),
                                       static_cast<int>(connectTimeout), timeout, 5, sign, &code);
  a->status = gSession ? ATAPI_STATUS_OK : SessionStatus(code ? code : SESS_SOCKET_ERROR);
  return gSession ? 0 : 1;
}

int32_t Disconnect() {
  SessionClientClose(gSession);
  gSession = nullptr;
  return 0;
}

MsgStatus WriteInt64Blob(MsgData* m, int32_t v) {
  int64_t wide = v;
  return MsgWriteBlob(m, &wide, sizeof wide);
}

// One parameter: 0 written (or skipped), else the record's status.
int32_t WriteParam(MsgData* m, const AtapiParam& p, MsgStatus* st) {
  uint32_t length = 0;
  const void* bytes = p.value;
  switch (p.type) {
    case ATAPI_UINT16: case ATAPI_UINT32: case ATAPI_INT16: case ATAPI_INT32: case ATAPI_BYTE:
      length = 4;
      break;
    case ATAPI_UINT64: case ATAPI_INT64: case ATAPI_FLOAT:
      length = 8;
      break;
    case ATAPI_UTF8STRING:
      length = p.value ? static_cast<uint32_t>(strlen(static_cast<const char*>(p.value)) + 1) : 0;
      break;
    case ATAPI_EPOCHTIME:
      length = p.value ? static_cast<uint32_t>(sizeof(AtapiTime)) : 0;
      break;
    case ATAPI_UTF8STRINGARRAY:
      return ATAPI_STATUS_OK;
    default:
      return ATAPI_STATUS_BAD_TYPE;
  }
  // A fixed-size value needs something to point to.
  if (!bytes && p.type != ATAPI_UTF8STRING && p.type != ATAPI_EPOCHTIME) return ATAPI_STATUS_FAILED;
  *st |= MsgWriteUInt32(m, p.type);
  *st |= MsgWriteUInt32(m, length);
  *st |= MsgWriteBlob(m, bytes, length);
  return ATAPI_STATUS_OK;
}

int32_t Send(AtapiSendArgs* a) {
  a->status = ATAPI_STATUS_OK;
  if (!gSession) {
    a->status = ATAPI_STATUS_NOT_CONNECTED;
    return 1;
  }
  if (!a->eventTime) {
    a->status = ATAPI_STATUS_FAILED;
    return 1;
  }
  MsgStatus st = 0;
  MsgData* m = MsgNew(kSessionData2, 0, gSession->table, kHeaderReserve, &st);
  if (!m) return 1;
  st |= MsgWriteString(m, a->product);
  st |= MsgWriteString(m, a->category);
  st |= MsgWriteUInt32(m, a->eventId);
  st |= WriteInt64Blob(m, a->eventTime->seconds);
  st |= WriteInt64Blob(m, a->eventTime->microseconds);
  st |= MsgWriteString(m, a->detail);
  st |= MsgWriteString(m, a->user);
  st |= MsgWriteBlob(m, a->userSid, a->userSid ? kSidLength : 0);
  st |= MsgWriteString(m, a->sessionId);
  st |= MsgWriteBlob(m, &a->pid, sizeof a->pid);
  int32_t result = 0;
  for (uint32_t i = 0; i < a->paramCount && result == 0; ++i) {
    if (!a->params) {
      a->status = ATAPI_STATUS_NO_PARAMS;
      result = 1;
    } else if (int32_t bad = WriteParam(m, a->params[i], &st)) {
      a->status = bad;
      result = 1;
    }
  }
  if (result == 0) {
    st |= MsgWriteUInt32(m, 0);
    if (st == 0) st = MsgComplete(m);
    if (st != 0) {
      result = 1;
    } else {
      a->status = Exchange(m, kCommandTimeout);
      result = a->status == ATAPI_STATUS_OK ? 0 : 1;
    }
  }
  MsgFree(m);
  return result;
}

bool HasTag(const void* record, const char* tag) {
  const char* t = *static_cast<const char* const*>(record);
  return t && strcmp(t, tag) == 0;
}

}  // namespace

ATAPI_EXPORT int AtapiGetVerMajor(void) { return 1; }
ATAPI_EXPORT int AtapiGetVerMinor(void) { return 2; }
ATAPI_EXPORT int AtapiGetVerPatch(void) { return 0; }
ATAPI_EXPORT int AtapiGetMinSupportVerMajor(void) { return 1; }
ATAPI_EXPORT int AtapiGetMinSupportVerMinor(void) { return 0; }
ATAPI_EXPORT int AtapiGetMinSupportVerPatch(void) { return 0; }

ATAPI_EXPORT char* AtapiGetInstallationName(char** name, int32_t* status) {
  if (!name) {
    if (status) *status = ATAPI_STATUS_FAILED;
    return nullptr;
  }
  *name = nullptr;
  if (status) *status = ATAPI_STATUS_FAILED;
  SecurityStatus sec = SEC_OK;
  FILE* f = SecureFOpenForReading(kTrailInstallationFile, &sec);
  if (!f) {
    if (status) *status = SecureOpenStatus(sec);
    return nullptr;
  }
  char line[1024] = {};
  errno = 0;
  if (!fgets(line, sizeof line, f)) {
    if (status && errno != 0 && ferror(f)) *status = ATAPI_STATUS_SETTINGS_IO;
    fclose(f);
    return nullptr;
  }
  fclose(f);
  *name = strdup(line);
  if (status) *status = *name ? ATAPI_STATUS_OK : ATAPI_STATUS_NO_MEMORY;
  return *name;
}

ATAPI_EXPORT int32_t AtapiCommand(const char* command, void* record) {
  if (!command) return ATAPI_RESULT_NO_COMMAND;
  if (!record) return ATAPI_RESULT_NO_RECORD;
  struct Command {
    const char* name;
    const char* tag;
  };
  static const Command kCommands[] = {{"Send", ATAPI_SEND_TAG},
                                      {"IsConnected", ATAPI_IS_CONNECTED_TAG},
                                      {"Connect", ATAPI_CONNECT_TAG},
                                      {"Disconnect", ATAPI_DISCONNECT_TAG}};
  for (size_t i = 0; i < sizeof kCommands / sizeof kCommands[0]; ++i) {
    if (strcmp(command, kCommands[i].name) != 0) continue;
    if (!HasTag(record, kCommands[i].tag)) return ATAPI_RESULT_WRONG_TAG;
    // The transport sends with MSG_NOSIGNAL, so no SIGPIPE disposition is
    // changed around a command.
    Locked lock;
    switch (i) {
      case 0: return Send(static_cast<AtapiSendArgs*>(record));
      case 1: return IsConnected(static_cast<AtapiIsConnectedArgs*>(record));
      case 2: return Connect(static_cast<AtapiConnectArgs*>(record));
      default: return Disconnect();
    }
  }
  return ATAPI_RESULT_UNKNOWN;
}
