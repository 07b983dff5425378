#include "lib/client_common/secure_open.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

CLIENT_BUILD_BEGIN

namespace {

// Highest uid trusted as a file owner: root and the system accounts.
constexpr uid_t kHighestTrustedUid = 4;

// Runs the checks on the open descriptor `fd` for `path`; SEC_OK when accepted.
SecurityStatus CheckOpened(int fd, const char* path, int checks) {
  struct stat fst;
  if (fstat(fd, &fst) != 0) return SecurityStatusFromErrno(errno);
  if (!S_ISREG(fst.st_mode)) return SEC_NOT_REGULAR;

  struct stat pst;
  if (checks & SEC_CHECK_ALLOW_SYMLINK) {
    if (stat(path, &pst) != 0) return SecurityStatusFromErrno(errno);
  } else {
    if (lstat(path, &pst) != 0) return SecurityStatusFromErrno(errno);
    if (S_ISLNK(pst.st_mode)) return SEC_SYMLINK;
  }
  if (pst.st_dev != fst.st_dev || pst.st_ino != fst.st_ino) return SEC_OTHER;

  if (!(checks & SEC_CHECK_ANY_LINKS) && fst.st_nlink != 1) return SEC_LINK_COUNT;
  if (!(checks & SEC_CHECK_ALLOW_OTHER_WRITE) && (fst.st_mode & S_IWOTH)) return SEC_WORLD_WRITABLE;
  if (!(checks & SEC_CHECK_ANY_OWNER) && fst.st_uid > kHighestTrustedUid) return SEC_NOT_ROOT_OWNED;
  return SEC_OK;
}

void SetStatus(SecurityStatus* status, SecurityStatus value) {
  if (status) *status = value;
}

FILE* WrapStream(int fd, const char* mode, SecurityStatus* status) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) {
    SetStatus(status, SecurityStatusFromErrno(errno));
    close(fd);
    return nullptr;
  }
  SetStatus(status, SEC_OK);
  return f;
}

}  // namespace

SecurityStatus SecurityStatusFromErrno(int err) {
  switch (err) {
    case ENOENT: return SEC_NO_SUCH_FILE;
    case EACCES: return SEC_PERMISSION_DENIED;
    case EINVAL: return SEC_INVALID;
    case EEXIST: return SEC_EXISTS;
    case EAGAIN: return SEC_TRY_AGAIN;
    default: return SEC_OTHER;
  }
}

int SecureOpen(const char* path, int flags, mode_t mode, int checks, SecurityStatus* status) {
  if (!path) {
    SetStatus(status, SEC_INVALID);
    return -1;
  }
  bool truncate = (flags & O_TRUNC) != 0;
  // Non-blocking so that a FIFO or device cannot hold the open; close-on-exec so
  // that programs we start never inherit a configuration descriptor.
  int fd = open(path, (flags & ~O_TRUNC) | O_NONBLOCK | O_CLOEXEC, mode);
  if (fd < 0) {
    SetStatus(status, SecurityStatusFromErrno(errno));
    return -1;
  }
  SecurityStatus st = CheckOpened(fd, path, checks);
  if (st == SEC_OK && truncate) {
    if ((flags & O_ACCMODE) == O_RDONLY)
      st = SEC_INVALID;
    else if (ftruncate(fd, 0) != 0)
      st = SecurityStatusFromErrno(errno);
  }
  if (st != SEC_OK) {
    close(fd);
    SetStatus(status, st);
    return -1;
  }
  // A regular file never blocks; give callers the ordinary blocking semantics.
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  SetStatus(status, SEC_OK);
  return fd;
}

int InternalOpenForReading(const char* path, int checks, SecurityStatus* status) {
  return SecureOpen(path, O_RDONLY, 0, checks, status);
}

FILE* InternalFOpenForReading(const char* path, int checks, SecurityStatus* status) {
  return WrapStream(InternalOpenForReading(path, checks, status), "r", status);
}

int InternalOpenForWriting(const char* path, mode_t mode, int disposition, int checks,
                           SecurityStatus* status) {
  if (!path) {
    SetStatus(status, SEC_INVALID);
    return -1;
  }
  int flags;
  if (disposition == SEC_WRITE_REPLACE) {
    struct stat st;
    if (lstat(path, &st) == 0) {
      if (unlink(path) != 0) {
        SetStatus(status, SecurityStatusFromErrno(errno));
        return -1;
      }
    } else if (errno != ENOENT) {
      SetStatus(status, SecurityStatusFromErrno(errno));
      return -1;
    }
    flags = O_WRONLY | O_CREAT | O_EXCL;
  } else if (disposition == SEC_WRITE_CREATE) {
    flags = O_WRONLY | O_CREAT | O_EXCL;
  } else {
    flags = O_WRONLY | O_APPEND | O_CREAT;
  }
  return SecureOpen(path, flags, mode, checks, status);
}

FILE* InternalFOpenForWriting(const char* path, mode_t mode, int disposition, int checks,
                              SecurityStatus* status) {
  int fd = InternalOpenForWriting(path, mode, disposition, checks, status);
  return WrapStream(fd, disposition == SEC_WRITE_APPEND ? "a" : "w", status);
}

int SecureOpenForReading(const char* path, SecurityStatus* status) {
  return InternalOpenForReading(path, SEC_CHECK_ALL, status);
}
FILE* SecureFOpenForReading(const char* path, SecurityStatus* status) {
  return InternalFOpenForReading(path, SEC_CHECK_ALL, status);
}
int OpenForReading(const char* path, SecurityStatus* status) {
  return InternalOpenForReading(path, SEC_CHECK_NONE, status);
}
FILE* FOpenForReading(const char* path, SecurityStatus* status) {
  return InternalFOpenForReading(path, SEC_CHECK_NONE, status);
}
int SecureOpenForWriting(const char* path, mode_t mode, int disposition, SecurityStatus* status) {
  return InternalOpenForWriting(path, mode, disposition, SEC_CHECK_ALL, status);
}
FILE* SecureFOpenForWriting(const char* path, mode_t mode, int disposition,
                            SecurityStatus* status) {
  return InternalFOpenForWriting(path, mode, disposition, SEC_CHECK_ALL, status);
}
int OpenForWriting(const char* path, mode_t mode, int disposition, SecurityStatus* status) {
  return InternalOpenForWriting(path, mode, disposition, SEC_CHECK_NONE, status);
}
FILE* FOpenForWriting(const char* path, mode_t mode, int disposition, SecurityStatus* status) {
  return InternalFOpenForWriting(path, mode, disposition, SEC_CHECK_NONE, status);
}

int FormatConfigError(char* buf, size_t size, const char* path, int status) {
  if (!buf || size == 0) return 0;
  if (!path) path = "(null)";
  switch (status) {
    case 0:
      buf[0] = '\0';
      return 0;
    case -47:
      return snprintf(buf, size,
                      "Error in parsing %s because of security reason.\n"
                      "Please make sure config file must be:\n"
                      "1. Owned by root.\n"
                      "2. Not world writable.\n"
                      "3. Not a symlink.\n"
                      "4. Hardlink count must be 1.\n",
                      path);
    case -5:
      return snprintf(buf, size, "Error in parsing %s. Parameter value may not be expected.",
                      path);
    case -2:
      return snprintf(buf, size, "Error in parsing %s because file does not exist.", path);
    case -1:
      return snprintf(buf, size, "Error in parsing %s because of permission denied.", path);
    default:
      return snprintf(buf, size, "Error in parsing %s. Parameter value may not be expected. (error=%d)",
                      path, status);
  }
}

CLIENT_BUILD_END
