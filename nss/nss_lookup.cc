#include "nss/nss_lookup.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/client_common/audit_client.h"
#include "lib/client_common/audit_query.h"
#include "lib/client_common/program_name.h"
#include "mirx/io_wait.h"
#include "mirx/rpc_paths.h"
#include "nss/nss_paths.h"
#include "ravlo/vn_auditlevel.h"

namespace {

const char kLogFile[] = "nsslam_common";

CProperties* gSettings = nullptr;
char gProcessName[1024];
// A reference to the client API library held from load to unload, so that
// the audit-level question's own load and unload of it per lookup do not
// map and relocate it every time.
void* gQuil = nullptr;

pthread_once_t gSocketOnce = PTHREAD_ONCE_INIT;
bool gSocketKnown = false;
int gSocketErrno = 0;
char gSocketPath[NSS_SOCKET_PATH_SIZE];

// When the daemon last timed out or gave no session (CLOCK_MONOTONIC, ms; 0
// not lately), shared by the process's threads.
long long gDaemonFailedAtMs = 0;

#define NSS_LOG(CTX, LEVEL, ...) \
  LogBufferWrite2((CTX)->logBuffer, (LEVEL), kLogFile, __LINE__, __func__, __VA_ARGS__)

const char* OrEmpty(const char* s) { return s ? s : ""; }
const char* OrNil(const char* s) { return s ? s : "<nil>"; }

const char* StatusName(int status) {
  switch (status) {
    case NSS_RESULT_SUCCESS: return "NSS_SUCCESS";
    case NSS_RESULT_NOTFOUND: return "NSS_NOTFOUND";
    case NSS_RESULT_UNAVAIL: return "NSS_UNAVAIL";
    case NSS_RESULT_TRYAGAIN: return "NSS_TRYAGAIN";
    default: return "";
  }
}

void FillSocketPath() {
  errno = 0;
  gSocketKnown = GetAuditsvcdSocket(gSocketPath, sizeof gSocketPath) == 1;
  gSocketErrno = gSocketKnown ? 0 : (errno ? errno : ENOENT);
}

void RememberDaemonFailure() {
  long long now = IOWaitNowMs();
  __atomic_store_n(&gDaemonFailedAtMs, now > 0 ? now : 1, __ATOMIC_RELAXED);
}

bool DaemonFailedLately() {
  long long at = __atomic_load_n(&gDaemonFailedAtMs, __ATOMIC_RELAXED);
  return at != 0 && IOWaitNowMs() - at < kNssDaemonFailureMemory * 1000LL;
}

bool FileNotEmpty(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && st.st_size > 0;
}

void LogProfile(ClientContext* ctx, const UserProfile* p) {
  NSS_LOG(ctx, LOGBUF_TRACE,
          "vn nss: pw_name: %s pw_passwd: (hidden), pw_uid: %u, pw_gid: %u, pw_gecos: %s, "
          "pw_dir: %s, pw_shell: %s",
          OrNil(p->name), p->uid, p->gid, OrNil(p->gecos), OrNil(p->dir), OrNil(p->shell));
}

void ReleaseDaemonProfile(UserProfile* p) {
  if (!p->reply) return;
  FreeString(p->name, 0);
  FreeString(p->passwd, 1);
  FreeString(p->gecos, 0);
  FreeString(p->dir, 0);
  FreeString(p->shell, 0);
  p->name = p->passwd = p->gecos = p->dir = p->shell = nullptr;
  MsgFree(p->reply);
  p->reply = nullptr;
}

// The seven fields of a "found" reply. A reply that ends before the last of
// them is refused as a whole: fields left empty would hand out uid 0.
bool ReadProfile(MsgData* reply, UserProfile* p) {
  MsgStatus st = MsgReadString(reply, &p->name);
  if (st == 0) st = MsgReadString(reply, &p->passwd);
  if (st == 0) st = MsgReadUInt32(reply, &p->uid);
  if (st == 0) st = MsgReadUInt32(reply, &p->gid);
  if (st == 0) st = MsgReadString(reply, &p->gecos);
  if (st == 0) st = MsgReadString(reply, &p->dir);
  if (st == 0) st = MsgReadString(reply, &p->shell);
  return st == 0;
}

// Algorithm 5: the profile from the audit daemon. 0 found, 1 not, 2 no path.
int ProfileFromDaemon(int type, NssQuery* q, UserProfile* p) {
  ClientContext* ctx = q->context;
  const char* path = NssSocketPath();
  if (!path) {
    NSS_LOG(ctx, LOGBUF_TRACE, "vn nss: no auditsvcd socket");
    q->error = EIO;
    return 2;
  }
  if (AuditClientRecentlySilent(path)) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: auditsvcd did not answer a moment ago, not asked");
    q->error = ETIME;
    return 1;
  }
  AuditEndpoint e;
  AuditEndpointFromProps(ctx->properties, &e);
  const uint32_t connectTimeout = e.connectTimeout;
  const int sign = e.signMode;
  MsgData* reply = nullptr;
  int status = -1;
  if (type == NSS_QUERY_BY_NAME) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Query name: %s", q->name);
    const char* asked = q->name;
    char local[NSS_OVERRIDE_NAME_SIZE];
    if (IsOverrideEnabled(ctx)) {
      if (!NssLocalAccountName(q->name, local, sizeof local)) {
        NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Buffer size not enough to add %s to %s.",
                kNssLocalSuffix, q->name);
        q->error = ENOBUFS;
        return 2;
      }
      NSS_LOG(ctx, LOGBUF_TRACE, "Original username: %s; modified username: %s", q->name, local);
      asked = local;
    }
    status = nSSQueryAuditsvcdByName_o(path, &reply, asked, connectTimeout, kNssDaemonTimeout,
                                       q->localOnly, static_cast<Mirx2MsgSignSetting>(sign));
  } else if (type == NSS_QUERY_BY_UID) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Query UID: %d", static_cast<int>(q->uid));
    status = nSSQueryAuditsvcdByUid_o(path, &reply, q->uid, connectTimeout, kNssDaemonTimeout,
                                      q->localOnly, static_cast<Mirx2MsgSignSetting>(sign));
  } else {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Query type unknown: %d", type);
  }
  int result = 1;
  if (status == 0) {
    int found = 0;
    if (MsgReadBool(reply, &found) != 0) found = 0;
    NSS_LOG(ctx, LOGBUF_TRACE, "vn nss: Query auditsvcd success: %s",
            found ? "Found" : "Not Found");
    if (found && ReadProfile(reply, p)) {
      p->reply = reply;
      reply = nullptr;
      result = 0;
    } else {
      if (found) {
        NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: auditsvcd reply ends before the user's fields");
        p->reply = reply;  // releases the fields read so far
        reply = nullptr;
        ReleaseDaemonProfile(p);
      }
      NSS_LOG(ctx, LOGBUF_TRACE, "Not found");
      q->error = ENOENT;
    }
  } else {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Query auditsvcd fail: %d", status);
    if (status == SESS_TIMEOUT || status == SESS_CONNECT_TIMEOUT) {
      q->error = ETIME;
      AuditClientNoteSilence(path);
    }
    else if (status == SESS_BAD_SESSION)
      q->error = EBADF;
    else
      q->error = ENOENT;
  }
  MsgFree(reply);
  if (result == 0) LogProfile(ctx, p);
  return result;
}

