#include "tools/directory/idrepair/safe_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <stdio.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <deque>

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

namespace {

// Pushes the components of `path` in front of `parts`, in order.
void pushComponents(const std::string& path, std::deque<std::string>& parts) {
  std::deque<std::string> front;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t slash = path.find('/', pos);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") front.push_back(part);
    pos = slash + 1;
  }
  parts.insert(parts.begin(), front.begin(), front.end());
}

}  // namespace

int OpenDirNoFollow(const std::string& path) {
  OwnedFd fd(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::deque<std::string> parts;
  pushComponents(path, parts);
  int links = 0;
  while (fd.valid() && !parts.empty()) {
    std::string part = parts.front();
    parts.pop_front();
    int next = openat(fd.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) {
      // A link that root owns (no other user can have put it there) is
      // followed, its target by the same rule; any other link is refused.
      int saved = errno;
      struct stat st;
      bool isLink = fstatat(fd.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                    S_ISLNK(st.st_mode);
      char target[4096];
      ssize_t n = 0;
      if (!isLink || st.st_uid != 0 || ++links > 40 ||
          (n = readlinkat(fd.get(), part.c_str(), target, sizeof target)) <= 0 ||
          n == static_cast<ssize_t>(sizeof target)) {
        errno = isLink ? ELOOP : saved;
        return -1;
      }
      std::string to(target, n);
      pushComponents(to, parts);
      if (to[0] == '/') fd.reset(open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
      continue;
    }
    fd.reset(next);
  }
  if (!fd.valid()) return -1;
  int result = fd.get();
  fd.release();
  return result;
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
