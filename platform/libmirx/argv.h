// A command line split into a program path and an argument vector for
// execv, without a shell: words are separated by blanks and tabs; double or
// single quotes group a word (the quotes are dropped) and a backslash
// outside single quotes takes the next character as it stands. Nothing is
// expanded (no variables, globs or redirections).
#ifndef OSTREL_PLATFORM_LIBMIRX_ARGV_H
#define OSTREL_PLATFORM_LIBMIRX_ARGV_H

#include <string>
#include <vector>

namespace torvic {

class ArgV {
 public:
  explicit ArgV(const std::string& commandLine);
  ArgV(const ArgV&) = delete;
  ArgV& operator=(const ArgV&) = delete;

  // The first word (the program), empty for an empty line.
  const std::string& cmd() const { return cmd_; }
  // Every word, the program first, ended by a null pointer; owned here.
  char** operator*() { return pointers_.data(); }
  size_t size() const { return words_.size(); }
  const std::vector<std::string>& words() const { return words_; }

 private:
  std::vector<std::string> words_;
  std::vector<char*> pointers_;
  std::string cmd_;
};

}  // namespace torvic

#endif
