#include "tools/directory/idrepair/safe_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace idrepair {

std::string getBasename(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(slash + 1);
}

std::string getDirname(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos || path.size() == 1) return path;
  return path.substr(0, slash);
}

void OwnedFd::reset(int fd) {
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
}

int OpenDirNoFollow(const std::string& path) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  size_t pos = 0;
  while (fd >= 0 && pos < path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    pos = slash + 1;
    if (part.empty() || part == ".") continue;
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int saved = errno;
    close(fd);
    errno = saved;
    fd = next;
  }
  return fd;
}

int OpenSameFile(int dirFd, const std::string& name, bool follow, dev_t dev, ino_t ino,
                 struct stat& st) {
  int fd = openat(dirFd, name.c_str(), O_PATH | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  if (fstat(fd, &st) != 0 || st.st_dev != dev || st.st_ino != ino) {
    close(fd);
    errno = ESTALE;
    return -1;
  }
  return fd;
}

int ChownFd(int fd, uid_t uid, gid_t gid) {
  return fchownat(fd, "", uid, gid, AT_EMPTY_PATH | AT_SYMLINK_NOFOLLOW);
}

int ChmodFd(int fd, mode_t mode) {
  // fchmod refuses an O_PATH descriptor; its /proc name reaches the same inode.
  char name[64];
  snprintf(name, sizeof name, "/proc/self/fd/%d", fd);
  return chmod(name, mode & 07777);
}

bool IsNfsFd(int fd) {
  struct statfs fs;
  return fstatfs(fd, &fs) == 0 && fs.f_type == NFS_SUPER_MAGIC;
}

}  // namespace idrepair
