#include "mirx/secret_files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "mirx/full_io.h"
#include "mirx/session_client.h"
#include "mirx/random.h"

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

struct Challenge {
  char* path1 = nullptr;
  char* path2 = nullptr;
  unsigned char* secret1 = nullptr;
  unsigned char* secret2 = nullptr;
  unsigned char* blob1 = nullptr;
  unsigned char* blob2 = nullptr;
  uint32_t blobLength1 = 0;
  uint32_t blobLength2 = 0;
  MsgData* request1 = nullptr;
  MsgData* request2 = nullptr;

  ~Challenge() {
    if (path1 != nullptr) unlink(path1);
    if (path2 != nullptr) unlink(path2);
    WipeString(path1);
    WipeString(path2);
    WipeBlob(secret1, kSecretSize);
    WipeBlob(secret2, kSecretSize);
    WipeBlob(blob1, blobLength1);
    WipeBlob(blob2, blobLength2);
    MsgFree(request1);
    MsgFree(request2);
  }
};

MsgStatus RunChallenge(SessionServerData* s, Challenge& c, uid_t* provenUid, gid_t* provenGid) {
  MsgStatus st = SendChallengeReply(s, kMsgTypeProcessAuthChallenge,
                                    [](MsgData*) { return MsgStatus{0}; });
  if (st != 0) return SESS_AUTH_FAILED;

  c.request1 = SessionRecv(s->readFd, s, s->timeout, &st, nullptr);
  if (c.request1 == nullptr) return SESS_AUTH_FAILED;
  MsgType type = 0;
  uint32_t uid = 0, gid = 0;
  if (MsgReadMsgType(c.request1, &type) != 0 || type != kMsgTypeProcessAuthChallenge ||
      MsgReadUInt32(c.request1, &uid) != 0 || MsgReadUInt32(c.request1, &gid) != 0) {
    return SESS_AUTH_FAILED;
  }

  st = create_secrets(uid, gid, &c.path1, &c.path2, &c.secret1, &c.secret2);
  if (st != 0) return st == SESS_NO_SPACE ? st : SESS_AUTH_FAILED;

  st = SendChallengeReply(s, kMsgTypeProcessAuthResponse, [&c](MsgData* m) {
    MsgStatus w = MsgWriteString(m, c.path1);
    return w != 0 ? w : MsgWriteString(m, c.path2);
  });
  if (st != 0) return SESS_AUTH_FAILED;

  c.request2 = SessionRecv(s->readFd, s, s->timeout, &st, nullptr);
  if (c.request2 == nullptr) return SESS_AUTH_FAILED;
  if (MsgReadBlob(c.request2, &c.blob1, &c.blobLength1) != 0 ||
      MsgReadBlob(c.request2, &c.blob2, &c.blobLength2) != 0) {
    return SESS_AUTH_FAILED;
  }
  if (c.blob1 == nullptr || c.blob2 == nullptr || c.blobLength1 != kSecretSize ||
      c.blobLength2 != kSecretSize) {
    return SESS_AUTH_FAILED;
  }
  if (verify_files(c.path1, c.path2, uid, gid) != 0) return SESS_AUTH_FAILED;
  if (!SameBytes(c.blob1, c.secret1, kSecretSize) ||
      !SameBytes(c.blob2, c.secret2, kSecretSize)) {
    return SESS_AUTH_FAILED;
  }
  *provenUid = uid;
  *provenGid = gid;
  return 0;
}

}  // namespace

void SetSecretFileTemplate(const char* nameTemplate) {
  bool daemon = nameTemplate != nullptr && strcmp(nameTemplate, kSecretTemplateDaemon) == 0;
  gTemplate = daemon ? kSecretTemplateDaemon : kSecretTemplateAudit;
}

MsgStatus ServerProcessAuthWithSecFile(SessionServerData* session) {
  if (session == nullptr) return SESS_BAD_SESSION;
  uid_t uid = static_cast<uid_t>(-1);
  gid_t gid = static_cast<gid_t>(-1);
  MsgStatus st;
  session->authenticating = 1;
  {
    Challenge c;
    st = RunChallenge(session, c, &uid, &gid);
  }
  session->authenticating = 0;
  // The proven ids must be the ones the kernel reports for the peer: the
  // identity never rests on what the message claims alone.
  uid_t kuid;
  gid_t kgid;
  if (st == 0 && (get_peer_credential(session->readFd, &kuid, &kgid) != 0 || kuid != uid ||
                  kgid != gid)) {
    st = SESS_AUTH_FAILED;
  }
  if (st != 0) {
    SessionClearIdentity(session);
    return st;
  }
  session->uid = uid;
  session->gid = gid;
  session->authenticated = 1;
  return 0;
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
