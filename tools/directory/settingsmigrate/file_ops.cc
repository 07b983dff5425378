#include "tools/directory/settingsmigrate/file_ops.h"

#include <dirent.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "zolt/osport.h"

namespace settingsmigrate {

namespace {

// Longest wait for one copy command.
constexpr int kCopySeconds = 300;

std::vector<char> Buffer(const std::string& s) {
  std::vector<char> b(s.begin(), s.end());
  b.push_back('\0');
  return b;
}

}  // namespace

void splitPath(const std::string& path, std::string& dir, std::string& base) {
  std::vector<char> forDir = Buffer(path), forBase = Buffer(path);
  dir = dirname(forDir.data());
  base = basename(forBase.data());
  if (!dir.empty() && dir[0] == '/') return;
  char cwd[1024];
  if (getcwd(cwd, sizeof cwd) == nullptr) {
    std::cerr << "Unable to get the current working directory\n";
    return;
  }
  dir = std::string(cwd) + "/" + dir;
}

std::string getBaseName(const std::string& path) {
  std::string dir, base;
  splitPath(path, dir, base);
  return base;
}

bool sameDirectory(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool copyFile(std::ostream& progress, const std::string& source, const std::string& destination) {
  if (!exists(source)) {
    std::cerr << "Info: file \"" << source << "\" not found.\n";
    return false;
  }
  std::vector<std::string> args = {"/bin/cp", "-p", source, destination};
  progress << "Executing command ( ";
  for (const std::string& a : args) progress << '"' << a << "\" ";
  progress << ")...\n";
  progress.flush();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  argv.push_back(nullptr);
  int rc = spawnfv_time(0, 0, nullptr, "/bin/cp", argv.data(), kCopySeconds, 1, 0);
  if (rc == 0) return true;
  std::cerr << "Warning: cannot copy file \"" << source << "\".\n";
  return false;
}

void copyDirectoryFiles(std::ostream& progress, const std::string& sourceDir,
                        const std::string& destinationDir) {
  DIR* d = opendir(sourceDir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  for (const std::string& name : names)
    copyFile(progress, sourceDir + "/" + name, destinationDir + "/" + name);
}

}  // namespace settingsmigrate
