#include "tools/directory/idrepair/file_walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/statfs.h>
#include <linux/magic.h>
#include <unistd.h>

#include <iostream>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/identity_maps.h"
#include "tools/directory/idrepair/safe_paths.h"

using torvic::Logger;

namespace idrepair {

std::vector<std::string> excludeList;
std::set<FileID> DirsVisited;
void (*WalkProbe)(const char* stage, const std::string& path) = nullptr;

namespace {

bool gPreserveBits = false;
int gDepth = 0;
bool gLogFailed = false;

// Counts one directory level for the time it is walked.
class DepthLevel {
 public:
  DepthLevel() { ++gDepth; }
  ~DepthLevel() { --gDepth; }
};

bool logFailed() {
  if (gLogFailed || FileLog.good()) return gLogFailed;
  gLogFailed = true;
  std::cerr << "Error: cannot write private log file " << FileLog.path()
            << "; no further file is changed" << std::endl;
  return true;
}

// Logged under the function's name; on standard error when `show`.
void note(const char* fn, const std::string& text, bool show) {
  TORVIC_LOG(torvic::getLogger("cli.idrepair"), Logger::DEBUG, "%s: %s", fn, text.c_str());
  if (show) std::cerr << text << std::endl;
}

bool chatty(const Options& o) { return o.verbose || o.debug; }
bool chattySkips(const Options& o) { return o.showSkipped || o.verbose || o.debug; }

void appendName(std::string& path, const std::string& name) {
  if (!path.empty() && path.back() != '/') path += '/';
  path += name;
}

// The entry `name` of `dirFd` lies on NFS (a link: its target).
bool entryOnNfs(int dirFd, const char* name, bool isLink) {
  OwnedFd fd(openat(dirFd, name, O_PATH | O_CLOEXEC | (isLink ? 0 : O_NOFOLLOW)));
  return fd.valid() && IsNfsFd(fd.get());
}

std::string idPair(unsigned long u, unsigned long g) {
  return "[" + std::to_string(u) + "/" + std::to_string(g) + "]";
}

unsigned long idText(int id) { return static_cast<unsigned long>(static_cast<long>(id)); }

}  // namespace

void initExcludeList() {
  excludeList.push_back("/proc/");
  excludeList.push_back("/sys/");
}

bool isExcluded(const std::string& path) {
  std::string p = path;
  if (p.empty() || p.back() != '/') p += '/';
  for (const std::string& e : excludeList)
    if (e == p) return true;
  return false;
}

bool isNFS(const std::string& path) {
  struct statfs fs;
  return statfs(path.c_str(), &fs) == 0 && fs.f_type == NFS_SUPER_MAGIC;
}

void restoreFullpath(std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;
  path.erase(slash == 0 ? 1 : slash);
}

bool checkMountCross(const std::string& path, const struct stat& st, uint64_t dev,
                     const Options& o) {
  if (dev == 0 || dev == st.st_dev) return false;
  if (o.xdev) return true;
  note("checkMountCross", "Crossing mount point: " + path, o.showSkipped && o.showDetail);
  return false;
}

int MapFilesInDir(const std::string& path, uint64_t dev, const Options& o) {
  if (!o.nfs && isNFS(path)) {
    note("MapFilesInDir", "Skip dealing with NFS: Path=" + path, o.showSkipped && o.showDetail);
    return 0;
  }
  gPreserveBits =
      torvic::Props(false, false).getBool(torvic::PN::IDREPAIR_PRESERVE_EXECUTION_BITS, false);
  size_t slash = path.rfind('/');
  std::string parent = (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/";
  OwnedFd parentFd(open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentFd.valid()) return 166;
  std::string walkPath = path;
  EntryType top;
  top.dev = dev;
  top.name = getBasename(path);
  gDepth = 0;
  gLogFailed = false;
  int rc = ProcessFilesInDir(walkPath, parentFd.get(), top, true, o);
  return gLogFailed ? 161 : rc;
}

int ProcessFilesInDir(std::string& path, int parentFd, const EntryType& dir, bool viaLink,
                      const Options& o) {
  if (isExcluded(path)) {
    note("ProcessFilesInDir", path + " found in exclude list. Skipping.", o.debug);
    restoreFullpath(path);
    return 0;
  }
  if (gDepth > MAX_WALK_DEPTH) {
    note("ProcessFilesInDir",
         "Warning: skipping " + path + ": more than " + std::to_string(MAX_WALK_DEPTH) +
             " directory levels",
         true);
    restoreFullpath(path);
    return 0;
  }
  DepthLevel level;
  // A directory found in the walk is opened only as what was examined: not
  // through a link it was swapped for, and with its device and inode.
  std::string base = getBasename(path);
  if (WalkProbe != nullptr && dir.ino != 0) WalkProbe("descend", path);
  OwnedFd fd(openat(parentFd, base.c_str(),
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC | (viaLink ? 0 : O_NOFOLLOW)));
  if (!fd.valid()) {
    note("ProcessFilesInDir", "Error: cannot opendir: " + path + ": " + strerror(errno), true);
    restoreFullpath(path);
    return 166;
  }
  struct stat ds;
  if (fstat(fd.get(), &ds) != 0 ||
      (dir.ino != 0 && (ds.st_dev != dir.dev || ds.st_ino != dir.ino))) {
    note("ProcessFilesInDir",
         "Warning: skipping " + path + ": " + "replaced by another file during the walk", true);
    restoreFullpath(path);
    return 0;
  }
  DIR* listing = fdopendir(dup(fd.get()));
  if (listing == nullptr) {
    note("ProcessFilesInDir", "Error: cannot opendir: " + path + ": " + strerror(errno), true);
    restoreFullpath(path);
    return 166;
  }
  std::vector<EntryType> subdirs;
  while (struct dirent* de = readdir(listing)) {
    const char* name = de->d_name;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    struct stat st;
    if (fstatat(fd.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      note("ProcessFilesInDir",
           "Warning: skipping " + path + "/" + name + ": " + strerror(errno), true);
      continue;
    }
    // Only a mount point or a link can lead off this directory's file system.
    if (!o.nfs && (st.st_dev != ds.st_dev || S_ISLNK(st.st_mode)) &&
        entryOnNfs(fd.get(), name, S_ISLNK(st.st_mode))) {
      note("ProcessFilesInDir", "Skip dealing with NFS: Path=" + path + "/" + name,
           o.showSkipped && o.showDetail);
      continue;
    }
    appendName(path, name);
    EntryType e;
    e.name = name;
    e.isLink = S_ISLNK(st.st_mode);
    if (processEntry(path, fd.get(), e.name, st, ds.st_dev, o, false) != 0 &&
        S_ISDIR(st.st_mode)) {
      e.dev = st.st_dev;
      e.ino = st.st_ino;
      subdirs.push_back(e);
    }
    restoreFullpath(path);
    if (gLogFailed) break;
  }
  closedir(listing);
  while (!subdirs.empty() && !gLogFailed) {
    EntryType e = subdirs.back();
    subdirs.pop_back();
    appendName(path, e.name);
    ProcessFilesInDir(path, fd.get(), e, e.isLink, o);
  }
  restoreFullpath(path);
  return 0;
}

int processEntry(std::string& path, int dirFd, const std::string& name, struct stat& st,
                 uint64_t dev, const Options& o, bool followed) {
  const mode_t mode = st.st_mode;
  FileID id(st.st_dev, st.st_ino, path);
  if (chatty(o)) note("processEntry", "checking " + path + " ...", true);
  bool decide = false;
  if (FileLog.HaveChanged(id)) {
    if (!FileLog.HavePathname(id)) {
      if (chattySkips(o)) note("processEntry", "Added Link: " + path, true);
      if (o.commit && !o.preview) FileLog.WriteLink(id);
    } else if (chattySkips(o)) {
      note("processEntry", "Skipping already changed file: " + path, true);
    }
    decide = true;
  }
  if (!decide && S_ISDIR(mode) && checkMountCross(path, st, dev, o)) {
    if (chattySkips(o)) note("processEntry", "Skipping Directory cross-device: " + path, true);
    return 0;
  }
  const int owner = static_cast<int>(st.st_uid), group = static_cast<int>(st.st_gid);
  auto newOwner = UidMap.find(owner);
  auto newGroup = GidMap.find(group);
  if (!decide && (newOwner != UidMap.end() || newGroup != GidMap.end())) {
    int uid = owner, gid = group;
    bool zoneGroup = false;
    if (newOwner != UidMap.end()) {
      auto local = LocalPrimaryGID4LocalUIDMap.find(owner);
      auto zone = ZonePrimaryGID4LocalUIDMap.find(owner);
      if (local != LocalPrimaryGID4LocalUIDMap.end() && local->second == group &&
          zone != ZonePrimaryGID4LocalUIDMap.end()) {
        gid = zone->second;
        zoneGroup = true;
      }
      uid = newOwner->second;
    }
    if (!zoneGroup && newGroup != GidMap.end()) gid = newGroup->second;
    if (o.preview) {
      std::string line = "chown " + path + " " + idPair(idText(owner), idText(group)) + " -> " +
                         idPair(idText(uid), idText(gid));
      TORVIC_LOG(torvic::getLogger("cli.idrepair"), Logger::DEBUG, "processEntry: %s",
                 line.c_str());
      std::cout << line << "\n";
    } else {
      if (chatty(o)) note("processEntry", "changed ownership of " + path, true);
      if (o.commit) {
        // The change goes to the inode examined above, through a descriptor:
        // a name swapped since (for a hard link to another file) is refused.
        if (WalkProbe != nullptr) WalkProbe("change", path);
        struct stat now;
        OwnedFd file(OpenSameFile(dirFd, name, followed, st.st_dev, st.st_ino, now));
        if (!file.valid() || now.st_uid != st.st_uid || now.st_gid != st.st_gid) {
          note("processEntry",
               "Warning: skipping " + path + ": " +
                   (file.valid() ? "owner changed during the walk" : strerror(errno)),
               true);
          return 0;
        }
        id.SetIDs(owner, group);
        FileLog.PrepareNew(id, followed);
        if (logFailed()) return 0;
        if (ChownFd(file.get(), uid, gid) != 0) {
          int err = errno;
          note("processEntry", "Error: cannot chown: " + path + ": " + strerror(err), true);
          FileLog.UnsuccessfulAddition();
          if (o.nfs && IsNfsFd(file.get())) {
            note("processEntry",
                 "Please check if root_squash or all_squash has been set on NFS server.", true);
            return 0;
          }
        } else {
          if (gPreserveBits && (mode & 07000) != 0 && ChmodFd(file.get(), mode) != 0) {
            int err = errno;
            note("processEntry",
                 "Failed to set the execution bits of " + name + " back by chmod(): errno=" +
                     std::to_string(err) + " (" + strerror(err) + ")",
                 true);
          }
          FileLog.CompleteAddition(uid, gid);
          if (logFailed()) return 0;
        }
      }
    }
  }
  if (S_ISDIR(mode)) {
    FileID d(st.st_dev, st.st_ino, path);
    if (DirsVisited.count(d) != 0) {
      note("processEntry", "Skipping Already Visited Dir: " + path, o.showSkipped);
      return 0;
    }
    DirsVisited.insert(d);
    return 1;
  }
  if (S_ISLNK(mode)) {
    if (!o.follow) {
      note("processEntry", "Skipping symlink: " + path, o.showSkipped);
      return 0;
    }
    if (fstatat(dirFd, name.c_str(), &st, 0) != 0) {
      int err = errno;
      note("processEntry",
           "Warning: skipping file " + path +
               " since it or a directory component is no longer accessible.",
           true);
      note("processEntry", "can not stat " + path + ": " + strerror(err), false);
      return 0;
    }
    return processEntry(path, dirFd, name, st, dev, o, true);
  }
  return 0;
}

}  // namespace idrepair
