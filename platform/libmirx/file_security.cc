#include "platform/libmirx/file_security.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/libmirx/argv.h"

namespace torvic {

std::string WorldWritableCheck(const std::string& path) {
  if (path.empty() || path[0] != '/') return std::string();
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) == nullptr) return std::string();
  std::string level = resolved;
  for (;;) {
    struct stat st;
    if (stat(level.c_str(), &st) != 0 || (st.st_mode & S_IWOTH) != 0) return std::string();
    if (level == "/") break;
    size_t slash = level.find_last_of('/');
    level = slash == 0 ? std::string("/") : level.substr(0, slash);
  }
  return resolved;
}

std::string FileSecurityCheck(const std::string& commandLine, bool allowSymlink, bool rootOwned,
                              bool checkParents) {
  ArgV args(commandLine);
  const std::string& program = args.cmd();
  if (program.empty() || program[0] != '/') return std::string();
  struct stat st;
  if (lstat(program.c_str(), &st) != 0) return std::string();
  if (S_ISLNK(st.st_mode)) {
    if (!allowSymlink || stat(program.c_str(), &st) != 0) return std::string();
  }
  if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWOTH) != 0 || (st.st_mode & S_IXUSR) == 0)
    return std::string();
  if (rootOwned && st.st_uid != 0) return std::string();
  if (checkParents) {
    std::string resolved = WorldWritableCheck(program);
    if (resolved.empty()) return std::string();
  }
  return commandLine;
}

std::string DoFileSecChk(const std::string& path, bool checkParents) {
  if (path.empty() || path[0] != '/') return std::string();
  const mode_t kWritableByOthers = S_IWGRP | S_IWOTH;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
      (st.st_mode & kWritableByOthers) != 0)
    return std::string();
  if (checkParents) {
    std::string level = path;
    while (level != "/") {
      const size_t slash = level.find_last_of('/');
      level = slash == 0 ? std::string("/") : level.substr(0, slash);
      if (stat(level.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
          (st.st_mode & kWritableByOthers) != 0)
        return std::string();
    }
  }
  return path;
}

}  // namespace torvic
