// Reading and writing the fixture account files of the tests.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_ACCOUNT_FILES_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_LOCALACCOUNTS_ACCOUNT_FILES_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace accountfiles {

// The file's bytes, "" when it cannot be read.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Creates or truncates `path` with `text` and sets `mode`; false on failure.
inline bool WriteFile(const std::string& path, const std::string& text, mode_t mode = 0644) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (fd < 0) return false;
  bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return ok && chmod(path.c_str(), mode) == 0;
}

}  // namespace accountfiles

#endif
