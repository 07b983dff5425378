#include "lib/client_common/file_replace_core.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirx/random.h"
#include "mirx/rpc_paths.h"

namespace {

// Closes a descriptor and removes a named temporary file unless released.
class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    int saved = errno;
    if (fd >= 0) close(fd);
    if (name) unlink(name);
    free(name);
    errno = saved;
  }
  // Takes the malloc'd `n`.
  void setName(char* n) {
    free(name);
    name = n;
  }
  int fd = -1;
  char* name = nullptr;
};

// `path` followed by `a` and `b`, malloc'd; null with ENOMEM.
char* Joined(const char* path, const char* a, const char* b) {
  char* s = nullptr;
  if (asprintf(&s, "%s%s%s", path, a, b) < 0) {
    errno = ENOMEM;
    return nullptr;
  }
  return s;
}

// The directory of `path`, malloc'd; null with ENOMEM.
char* DirectoryOf(const char* path) {
  const char* slash = strrchr(path, '/');
  char* dir = !slash ? strdup(".") : slash == path ? strdup("/")
                                                  : strndup(path, static_cast<size_t>(slash - path));
  if (!dir) errno = ENOMEM;
  return dir;
}

// A named temporary file beside the target (mkstemp's template form).
int OpenNamed(const char* path, const char* marker, TempFile* temp) {
  char* name = Joined(path, marker, ".XXXXXX");
  if (!name) return -1;
  int fd = mkostemp(name, O_CLOEXEC);
  if (fd < 0) {
    int saved = errno;
    free(name);
    errno = saved;
    return -1;
  }
  temp->fd = fd;
  temp->setName(name);
  return 0;
}

// Gives the unnamed file open on `fd` the name `name`; fails with EEXIST when
// the name exists.
int LinkDescriptor(int fd, const char* name) {
  char fdPath[64];
  snprintf(fdPath, sizeof fdPath, kProcSelfFdFormat, fd);
  return linkat(AT_FDCWD, fdPath, AT_FDCWD, name, AT_SYMLINK_FOLLOW);
}

// Gives the unnamed file a temporary name beside the target; a name that
// exists is refused, and then another is drawn.
int LinkUnnamed(const char* path, const char* marker, TempFile* temp) {
  static const char kNameChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  char* name = Joined(path, marker, ".XXXXXX");
  if (!name) return -1;
  char* draws = name + strlen(name) - 6;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned char draw[6];
    if (QhnSecureRandom(draw, sizeof draw) != 0) break;
    for (size_t i = 0; i < sizeof draw; ++i) draws[i] = kNameChars[draw[i] % (sizeof kNameChars - 1)];
    if (LinkDescriptor(temp->fd, name) == 0) {
      temp->setName(name);
      return 0;
    }
    if (errno != EEXIST) break;
  }
  int saved = errno;
  free(name);
  errno = saved;
  return -1;
}

// Puts the synced temporary file in place: renamed over the target, or, when
// an existing target is kept, linked to its name (link(2) never replaces one).
int PutInPlace(const char* path, const FileReplaceOptions& options, bool unnamed,
               TempFile* temp) {
  if (!options.replaceExisting)
    return unnamed ? LinkDescriptor(temp->fd, path) : link(temp->name, path);
  if (unnamed && LinkUnnamed(path, options.tempMarker, temp) != 0) return -1;
  if (rename(temp->name, path) != 0) return -1;
  temp->setName(nullptr);
  return 0;
}

// The steps after the checks on the target: write, own, sync, put in place,
// sync the directory.
int WriteAndPlace(const char* path, const char* dir, FileContentCallback writeContent,
                  void* context, const FileReplaceOptions& options, mode_t mode, uid_t uid,
                  gid_t gid) {
  TempFile temp;
  temp.fd = open(dir, O_WRONLY | O_TMPFILE | O_CLOEXEC, 0600);
  const bool unnamed = temp.fd >= 0;
  const bool chown = uid != static_cast<uid_t>(-1) || gid != static_cast<gid_t>(-1);
  // The owner first: changing it clears set-id bits that the mode then sets.
  if ((!unnamed && OpenNamed(path, options.tempMarker, &temp) != 0) ||
      writeContent(temp.fd, context) != 0 ||
      (chown && fchown(temp.fd, uid, gid) != 0 && errno != EPERM) ||
      fchmod(temp.fd, mode) != 0 || fsync(temp.fd) != 0 ||
      PutInPlace(path, options, unnamed, &temp) != 0)
    return -1;
  int dirFd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0) return -1;
  int rc = fsync(dirFd);
  close(dirFd);
  return rc;
}

}  // namespace

int ReplaceFile(const char* path, FileContentCallback writeContent, void* context,
                const FileReplaceOptions& options) {
  mode_t mode = options.mode;
  uid_t uid = options.uid;
  gid_t gid = options.gid;
  struct stat st;
  if (lstat(path, &st) == 0) {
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
  char* dir = DirectoryOf(path);
  if (!dir) return -1;
  int rc = WriteAndPlace(path, dir, writeContent, context, options, mode, uid, gid);
  int saved = errno;
  free(dir);
  errno = saved;
  return rc;
}