// Algorithm 6: the profile from "/etc/passwd". 0 found, 1 not.
int ProfileFromLocal(int type, NssQuery* q, UserProfile* p) {
  ClientContext* ctx = q->context;
  struct passwd pw;
  int rc = 1;
  if (type == NSS_QUERY_BY_NAME) {
    if (!q->name) {
      NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: no user specified for query!");
    } else {
      rc = CallFrmFileGetpwnam_r(q->name, &pw, p->localBuffer, p->localBufferLength);
      if (rc == 0)
        NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: local user %s found in /etc/passwd", q->name);
      else
        NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: local user %s not found in /etc/passwd!", q->name);
    }
  } else if (type == NSS_QUERY_BY_UID) {
    rc = CallFrmFileGetpwuid_r(q->uid, &pw, p->localBuffer, p->localBufferLength);
    if (rc == 0)
      NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: local UID %ld found in /etc/passwd", (long)q->uid);
    else
      NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: local UID %ld not found in /etc/passwd!", (long)q->uid);
  } else {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Query type unknown: %d", type);
  }
  if (rc != 0) {
    q->error = ENOENT;
    return 1;
  }
  p->name = pw.pw_name;
  p->passwd = pw.pw_passwd;
  p->uid = pw.pw_uid;
  p->gid = pw.pw_gid;
  p->gecos = pw.pw_gecos;
  p->dir = pw.pw_dir;
  p->shell = pw.pw_shell;
  p->fromLocalFile = 1;
  LogProfile(ctx, p);
  return 0;
}

