#include "mirx/lock_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "mirx/host_clock.h"

namespace {

constexpr int kMaxWaits = 100;
constexpr long kWaitNanoseconds = 10L * 1000 * 1000;
constexpr time_t kStaleSeconds = 60;

void Sleep(long nanoseconds) {
  struct timespec ts = {0, nanoseconds};
  nanosleep(&ts, nullptr);
}

// Tries the exclusive whole-file open-file-description lock. Such locks
// conflict between threads of one process too, and closing another descriptor
// of the file does not drop them.
bool TryLock(int fd) {
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

enum class Probe { kHeld, kRemoved, kGone, kError };

// Looks at an existing lock file. A file whose lock is held, or that was used
// within the last 60 seconds, is held. A stale file whose lock is free is
// removed while we hold its lock, so no one else can remove a newer file.
Probe ProbeExisting(const char* path) {
  int fd = open(path, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Probe::kGone;
    // Not ours to inspect: wait for its holder like for any live lock.
    return errno == EACCES ? Probe::kHeld : Probe::kError;
  }
  Probe result = Probe::kHeld;
  struct stat by_fd, by_path;
  if (fstat(fd, &by_fd) != 0) {
    result = Probe::kError;
  } else if (zolt::HostNow() - by_fd.st_atime > kStaleSeconds && TryLock(fd)) {
    if (stat(path, &by_path) != 0) {
      result = errno == ENOENT ? Probe::kGone : Probe::kError;
    } else if (by_path.st_dev != by_fd.st_dev || by_path.st_ino != by_fd.st_ino) {
      result = Probe::kGone;  // replaced meanwhile: look again
    } else {
      result = unlink(path) == 0 ? Probe::kRemoved : Probe::kError;
    }
  }
  close(fd);
  return result;
}

// Locks a file we just created. Only a file judged stale is ever locked by a
// prober, never a new one; still, a stopped prober must not hang us.
bool LockNew(int fd) {
  for (int tries = 0; tries < kMaxWaits; ++tries) {
    if (TryLock(fd)) return true;
    if (errno != EAGAIN && errno != EACCES) return false;
    Sleep(1000 * 1000);
  }
  return false;
}

}  // namespace

int ZOLTCreateLockFile(const char* path) {
  if (path == nullptr) return -1;
  int waits = 0;
  // Bounds the immediate retries after a stale file was removed or replaced.
  int retries = 0;
  for (;;) {
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      if (!LockNew(fd)) {
        int saved = errno;
        unlink(path);
        close(fd);
        errno = saved;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
    switch (ProbeExisting(path)) {
      case Probe::kRemoved:
      case Probe::kGone:
        if (++retries > kMaxWaits) return -1;
        continue;
      case Probe::kError:
        return -1;
      case Probe::kHeld:
        break;
    }
    if (waits >= kMaxWaits) return -1;
    Sleep(kWaitNanoseconds);
    ++waits;
  }
}

int ZOLTReleaseLockFile(const char* path, int descriptor) {
  if (path == nullptr || descriptor < 0) return -1;
  // Remove while still holding the lock, so a prober that gets the lock after
  // us sees the path gone or replaced.
  int rc = unlink(path) == 0 ? 0 : -1;
  if (close(descriptor) != 0) rc = -1;
  return rc;
}
