// Helpers of the idrepair tests on fixture trees: a file's ids, a file's
// text, and what a body writes to one of the standard streams.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_IDREPAIR_TREE_FILES_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_IDREPAIR_TREE_FILES_H

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace treefiles {

typedef std::pair<unsigned, unsigned> Ids;

// Owner and group of `path` itself (a link: the link); all ones when absent.
inline Ids IdsOf(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Ids(~0u, ~0u);
  return Ids(st.st_uid, st.st_gid);
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// What `body` writes to descriptor `fd` (1 or 2), through the file `spool`.
inline std::string OutputOf(int fd, const std::string& spool, const std::function<void()>& body) {
  std::cout.flush();
  fflush(stdout);
  fflush(stderr);
  int saved = dup(fd);
  int file = open(spool.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
  dup2(file, fd);
  close(file);
  body();
  std::cout.flush();
  fflush(stdout);
  fflush(stderr);
  dup2(saved, fd);
  close(saved);
  return ReadFile(spool);
}

}  // namespace treefiles

#endif