// Algorithm 13.
bool IsDaemonThere(ClientContext* ctx) {
  const char* path = NssSocketPath();
  if (!path) {
    NSS_LOG(ctx, LOGBUF_TRACE, "vn nss: WARN: GetAuditsvcdSocket failure: %s",
            strerror(gSocketErrno));
    return false;
  }
  if (access(path, F_OK) == 0) return true;
  int e = errno;
  NSS_LOG(ctx, LOGBUF_TRACE, "vn nss: WARN: access error on auditsvcd's socket <%s>: %s", path,
          strerror(e));
  return false;
}

void SetShell(UserProfile* p, const char* shell) {
  strncpy(p->shellBuffer, shell, sizeof p->shellBuffer - 1);
  p->shellBuffer[sizeof p->shellBuffer - 1] = '\0';
}

// Algorithm 7: 1 when the shell handed out is not the real one.
int ReplaceUserShell(ClientContext* ctx, UserProfile* p, int level, bool daemonThere) {
  if (level == AUDIT_REQUIRED && !daemonThere && p->fromLocalFile &&
      !QVMIsAlwaysPermittedLogin(ctx, p->name)) {
    CProperties* conf = nullptr;
    int st = newPropsFromFile(&conf, kOstrelConfFile, 0, 0);
    if (st != 0 || !conf) {
      NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: failed to open ostrel.conf, assign %s as no login shell",
              kNssNoLoginDefault);
      SetShell(p, kNssNoLoginDefault);
    } else {
      if (conf->getBool(conf, kNssEmergencyEnabledKey, 0, nullptr))
        SetShell(p, kNssEmergencyShell);
      else
        SetShell(p, OrEmpty(conf->getPropertyWithDefault(conf, kNssNoLoginKey, kNssNoLoginDefault,
                                                         nullptr)));
    }
    if (conf) destroyProps(conf);
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: replace with no login shell %s.", p->shellBuffer);
    return 1;
  }
  if (!p->shell || !*p->shell) {
    if (level == NO_AUDIT) return 0;
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: shell is empty, return %s/bin/qvmx/sh", "");
    SetShell(p, kNssEmptyShellCopy);
    if (access(kNssEmptyShellCopy, F_OK) != 0) {
      int e = errno;
      NSS_LOG(ctx, LOGBUF_DEBUG,
              "vn nss: empty shell which was replaced with %s does not exist, return "
              "/bin/pellum: %s",
              kNssEmptyShellCopy, strerror(e));
      SetShell(p, kNssWrapperShell);
    }
    return 1;
  }
  if (level == NO_AUDIT) {
    SetShell(p, p->shell);
    return 0;
  }
  if (NssIsNoLoginShell(ctx, p->shell)) {
    SetShell(p, p->shell);
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: shell is system no login shell, replace with real %s shell.",
            p->shell);
    return 0;
  }
  if (access(p->shell, F_OK) != 0) {
    int e = errno;
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: real shell doesn't exist, don't replace: %s", strerror(e));
    SetShell(p, p->shell);
    return 0;
  }
  NssWrapperCopyPath(p->shell, p->shellBuffer, sizeof p->shellBuffer);
  if (access(p->shellBuffer, F_OK) != 0) {
    int e = errno;
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: replaced shell %s does not exist, return %s: %s",
            p->shellBuffer, kNssWrapperShell, strerror(e));
    SetShell(p, kNssWrapperShell);
  }
  return 1;
}

