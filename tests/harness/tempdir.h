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

}  // namespace harness

#endif
