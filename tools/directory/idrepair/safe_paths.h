// Path and descriptor helpers of the walk and the undo. Both act as root on
// trees that other users can change, so every change is made through a
// descriptor of the very file that was examined: a name swapped for a link
// or for another file between the look and the change is refused, never
// followed.
#ifndef OSTREL_TOOLS_DIRECTORY_IDREPAIR_SAFE_PATHS_H
#define OSTREL_TOOLS_DIRECTORY_IDREPAIR_SAFE_PATHS_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace idrepair {

// The part after the last "/"; the whole path when it has no "/" or is one
// character long.
std::string getBasename(const std::string& path);
// The part before the last "/", under the same rule ("/a" gives "").
std::string getDirname(const std::string& path);

// An owned descriptor.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  ~OwnedFd() { reset(); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  void reset(int fd = -1);
  void release() { fd_ = -1; }

 private:
  int fd_;
};

// Opens the directory `path` (absolute; "" is "/") one component at a time
// from "/". A symbolic link on the way is followed only when root owns it
// (its target by the same rule); any other gives ELOOP. -1 with errno set
// on failure.
int OpenDirNoFollow(const std::string& path);
// An O_PATH descriptor of `name` in `dirFd` (the link itself unless
// `follow`) that refers to the file `dev`/`ino`; -1 with errno set (ESTALE
// for another file) otherwise. `st` receives the file's status.
int OpenSameFile(int dirFd, const std::string& name, bool follow, dev_t dev, ino_t ino,
                 struct stat& st);
// chown and chmod of the file behind an O_PATH descriptor; 0 or -1 with errno.
int ChownFd(int fd, uid_t uid, gid_t gid);
int ChmodFd(int fd, mode_t mode);
// True when the descriptor's file lies on NFS.
bool IsNfsFd(int fd);

}  // namespace idrepair

#endif
