#include "mirx/secrets/secret_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <string>

#include "mirx/full_io.h"
#include "mirx/random.h"
#include "mirx/session/session_client.h"

namespace {

const char* gTemplate = kSecretTemplateAudit;

constexpr size_t kFixPathMax = 255;

int MakeDir(const char* dir, mode_t mode, uid_t uid, gid_t gid) {
  if (mkdir(dir, mode) != 0) return -1;
  // Set explicitly rather than clearing the process-wide umask.
  if (chmod(dir, mode) != 0) return -1;
  if (chown(dir, uid, gid) != 0) return -1;
  return 0;
}

bool SameBytes(const unsigned char* a, const unsigned char* b, size_t n) {
  unsigned char diff = 0;
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

void WipeString(char* s) {
  if (s == nullptr) return;
  explicit_bzero(s, strlen(s));
  free(s);
}

void WipeBlob(unsigned char* p, size_t n) {
  if (p == nullptr) return;
  explicit_bzero(p, n);
  free(p);
}

// Sends a reply of `type` whose items `fill` writes.
template <typename Fill>
MsgStatus SendChallengeReply(SessionServerData* s, MsgType type, Fill fill) {
  MsgStatus st = 0;
  MsgData* reply = MsgNew(type, 0, s->table, kMsgMaxHeaderReserve, &st);
  if (reply == nullptr) return SESS_AUTH_FAILED;
  st = fill(reply);
  if (st == 0) st = MsgComplete(reply);
  if (st == 0) st = SessionServerSend(s->writeFd, s, reply, s->timeout);
  MsgFree(reply);
  return st;
}

}  // namespace

// The state of one challenge between the peer's answers.
struct SecretChallenge {
  bool claimed = false;  // the peer's ids are in; the proof is due
  uint32_t uid = 0;
  uint32_t gid = 0;
  char* path1 = nullptr;
  char* path2 = nullptr;
  unsigned char* secret1 = nullptr;
  unsigned char* secret2 = nullptr;

