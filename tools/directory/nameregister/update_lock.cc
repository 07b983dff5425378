// The update lock: one run of nameregister talks to DNS at a time. The lock
// is an flock on the lock file, so it goes with its holder however that
// ends; the file is opened without following a link, and after locking the
// descriptor must still be the file at the path (a holder that finished
// removed it meanwhile). Root's runs lock in a directory that other users
// cannot write.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/libmirx/logger.h"
#include "tools/directory/nameregister/name_register.h"

namespace torvic {

namespace {

#define NR_LOG(LEVEL, ...) TORVIC_LOG(getLogger("cli.nameregister"), LEVEL, __VA_ARGS__)

// The locked descriptor of the file at `path`, or -1 with errno
// (EWOULDBLOCK while another run holds it).
int TryLock(const std::string& path) {
  for (int tries = 0; tries < 10; ++tries) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return -1;
    }
    struct stat held, now;
    if (fstat(fd, &held) == 0 && lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev &&
        held.st_ino == now.st_ino) {
      return fd;
    }
    close(fd);  // the file was removed or replaced while we waited: again
  }
  errno = EAGAIN;
  return -1;
}

}  // namespace

std::string NameRegister::lockPath() const {
  if (!lockPath_.empty()) return lockPath_;
  return geteuid() == 0 ? kRootLockFile : kLockFile;
}

void NameRegister::getLock(int64_t waitSeconds) {
  NameRegisterEcho("getLock", "Checking if nameregister is already running...");
  if (lockFd != -1) {
    NR_LOG(Logger::DEBUG, "Lock file already created");
    return;
  }
  const std::string path = lockPath();
  for (int64_t counter = 0;; ++counter) {
    lockFd = TryLock(path);
    if (lockFd != -1) break;
    if (errno != EWOULDBLOCK) NR_LOG(Logger::DEBUG, "Failed to create lock file (%s): %d\n", path.c_str(), errno);
    if (counter < waitSeconds) {
      NameRegisterEcho("getLock", "Waiting for current nameregister to complete (%lds remaining)...",
                       static_cast<long>(waitSeconds - counter));
      sleep(1);
      continue;
    }
    NR_LOG(Logger::WARN,
           "Failed to create lock file (%s) in %lds. If this problem persists and no other nameregister process "
           "is running, please remove the lock file and try again",
           path.c_str(), static_cast<long>(waitSeconds));
    NAMEREGISTER_THROW(9,
                       "Failed to create lock file (%s) in %lds. If this problem persists and no other nameregister "
                       "process is running, please remove the lock file and try again",
                       path.c_str(), static_cast<long>(waitSeconds));
  }
  heldPath_ = path;
  NR_LOG(Logger::DEBUG, "Lock file successfully created");
  NameRegisterEcho("getLock", "No other nameregister processes running: Okay to proceed.");
}

void NameRegister::relLock() {
  if (lockFd == -1) {
    NR_LOG(Logger::DEBUG, "No lock to be released\n");
    return;
  }
  // Removed while still held, so that no other run locks the old file.
  const int rc = unlink(heldPath_.c_str());
  const int err = errno;
  if (close(lockFd) != 0) {
    NR_LOG(Logger::WARN, "Failed to close file descriptor of lock file (%s): %d\n", heldPath_.c_str(), errno);
  }
  lockFd = -1;
  if (rc != 0) {
    NR_LOG(Logger::ERROR, "Failed to delete lock file (%s): %d\n", heldPath_.c_str(), err);
  } else {
    NameRegisterEcho("relLock", "Done: Allow other nameregister processes to run now.");
  }
}

}  // namespace torvic
