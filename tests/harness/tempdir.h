// A private temporary directory removed with its contents on destruction.
#ifndef OSTREL_TESTS_HARNESS_TEMPDIR_H
#define OSTREL_TESTS_HARNESS_TEMPDIR_H

#include <string>

namespace harness {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string sub(const std::string& name) const;
  // Writes a file below the directory and returns its full path.
  std::string write(const std::string& name, const std::string& contents, int mode = 0644) const;

 private:
  std::string path_;
};

// Reads a whole file; throws std::runtime_error when it cannot be read.
std::string ReadFile(const std::string& path);

// Copies the file `from` to `to`, creating the directories above `to`; the
// copy has `mode`, or without it the mode of `from`. Throws
// std::runtime_error naming the file and the reason when it cannot.
void CopyFile(const std::string& from, const std::string& to, int mode = -1);

// `s` as one word of a /bin/sh command line, whatever it holds (a path with
// a space or a quote).
std::string ShellQuote(const std::string& s);

}  // namespace harness

#endif
