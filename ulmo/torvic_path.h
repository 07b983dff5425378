// File-system paths of the directory-client programs, directory iteration
// and output files that pass the file security checks first.
//
// A path is a list of directory components, a file name (may be empty) and
// an absolute flag. Texts are parsed like the framework's paths (zolt::Path):
// "/" and "\" separate components, only a leading "/" makes a path absolute,
// nothing is normalised. The display form shows spaces as "_"; the real form
// (what system calls get) keeps them. File-system operations are the
// framework's, reporting failures with this family's exceptions.
#ifndef OSTREL_ULMO_TORVIC_PATH_H
#define OSTREL_ULMO_TORVIC_PATH_H

#include <dirent.h>
#include <stdio.h>

#include <cstdint>
#include <iterator>
#include <list>
#include <ostream>
#include <streambuf>
#include <string>

#include "lib/client_common/secure_open.h"

namespace torvic {

class Path {
 public:
  Path() = default;
  Path(const std::string& text);  // NOLINT: implicit like a string
  Path(const char* text);         // NOLINT
  Path(const Path&) = default;
  Path& operator=(const Path&) = default;
  ~Path() = default;

  // The first directory component, "" when there is none.
  std::string front() const { return components_.empty() ? std::string() : components_.front(); }
  // The file name, else the last directory component, else "".
  std::string back() const;
  void pop_front() {
    if (!components_.empty()) components_.pop_front();
  }
  // Empties the file name when there is one, else drops the last component.
  void pop_back();
  // No components, no file name and not the root.
  bool empty() const { return components_.empty() && file_.empty() && absolute_ != 1; }
  void clear();
  bool isAbsolute() const { return absolute_ == 1; }
  const std::list<std::string>& components() const { return components_; }
  const std::string& fileName() const { return file_; }

  // A path whose file name is `name` as it stands (no separators parsed).
  static Path fromFileName(const std::string& name);

  std::string string(char separator = '/', bool keepSpaces = false) const;
  std::string realString() const { return string('/', true); }
  std::string winString() const { return string('\\', true); }

  // Joins; an absolute right side throws torvic::BadDataException.
  Path operator/(const Path& other) const;
  Path& operator/=(const Path& other);
  bool operator<(const Path& other) const { return string() < other.string(); }
  bool operator==(const Path& other) const;

  static bool exists(const Path& p);
  static bool is_directory(const Path& p);
  static void createDirectories(const Path& p, unsigned int mode);
  static void remove(const Path& p, bool recursive);
  static void rename(const Path& from, const Path& to);
  void chmod(unsigned int mode) const;
  void chown(int uid, int gid) const;

 private:
  std::list<std::string> components_;
  std::string file_;
  int32_t absolute_ = 0;
};

std::ostream& operator<<(std::ostream& os, const Path& p);

class directory_iterator {
 public:
  typedef std::input_iterator_tag iterator_category;
  typedef Path value_type;
  typedef std::ptrdiff_t difference_type;
  typedef const Path* pointer;
  typedef const Path& reference;

  directory_iterator() = default;  // ended
  // Stands on the first entry other than "." and "..". Throws
  // torvic::NotFoundException "<dir>: No such directory" when the path does
  // not exist, torvic::SystemException "<dir>: Failed to open" (errno) when it
  // cannot be opened.
  explicit directory_iterator(const Path& dir);
  ~directory_iterator();
  directory_iterator(const directory_iterator&) = delete;
  directory_iterator& operator=(const directory_iterator&) = delete;

  // Next entry; at the end the stream is closed and the iterator equals end().
  directory_iterator& operator++();
  const Path& operator*() const { return current_; }
  const Path* operator->() const { return &current_; }
  bool operator!=(const directory_iterator& other) const { return dir_ != other.dir_; }
  bool operator==(const directory_iterator& other) const { return dir_ == other.dir_; }

  static const directory_iterator& end();

 private:
  Path path_;
  Path current_;
  DIR* dir_ = nullptr;
  struct dirent* entry_ = nullptr;
};

// Opens `path` for writing (write mode 1 appends, any other value truncates)
// and returns a 1024-byte stdio stream buffer over it through the out
// parameters. A new file gets `permissions` limited to 0640; a symbolic link
// at the path is never followed. With `secure`, the file must also pass the
// security checks (root-owned, not world-writable, one link). Throws
// torvic::FileSecurityException with the path and the status on failure.
void GetWriteStreamBuf(const char* path, std::streambuf** buf, FILE** file,
                       unsigned int permissions, int writeMode, bool secure);

// Opens `path` for reading and returns a 1024-byte stdio stream buffer over
// it through the out parameters. With `secure`, the file must pass the
// security checks (root-owned, not world-writable, one link, no symbolic
// link). Throws torvic::FileSecurityException with the path and the status
// on failure (SEC_NO_SUCH_FILE for a missing file).
void GetReadStreamBuf(const char* path, std::streambuf** buf, FILE** file, bool secure);

// An output stream over GetWriteStreamBuf.
class base_ofstream : public std::ostream {
 public:
  base_ofstream(const char* path, uint32_t permissions, int writeMode, bool secure);
  ~base_ofstream() override;

 private:
  std::streambuf* buf_ = nullptr;
  FILE* file_ = nullptr;
};

// An output file that passes the file security checks before it is opened.
class secure_ofstream : public base_ofstream {
 public:
  secure_ofstream(const char* path, uint32_t permissions, int writeMode)
      : base_ofstream(path, permissions, writeMode, true) {}
};

}  // namespace torvic

#endif