// Algorithm 4: 0 profile ready, 1 not found, 2 unavailable.
int GetUserProfile(int type, NssQuery* q, UserProfile* p) {
  ClientContext* ctx = q->context;
  int nonBlocking;
  if (type == NSS_QUERY_BY_NAME) {
    nonBlocking = QVMIsNonBlockingUser(ctx, q->name);
  } else if (type == NSS_QUERY_BY_UID) {
    nonBlocking = QVMIsNonBlockingUID(ctx, static_cast<long>(q->uid));
  } else {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Query type unknown: %d", type);
    q->error = ENOENT;
    return 1;
  }
  bool daemonThere = IsDaemonThere(ctx);
  bool compat = QVMEnableNSSAuditCompatibility(ctx) != 0;
  int result = 1;
  if (!compat && nonBlocking) {
    result = ProfileFromLocal(type, q, p);
  } else {
    if (compat) NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: working in Pre Kelvaron 2015 function level");
    // Containers get no local-first rule here: the daemon is asked first
    // wherever it runs, so that a host's answers do not depend on how the
    // client context judges its surroundings.
    // A daemon that timed out or gave no session a moment ago counts as
    // absent at once: a hung daemon costs one time-out, not one per lookup.
    if (daemonThere && DaemonFailedLately()) {
      NSS_LOG(ctx, LOGBUF_DEBUG,
              "vn nss: auditsvcd failed less than %u seconds ago, will try local",
              kNssDaemonFailureMemory);
      daemonThere = false;
    } else if (daemonThere) {
      result = ProfileFromDaemon(type, q, p);
      if (result != 0) {
        if (q->error == ETIME) {
          NSS_LOG(ctx, LOGBUF_DEBUG,
                  "vn nss: timeout getting user profile from auditsvcd, will try local");
          daemonThere = false;
          RememberDaemonFailure();
        } else if (q->error == EBADF) {
          NSS_LOG(ctx, LOGBUF_DEBUG,
                  "vn nss: can't establish session to auditsvcd to get user profile, will try "
                  "local");
          daemonThere = false;
          RememberDaemonFailure();
        } else {
          NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: auditsvcd fail to return user profile: %s",
                  q->error == ENOENT ? "not found" : strerror(q->error));
        }
      }
    }
    if (!daemonThere) result = ProfileFromLocal(type, q, p);
  }
  if (result != 0) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: can't get user profile from local/auditsvcd: %d(%d)",
            result, q->error);
    return result;
  }
  int level = QVMGetOverrideAuditLevelForUser(ctx, p->name);
  if (level == USE_SYSRIGHTS) level = QVMGetAuditLevelFromIdlinkd(ctx, p->name);
  if (level == USE_SYSRIGHTS && !daemonThere)
    level = NssIsHostJoined() ? AUDIT_REQUIRED : AUDIT_IF_POSSIBLE;
  int replaced = ReplaceUserShell(ctx, p, level, daemonThere);
  if (replaced && !daemonThere && level != AUDIT_REQUIRED) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: shell is replaced but auditsvcd is not there, return UNAVAIL");
    q->error = EIO;
    return 2;
  }
  return 0;
}

bool OnIgnoreList(ClientContext* ctx) {
  const char* name = NssProcessName();
  if (!name) return false;
  CProperties* settings = ctx->properties;
  CProperties* empty = nullptr;
  if (!settings) {
    newProps(&empty, 0, 0);
    settings = empty;
  }
  bool hit = settings && settings->isStringInPropertyList(settings, kNssProgramIgnoreKey, name,
                                                          kNssProgramIgnoreDefault, nullptr);
  if (empty) destroyProps(empty);
  if (hit)
    NSS_LOG(ctx, LOGBUF_TRACE, "vn nss: current process '%s' is in '%s' list", name,
            kNssProgramIgnoreKey);
  return hit;
}

}  // namespace

