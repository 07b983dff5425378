// File-system paths held as components, and iteration over a directory.
//
// A path is never normalised: "." and ".." stay ordinary components. Both "/"
// and "\" separate components when a text is parsed; only a leading "/" makes
// a path absolute. The display form shows every space as "_"; the real form
// (what system calls receive) keeps them.
#ifndef OSTREL_ZOLT_PATH_H
#define OSTREL_ZOLT_PATH_H

#include <dirent.h>

#include <iterator>
#include <list>
#include <ostream>
#include <string>

namespace zolt {

static const std::string ROOT = "/";
static const std::string SPACE_REPLACEMENT = "_";

class Path {
 public:
  Path() : absolute_(false) {}
  Path(std::string text) : absolute_(false) { parsePath(text); }  // NOLINT: implicit
  Path(const char* text) : absolute_(false) { parsePath(text ? text : ""); }  // NOLINT

  // Joins (as /=); an absolute right side throws BadDataException.
  Path operator/(const Path& other) const;
  Path& operator/=(const Path& other);

  // The text with `separator`; spaces kept or shown as "_".
  std::string string(char separator = '/', bool keepSpaces = false) const;
  std::string realString() const { return string('/', true); }
  std::string winString() const { return string('\\', true); }
  bool operator<(const Path& other) const { return string() < other.string(); }

  std::string getFileName() const;
  std::string back() const { return getFileName(); }
  std::string getExtension() const;
  std::string getFileNameWithoutExtension() const;
  Path getParent() const {
    Path p(*this);
    p.pop_back();
    return p;
  }
  void pop_back();
  std::list<std::string>::const_iterator begin() const { return components_.begin(); }
  std::list<std::string>::const_iterator end() const { return components_.end(); }
  bool empty() const { return components_.empty() && last_.empty() && !absolute_; }
  bool isAbsolute() const { return absolute_; }

  static bool exists(const Path& p);
  static bool isWritable(const Path& p);
  static bool is_directory(const Path& p);
  static void createDirectories(const Path& p, unsigned int mode);
  static void remove(const Path& p, bool recursive);
  static void rename(const Path& from, const Path& to);
  void chown(int uid, int gid) const;
  void chmod(unsigned int mode) const;

 private:
  void parsePath(const std::string& text);

  std::list<std::string> components_;
  std::string last_;
  bool absolute_;
};

std::ostream& operator<<(std::ostream& os, const Path& p);

class directory_iterator {
 public:
  typedef std::input_iterator_tag iterator_category;
  typedef Path value_type;
  typedef std::ptrdiff_t difference_type;
  typedef const Path* pointer;
  typedef const Path& reference;

  directory_iterator() : dir_(nullptr), entry_(nullptr) {}
  explicit directory_iterator(const Path& dir);
  ~directory_iterator();
  directory_iterator(const directory_iterator&) = delete;
  directory_iterator& operator=(const directory_iterator&) = delete;

  directory_iterator& operator++();
  const Path& operator*() const { return current_; }
  const Path* operator->() const { return &current_; }
  bool operator!=(const directory_iterator& other) const { return dir_ != other.dir_; }
  bool operator==(const directory_iterator& other) const { return dir_ == other.dir_; }

  static const directory_iterator& end();

 private:
  Path dir_path_;
  Path current_;
  DIR* dir_;
  struct dirent* entry_;
};

}  // namespace zolt

#endif
