// The names in a directory, for the leave tests' checks of what is left.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_HOSTDELIST_DIR_NAMES_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_HOSTDELIST_DIR_NAMES_H

#include <dirent.h>
#include <string.h>

#include <set>
#include <string>

namespace hostdelisttest {

// Every entry but "." and ".."; none when the directory cannot be read.
inline std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return names;
  while (struct dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.insert(e->d_name);
  closedir(d);
  return names;
}

}  // namespace hostdelisttest

#endif