void NssModuleLoad() {
  newPropsFromFile(&gSettings, kPellumConfFile, 0, 0);
  gQuil = dlopen(kQuilLibPath, RTLD_LAZY | RTLD_LOCAL);
  QVMInitializeAuditLevel(nullptr);
  GetProgramName(gProcessName, sizeof gProcessName);
}

void NssModuleUnload() {
  gProcessName[0] = '\0';
  QVMCleanupAuditLevel(nullptr);
  if (gSettings) destroyProps(gSettings);
  gSettings = nullptr;
  if (gQuil) dlclose(gQuil);
  gQuil = nullptr;
}

CProperties* NssModuleSettings() { return gSettings; }

const char* NssProcessName() { return gProcessName; }

const char* NssSocketPath() {
  pthread_once(&gSocketOnce, FillSocketPath);
  if (!gSocketKnown) errno = gSocketErrno;
  return gSocketKnown ? gSocketPath : nullptr;
}

void NssWrapperCopyPath(const char* shell, char* out, size_t size) {
  if (size == 0) return;
  const char* slash = strrchr(shell, '/');
  int head = slash ? static_cast<int>(slash - shell) : 0;
  snprintf(out, size, "%.*s%s/%s", head, shell, kNssCopyDir, slash ? slash + 1 : shell);
}

int NssIsNoLoginShell(ClientContext* ctx, const char* shell) {
  if (!shell) return 0;
  CProperties* s = ctx->properties;
  CProperties* empty = nullptr;
  if (!s) {
    newProps(&empty, 0, 0);
    s = empty;
  }
  ValueList* list = s ? s->getValueList(s, kNssNoLoginListKey, kNssNoLoginListDefault, nullptr)
                      : nullptr;
  int hit = 0;
  if (!list) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: No %s list value to check", kNssNoLoginListKey);
  } else {
    size_t length = strlen(shell);
    for (ItemList* it = valueListFirst(list); it && !hit; it = valueListNext(list, it)) {
      const char* entry = it->count > 0 ? it->items[0] : nullptr;
      if (!entry || !*entry) continue;
      const char* at = strstr(shell, entry);
      hit = at && static_cast<size_t>(at - shell) + strlen(entry) == length;
    }
  }
  if (empty) destroyProps(empty);
  return hit;
}

int NssLocalAccountName(const char* name, char* out, size_t size) {
  size_t length = strlen(name);
  if (length >= size) return 0;
  memcpy(out, name, length + 1);
  const char* at = strrchr(name, '@');
  if (at && strcmp(at, kNssLocalSuffix) == 0) return 1;
  size_t suffix = strlen(kNssLocalSuffix);
  if (length + suffix + 1 > size) return 0;
  memcpy(out + length, kNssLocalSuffix, suffix + 1);
  return 1;
}

int NssIsHostJoined() {
  struct stat st;
  return FileNotEmpty(kNssHostSettingFile) && FileNotEmpty(kNssDomainSettingFile) &&
         stat(kJoinInProgressMarker, &st) != 0;
}

int NssCopyUserDataToResult(NssQuery* q, const char* name, const char* passwd, uint32_t uid,
                            uint32_t gid, const char* gecos, const char* dir, const char* shell) {
  ClientContext* ctx = q->context;
  const char* fields[5] = {OrEmpty(name), OrEmpty(passwd), OrEmpty(gecos), OrEmpty(dir),
                           OrEmpty(shell)};
  size_t need = 0;
  for (const char* f : fields) need += strlen(f) + 1;
  struct passwd* pw = q->result;
  if (!pw || need > q->bufferLength) {
    NSS_LOG(ctx, LOGBUF_DEBUG,
            "vn nss: Failed to copy data to buffer for account '%s'. %d required, %ld provided.",
            fields[0], static_cast<int>(need), static_cast<long>(q->bufferLength));
    return ERANGE;
  }
  memset(pw, 0, sizeof *pw);
  pw->pw_uid = uid;
  pw->pw_gid = gid;
  char* copies[5];
  char* at = q->buffer;
  for (int i = 0; i < 5; ++i) {
    size_t n = strlen(fields[i]) + 1;
    memcpy(at, fields[i], n);
    copies[i] = at;
    at += n;
  }
  pw->pw_name = copies[0];
  pw->pw_passwd = copies[1];
  pw->pw_gecos = copies[2];
  pw->pw_dir = copies[3];
  pw->pw_shell = copies[4];
  q->returnLength = need;
  NSS_LOG(ctx, LOGBUF_DEBUG,
          "vn nss: copy data Result: account='%s' password=(hidden) UID='%u' GID='%u' gecos='%s' "
          "homedir='%s' shell='%s' (returnlen=%ld)",
          pw->pw_name, uid, gid, pw->pw_gecos, pw->pw_dir, pw->pw_shell, static_cast<long>(need));
  return 0;
}