  ~SecretChallenge() {
    if (path1 != nullptr) unlink(path1);
    if (path2 != nullptr) unlink(path2);
    WipeString(path1);
    WipeString(path2);
    WipeBlob(secret1, kSecretSize);
    WipeBlob(secret2, kSecretSize);
  }
};

namespace {

struct MsgFreer {
  void operator()(MsgData* m) const { MsgFree(m); }
};

// The peer claims its ids: the files are made and their paths sent.
MsgStatus TakeClaim(SessionServerData* s, SecretChallenge& c, MsgData* claim) {
  MsgType type = 0;
  if (MsgReadMsgType(claim, &type) != 0 || type != kMsgTypeProcessAuthChallenge ||
      MsgReadUInt32(claim, &c.uid) != 0 || MsgReadUInt32(claim, &c.gid) != 0) {
    return SESS_AUTH_FAILED;
  }
  MsgStatus st = create_secrets(c.uid, c.gid, &c.path1, &c.path2, &c.secret1, &c.secret2);
  if (st != 0) return st == SESS_NO_SPACE ? st : SESS_AUTH_FAILED;
  st = SendChallengeReply(s, kMsgTypeProcessAuthResponse, [&c](MsgData* m) {
    MsgStatus w = MsgWriteString(m, c.path1);
    return w != 0 ? w : MsgWriteString(m, c.path2);
  });
  if (st != 0) return SESS_AUTH_FAILED;
  c.claimed = true;
  return SESS_AUTH_PENDING;
}

// The peer sends both secrets back; the files must be as they were made and
// the ids the kernel's.
MsgStatus TakeProof(SessionServerData* s, const SecretChallenge& c, MsgData* proof) {
  unsigned char* blob1 = nullptr;
  unsigned char* blob2 = nullptr;
  uint32_t length1 = 0, length2 = 0;
  MsgStatus st = SESS_AUTH_FAILED;
  if (MsgReadBlob(proof, &blob1, &length1) == 0 && MsgReadBlob(proof, &blob2, &length2) == 0 &&
      blob1 != nullptr && blob2 != nullptr && length1 == kSecretSize && length2 == kSecretSize &&
      verify_files(c.path1, c.path2, c.uid, c.gid) == 0 &&
      SameBytes(blob1, c.secret1, kSecretSize) && SameBytes(blob2, c.secret2, kSecretSize)) {
    st = 0;
  }
  WipeBlob(blob1, length1);
  WipeBlob(blob2, length2);
  // The proven ids must be the ones the kernel reports for the peer: the
  // identity never rests on what the message claims alone.
  uid_t kuid;
  gid_t kgid;
  if (st == 0 && (get_peer_credential(s->readFd, &kuid, &kgid) != 0 || kuid != c.uid ||
                  kgid != c.gid)) {
    st = SESS_AUTH_FAILED;
  }
  return st;
}

}  // namespace

void SetSecretFileTemplate(const char* nameTemplate) {
  bool daemon = nameTemplate != nullptr && strcmp(nameTemplate, kSecretTemplateDaemon) == 0;
  gTemplate = daemon ? kSecretTemplateDaemon : kSecretTemplateAudit;
}

MsgStatus ServerBeginAuthWithSecFile(SessionServerData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  if (session->challenge != nullptr) return SESS_AUTH_FAILED;
  session->challenge = new (std::nothrow) SecretChallenge;
  if (session->challenge == nullptr) return SESS_AUTH_FAILED;
  session->authenticating = 1;
  MsgStatus st = SendChallengeReply(session, kMsgTypeProcessAuthChallenge,
                                    [](MsgData*) { return MsgStatus{0}; });
  if (st != 0) {
    ServerEndAuthWithSecFile(session);
    SessionClearIdentity(session);
    return SESS_AUTH_FAILED;
  }
  return SESS_AUTH_PENDING;
}

MsgStatus ServerStepAuthWithSecFile(SessionServerData* session, MsgData* answer) {
  std::unique_ptr<MsgData, MsgFreer> owned(answer);
  if (session == nullptr) return SESS_BAD_SESSION;
  SecretChallenge* c = session->challenge;
  if (c == nullptr) return SESS_AUTH_FAILED;
  MsgStatus st = SESS_AUTH_FAILED;
  if (answer != nullptr) {
    st = c->claimed ? TakeProof(session, *c, answer) : TakeClaim(session, *c, answer);
  }
  if (st == SESS_AUTH_PENDING) return st;
  uid_t uid = c->uid;
  gid_t gid = c->gid;
  ServerEndAuthWithSecFile(session);
  if (st != 0) {
    SessionClearIdentity(session);
    return st;
  }
  session->uid = uid;
  session->gid = gid;
  session->authenticated = 1;
  return 0;
}

void ServerEndAuthWithSecFile(SessionServerData* session) {
  if (session == nullptr) return;
  delete session->challenge;
  session->challenge = nullptr;
  session->authenticating = 0;
}

MsgStatus ServerProcessAuthWithSecFile(SessionServerData* session) {
  MsgStatus st = ServerBeginAuthWithSecFile(session);
  while (st == SESS_AUTH_PENDING) {
    MsgStatus received = 0;
    MsgData* answer = SessionRecv(session->readFd, session, session->timeout, &received, nullptr);
    st = ServerStepAuthWithSecFile(session, answer);
  }
  return st;
}

unsigned char* create_blob(size_t size) {
  unsigned char* p = static_cast<unsigned char*>(malloc(size));
  if (p == nullptr) return nullptr;
  if (QhnSecureRandom(p, size) != 0) {
    free(p);
    return nullptr;
  }
  return p;
}

size_t write_wrapper(int fd, const void* data, size_t length) {
  return WriteFull(fd, data, length) == 0 ? length : 0;
}

MsgStatus create_secrets(uid_t uid, gid_t gid, char** path1, char** path2,
                         unsigned char** secret1, unsigned char** secret2) {
  char dir[256];
  if (GetQuorvaneTempDir(0, dir, sizeof dir) != 0) return SESS_CANNOT_OPEN_FILE;
  std::string tmpl = std::string(dir) + gTemplate;
  char* p1 = strdup(tmpl.c_str());
  char* p2 = strdup(tmpl.c_str());
  if (p1 == nullptr || p2 == nullptr) {
    free(p1);
    free(p2);
    return SESS_NO_MEMORY;
  }
  int fd1 = mkostemp(p1, O_CLOEXEC);
  int fd2 = fd1 >= 0 ? mkostemp(p2, O_CLOEXEC) : -1;
  unsigned char* s1 = nullptr;
  unsigned char* s2 = nullptr;
  MsgStatus st = 0;
  if (fd1 < 0 || fd2 < 0) {
    st = SESS_CANNOT_OPEN_FILE;
  } else if (fchmod(fd1, 0600) != 0 || fchmod(fd2, 0600) != 0 || fchown(fd1, uid, 0) != 0 ||
             fchown(fd2, 0, gid) != 0 || fchmod(fd1, 0400) != 0 || fchmod(fd2, 0440) != 0) {
    st = SESS_FILE_ERROR;
  } else if ((s1 = create_blob(kSecretSize)) == nullptr ||
             (s2 = create_blob(kSecretSize)) == nullptr) {
    st = SESS_NO_MEMORY;
  } else {
    for (int i = 0; i < 2 && st == 0; ++i) {
      errno = 0;
      if (write_wrapper(i == 0 ? fd1 : fd2, i == 0 ? s1 : s2, kSecretSize) != kSecretSize) {
        st = errno == ENOSPC ? SESS_NO_SPACE : SESS_FILE_ERROR;
      }
    }
  }
  if (fd1 >= 0) close(fd1);
  if (fd2 >= 0) close(fd2);
  if (st != 0) {
    if (fd1 >= 0) unlink(p1);
    if (fd2 >= 0) unlink(p2);
    free(p1);
    free(p2);
    WipeBlob(s1, kSecretSize);
    WipeBlob(s2, kSecretSize);
    return st;
  }
  *path1 = p1;
  *path2 = p2;
  *secret1 = s1;
  *secret2 = s2;
  return 0;
}

int verify_files(const char* path1, const char* path2, uid_t uid, gid_t gid) {
  struct stat a, b;
  if (path1 == nullptr || path2 == nullptr || lstat(path1, &a) != 0 || lstat(path2, &b) != 0) {
    return -1;
  }
  if (!S_ISREG(a.st_mode) || (a.st_mode & 07777) != 0400 || a.st_nlink != 1 ||
      a.st_uid != uid || a.st_gid != 0 || a.st_size != static_cast<off_t>(kSecretSize)) {
    return -1;
  }
  if (!S_ISREG(b.st_mode) || (b.st_mode & 07777) != 0440 || b.st_nlink != 1 || b.st_uid != 0 ||
      b.st_gid != gid || b.st_size != static_cast<off_t>(kSecretSize)) {
    return -1;
  }
  return 0;
}

int GetQuorvaneTempDir(uid_t uid, char* buf, size_t size) {
  errno = 0;
  if (buf == nullptr) {
    errno = EFAULT;
    return -1;
  }
  const char* dir = kQuorvaneUserTempDir;
  if (uid == 0) {
    if (FixPath(kQuorvaneRootTempDir, 0755, 0, 0) != 0) return -1;
    dir = kQuorvaneRootTempDir;
  }
  size_t n = strlen(dir);
  if (n + 1 > size) {
    errno = ERANGE;
    return -1;
  }
  memcpy(buf, dir, n + 1);
  return 0;
}

int GetQuorvaneTempDirForCurrentUser(char* buf, size_t size) {
  return GetQuorvaneTempDir(geteuid(), buf, size);
}

int IsSkipDir(const char* path) { return path != nullptr && strcmp(path, "/var") == 0; }

int FixPath(const char* path, mode_t mode, uid_t uid, gid_t gid) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  std::string full = std::string(path) + "/";
  if (full.size() > kFixPathMax) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (size_t slash = full.find('/', 1); slash != std::string::npos;
       slash = full.find('/', slash + 1)) {
    if (slash > 0 && full[slash - 1] == '/') continue;  // doubled slash
    std::string dir = full.substr(0, slash);
    if (IsSkipDir(dir.c_str())) continue;
    struct stat st;
    if (lstat(dir.c_str(), &st) != 0) {
      if (MakeDir(dir.c_str(), mode, uid, gid) != 0) return -1;
    } else if (S_ISDIR(st.st_mode)) {
      if ((st.st_mode & 07777) != mode && chmod(dir.c_str(), mode) != 0) return -1;
      if ((st.st_uid != uid || st.st_gid != gid) && chown(dir.c_str(), uid, gid) != 0) return -1;
    } else {
      if (unlink(dir.c_str()) != 0) return -1;
      if (MakeDir(dir.c_str(), mode, uid, gid) != 0) return -1;
    }
  }
  return 0;
}
