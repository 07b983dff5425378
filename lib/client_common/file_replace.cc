#include "lib/client_common/file_replace.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "mirx/full_io.h"
#include "mirx/random.h"
#include "mirx/rpc_paths.h"

namespace {

// Closes a descriptor and removes a named temporary file unless released.
class TempFile {
 public:
  ~TempFile() {
    int saved = errno;
    if (fd >= 0) close(fd);
    if (!name.empty()) unlink(name.c_str());
    errno = saved;
  }
  int fd = -1;
  std::string name;
};

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// A named temporary file beside the target (mkstemp's template form).
int OpenNamed(const std::string& path, const std::string& marker, TempFile* temp) {
  std::string tmpl = path + marker + ".XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) return -1;
  temp->fd = fd;
  temp->name = buf.data();
  return 0;
}

// Gives the unnamed file open on `fd` the name `name`; fails with EEXIST when
// the name exists.
int LinkDescriptor(int fd, const std::string& name) {
  char fdPath[64];
  snprintf(fdPath, sizeof fdPath, kProcSelfFdFormat, fd);
  return linkat(AT_FDCWD, fdPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

// Gives the unnamed file a temporary name beside the target; a name that
// exists is refused, and then another is drawn.
int LinkUnnamed(const std::string& path, const std::string& marker, TempFile* temp) {
  static const char kNameChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char draw[6];
    if (QhnSecureRandom(draw, sizeof draw) != 0) return -1;
    std::string name = path + marker + ".";
    for (unsigned char c : draw) name += kNameChars[c % (sizeof kNameChars - 1)];
    if (LinkDescriptor(temp->fd, name) == 0) {
      temp->name = name;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// Puts the synced temporary file in place: renamed over the target, or, when
// an existing target is kept, linked to its name (link(2) never replaces one).
int PutInPlace(const std::string& path, const FileReplaceOptions& options, bool unnamed,
               TempFile* temp) {
  if (!options.replaceExisting)
    return unnamed ? LinkDescriptor(temp->fd, path) : link(temp->name.c_str(), path.c_str());
  if (unnamed && LinkUnnamed(path, options.tempMarker, temp) != 0) return -1;
  if (rename(temp->name.c_str(), path.c_str()) != 0) return -1;
  temp->name.clear();
  return 0;
}

}  // namespace

int ReplaceFile(const std::string& path, const FileContentWriter& writeContent,
                const FileReplaceOptions& options) {
  mode_t mode = options.mode;
  uid_t uid = options.uid;
  gid_t gid = options.gid;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) {
    if (!options.replaceExisting) {
      errno = EEXIST;
      return -1;
    }
    if (S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
    if (options.keepExisting) {
      mode = st.st_mode & 07777;
      uid = st.st_uid;
      gid = st.st_gid;
    }
  } else if (errno != ENOENT) {
    return -1;
  }
  const std::string dir = DirectoryOf(path);
  TempFile temp;
  temp.fd = open(dir.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  const bool unnamed = temp.fd >= 0;
  if (!unnamed && OpenNamed(path, options.tempMarker, &temp) != 0) return -1;
  if (writeContent(temp.fd) != 0) return -1;
  // The owner first: changing it clears set-id bits that the mode then sets.
  if ((uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1)) &&
      fchown(temp.fd, uid, gid) != 0 && errno != EPERM)
    return -1;
  if (fchmod(temp.fd, mode) != 0 || fsync(temp.fd) != 0) return -1;
  if (PutInPlace(path, options, unnamed, &temp) != 0) return -1;
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  int rc = fsync(dirFd);
  close(dirFd);
  return rc;
}

int ReplaceFile(const std::string& path, const std::string& content,
                const FileReplaceOptions& options) {
  return ReplaceFile(
      path, [&content](int fd) { return WriteFull(fd, content.data(), content.size()); },
      options);
}