NssResult NssCoreLookup(int type, NssQuery* q) {
  if (!q || !q->buffer || q->bufferLength == 0) {
    if (q && q->context)
      NSS_LOG(q->context, LOGBUF_DEBUG, "vn nss: invalid input parameter(s): buffer=%p  buflen=%lu",
              q ? static_cast<void*>(q->buffer) : nullptr,
              q ? static_cast<unsigned long>(q->bufferLength) : 0UL);
    return NSS_RESULT_NOTFOUND;
  }
  ClientContext* ctx = q->context;
  if (OnIgnoreList(ctx)) return NSS_RESULT_NOTFOUND;
  struct stat st;
  if (stat(kIdlinkdProgram, &st) != 0) {
    NSS_LOG(ctx, LOGBUF_TRACE, "vn nss: Hestrane is not installed, skip it");
    return NSS_RESULT_NOTFOUND;
  }
  NSS_LOG(ctx, LOGBUF_DEBUG, "-> %s", "_nss_pellum_core_r");
  UserProfile profile;
  memset(&profile, 0, sizeof profile);
  UserProfile* p = &profile;
  p->localBufferLength = sizeof p->localBuffer;
  if (type == NSS_QUERY_BY_UID)
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: getting user profile for UID %ld localonly=%d",
            static_cast<long>(q->uid), q->localOnly);
  else
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: getting user profile for user %s localonly=%d",
            OrEmpty(q->name), q->localOnly);
  int r = GetUserProfile(type, q, p);
  NssResult status = r == 2 ? NSS_RESULT_UNAVAIL : NSS_RESULT_NOTFOUND;
  if (r == 0) {
    const char* name = p->name ? p->name : q->name;
    q->error = NssCopyUserDataToResult(q, name, p->passwd, p->uid, p->gid, p->gecos, p->dir,
                                       p->shellBuffer);
    status = q->error == 0 ? NSS_RESULT_SUCCESS : NSS_RESULT_TRYAGAIN;
  }
  bool fromDaemon = p->reply != nullptr;
  ReleaseDaemonProfile(p);
  struct passwd* pw = q->result;
  if (pw && status == NSS_RESULT_SUCCESS) {
    NSS_LOG(ctx, LOGBUF_DEBUG,
            "vn nss: %s Result -- pw_name: %s, pw_passwd: (hidden), pw_uid: %u, pw_gid: %u, "
            "pw_gecos: %s, pw_dir: %s, pw_shell: %s",
            fromDaemon ? "auditsvcd" : "local", pw->pw_name, static_cast<unsigned>(pw->pw_uid),
            static_cast<unsigned>(pw->pw_gid), pw->pw_gecos, pw->pw_dir, pw->pw_shell);
  } else if (pw) {
    NSS_LOG(ctx, LOGBUF_DEBUG, "vn nss: Result failed for user <%s> or uid <%lu>: %d: %d",
            OrEmpty(q->name), static_cast<unsigned long>(q->uid), status, q->error);
  }
  NSS_LOG(ctx, LOGBUF_DEBUG, "<- %s, result=%s(%d)", "_nss_pellum_core_r", StatusName(status),
          status);
  return status;
}
