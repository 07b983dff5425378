#include "platform/libulmo/objects/home_dir.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "mirx/full_io.h"
#include "platform/libmirx/logger.h"

namespace torvic {

namespace {

const char kLogger[] = "ulmo.homedir";
constexpr int kMaxDepth = 64;
constexpr mode_t kHomeMode = 0700;

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

int OpenDirAt(int dirfd, const char* name) {
  return openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool Failed(const std::string& what, const std::string& path) {
  ZOLT_LOGN(kLogger, zolt::Logger::WARN, "home directory: cannot %s %s: %s", what.c_str(),
            path.c_str(), strerror(errno));
  return false;
}

bool CopyFile(int src, int dst, const char* name, const struct stat& st, uid_t uid, gid_t gid,
              const std::string& path) {
  Fd in(openat(src, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (in.get() < 0) return Failed("read", path);
  Fd out(openat(dst, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return Failed("create", path);
  char buf[16384];
  for (;;) {
    ssize_t n = ReadFull(in.get(), buf, sizeof buf);
    if (n < 0) return Failed("read", path);
    if (n == 0) break;
    if (WriteFull(out.get(), buf, static_cast<size_t>(n)) != 0) return Failed("write", path);
  }
  // The owner first: a mode with set-id bits is not handed to the user.
  if (fchown(out.get(), uid, gid) != 0) return Failed("give", path);
  if (fchmod(out.get(), st.st_mode & 01777) != 0) return Failed("set the mode of", path);
  return true;
}

bool CopyLink(int src, int dst, const char* name, uid_t uid, gid_t gid, const std::string& path) {
  std::vector<char> target(PATH_MAX + 1);
  ssize_t n = readlinkat(src, name, target.data(), target.size() - 1);
  if (n < 0) return Failed("read", path);
  target[static_cast<size_t>(n)] = '\0';
  if (symlinkat(target.data(), dst, name) != 0) return Failed("create", path);
  if (fchownat(dst, name, uid, gid, AT_SYMLINK_NOFOLLOW) != 0) return Failed("give", path);
  return true;
}

// Copies the entries of the directory `src` into `dst`; false when any
// failed (the others are still copied).
bool CopyTree(int src, int dst, uid_t uid, gid_t gid, const std::string& path, int depth) {
  if (depth > kMaxDepth) {
    errno = ELOOP;
    return Failed("copy", path);
  }
  int listFd = dup(src);
  DIR* dir = listFd < 0 ? nullptr : fdopendir(listFd);
  if (dir == nullptr) {
    if (listFd >= 0) close(listFd);
    return Failed("list", path);
  }
  bool ok = true;
  while (struct dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    std::string sub = path + "/" + name;
    struct stat st;
    if (fstatat(src, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      ok = Failed("read", sub);
      continue;
    }
    if (S_ISREG(st.st_mode)) {
      ok = CopyFile(src, dst, name, st, uid, gid, sub) && ok;
    } else if (S_ISLNK(st.st_mode)) {
      ok = CopyLink(src, dst, name, uid, gid, sub) && ok;
    } else if (S_ISDIR(st.st_mode)) {
      if (mkdirat(dst, name, 0700) != 0) {
        ok = Failed("create", sub);
        continue;
      }
      Fd from(OpenDirAt(src, name)), to(OpenDirAt(dst, name));
      if (from.get() < 0 || to.get() < 0) {
        ok = Failed("open", sub);
        continue;
      }
      ok = CopyTree(from.get(), to.get(), uid, gid, sub, depth + 1) && ok;
      if (fchown(to.get(), uid, gid) != 0 || fchmod(to.get(), st.st_mode & 01777) != 0)
        ok = Failed("give", sub);
    }
  }
  closedir(dir);
  return ok;
}

}  // namespace

int InitHomeDir(const std::string& user, const std::string& home, const std::string& skeleton,
                const std::string& /*upn*/, const std::string& /*winKrbName*/, uid_t uid,
                gid_t gid, bool /*force*/) {
  std::vector<std::string> parts;
  for (size_t at = 0; at < home.size();) {
    size_t end = home.find('/', at);
    if (end == std::string::npos) end = home.size();
    if (end > at) parts.push_back(home.substr(at, end - at));
    at = end + 1;
  }
  if (home.empty() || home[0] != '/' || parts.empty()) {
    ZOLT_LOGN(kLogger, zolt::Logger::WARN, "home directory '%s' of %s is not a full path",
              home.c_str(), user.c_str());
    return HOME_UNSAFE;
  }
  for (const std::string& p : parts) {
    if (p == "." || p == "..") {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN, "home directory '%s' of %s is not a plain path",
                home.c_str(), user.c_str());
      return HOME_UNSAFE;
    }
  }
  auto unsafe = [&](const std::string& at) {
    ZOLT_LOGN(kLogger, zolt::Logger::WARN,
              "home directory %s of %s not created: %s is a link or not a directory",
              home.c_str(), user.c_str(), at.c_str());
    return HOME_UNSAFE;
  };
  Fd dir(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return Failed("open", "/"), HOME_FAILED;
  std::string path;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    path += "/" + parts[i];
    int next = OpenDirAt(dir.get(), parts[i].c_str());
    if (next < 0 && errno == ENOENT) {
      if (mkdirat(dir.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST)
        return Failed("create", path), HOME_FAILED;
      next = OpenDirAt(dir.get(), parts[i].c_str());
    }
    if (next < 0) {
      if (errno == ELOOP || errno == ENOTDIR) return unsafe(path);
      return Failed("open", path), HOME_FAILED;
    }
    dir.reset(next);
  }
  const char* base = parts.back().c_str();
  struct stat st;
  bool made = mkdirat(dir.get(), base, kHomeMode) == 0;
  if (!made && errno != EEXIST) return Failed("create", home), HOME_FAILED;
  if (fstatat(dir.get(), base, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return Failed("read", home), HOME_FAILED;
  if (!S_ISDIR(st.st_mode)) return unsafe(home);
  if (!made) {
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "home directory %s of %s exists", home.c_str(),
              user.c_str());
    return HOME_CREATED;
  }
  Fd target(OpenDirAt(dir.get(), base));
  if (target.get() < 0) return Failed("open", home), HOME_FAILED;
  // Made by root, so the mode is ours; the umask may have taken bits away.
  if (fchmod(target.get(), kHomeMode) != 0) return Failed("set the mode of", home), HOME_FAILED;
  bool ok = true;
  Fd skel(open(skeleton.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (skel.get() >= 0) {
    ok = CopyTree(skel.get(), target.get(), uid, gid, home, 0);
  } else if (errno != ENOENT) {
    ok = Failed("open", skeleton);
  }
  if (fchown(target.get(), uid, gid) != 0) return Failed("give", home), HOME_FAILED;
  ZOLT_LOGN(kLogger, zolt::Logger::INFO, "home directory %s created for %s", home.c_str(),
            user.c_str());
  return ok ? HOME_CREATED : HOME_FAILED;
}

}  // namespace torvic
