#include "zolt/path.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zolt/error_util.h"

namespace zolt {

namespace {

std::string ErrorText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

// Paths are inserted into messages as text, never as a format.
[[noreturn]] void ThrowEmpty() { ZOLT_THROW(BadDataException, 0, "%s", "Empty path"); }

void RequireNonEmpty(const Path& p) {
  if (p.empty()) ThrowEmpty();
}

}  // namespace

void Path::parsePath(const std::string& text) {
  size_t pos = 0;
  if (text.compare(0, ROOT.size(), ROOT) == 0) {
    absolute_ = true;
    pos = ROOT.size();
  }
  for (;;) {
    size_t sep = text.find_first_of("/\\", pos);
    if (sep == std::string::npos) break;
    if (sep > pos) components_.push_back(text.substr(pos, sep - pos));
    pos = sep + 1;
  }
  last_ = text.substr(pos);
}

Path& Path::operator/=(const Path& other) {
  if (other.absolute_) ZOLT_THROW(BadDataException, 0, "%s", "Attempt to append root path");
  if (!last_.empty()) components_.push_back(last_);
  components_.insert(components_.end(), other.components_.begin(), other.components_.end());
  last_ = other.last_;
  return *this;
}

Path Path::operator/(const Path& other) const {
  Path p(*this);
  p /= other;
  return p;
}

std::string Path::string(char separator, bool keepSpaces) const {
  std::string out = absolute_ ? ROOT : std::string();
  for (const auto& c : components_) {
    out += c;
    out += separator;
  }
  if (last_.empty()) {
    size_t sep = out.rfind(separator);
    if (sep != std::string::npos) out.erase(sep);
  } else {
    out += last_;
  }
  if (!keepSpaces) {
    for (size_t i = out.find(' '); i != std::string::npos; i = out.find(' ', i + 1)) {
      out.replace(i, 1, SPACE_REPLACEMENT);
    }
  }
  if (out.empty() && absolute_) out = ROOT;
  return out;
}

std::ostream& operator<<(std::ostream& os, const Path& p) { return os << p.string(); }

std::string Path::getFileName() const {
  if (!last_.empty()) return last_;
  return components_.empty() ? std::string() : components_.back();
}

std::string Path::getExtension() const {
  std::string name = getFileName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

std::string Path::getFileNameWithoutExtension() const {
  std::string name = getFileName();
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

void Path::pop_back() {
  if (!last_.empty()) last_.clear();
  else if (!components_.empty()) components_.pop_back();
}

bool Path::exists(const Path& p) {
  if (p.empty()) return false;
  struct stat st;
  return stat(p.realString().c_str(), &st) == 0;
}

bool Path::isWritable(const Path& p) {
  RequireNonEmpty(p);
  if (access(p.realString().c_str(), W_OK) == 0) return true;
  int err = errno;
  if (err == EACCES) return false;
  ZOLT_THROW(NotFoundException, -1, "Cannot access %s: %s", p.string().c_str(),
             ErrorText(err).c_str());
}

bool Path::is_directory(const Path& p) {
  RequireNonEmpty(p);
  struct stat st;
  if (stat(p.realString().c_str(), &st) != 0) {
    int err = errno;
    ZOLT_THROW(NotFoundException, -1, "Cannot stat %s: %s", p.string().c_str(),
               ErrorText(err).c_str());
  }
  return S_ISDIR(st.st_mode);
}

void Path::createDirectories(const Path& p, unsigned int mode) {
  RequireNonEmpty(p);
  Path parent = p.getParent();
  if (!exists(parent)) createDirectories(parent, mode);
  int rc = mkdir(p.realString().c_str(), mode);
  int err = errno;
  p.chmod(mode);
  if (rc != 0) {
    ZOLT_THROW(IOException, -1, "Cannot create directory %s: %s", p.string().c_str(),
               ErrorText(err).c_str());
  }
}

void Path::remove(const Path& p, bool recursive) {
  RequireNonEmpty(p);
  const std::string real = p.realString();
  struct stat st;
  if (lstat(real.c_str(), &st) != 0) {
    // A dangling link is still removed as a link; a missing path is left alone.
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    if (recursive) {
      for (directory_iterator it(p); it != directory_iterator::end(); ++it) remove(*it, true);
    }
    if (rmdir(real.c_str()) != 0) {
      int err = errno;
      ZOLT_THROW(IOException, -1, "Cannot remove directory %s: %s", p.string().c_str(),
                 ErrorText(err).c_str());
    }
    return;
  }
  if (unlink(real.c_str()) != 0) {
    int err = errno;
    ZOLT_THROW(IOException, -1, "Cannot remove file %s: %s", p.string().c_str(),
               ErrorText(err).c_str());
  }
}

void Path::rename(const Path& from, const Path& to) {
  RequireNonEmpty(from);
  RequireNonEmpty(to);
  if (::rename(from.realString().c_str(), to.realString().c_str()) != 0) {
    int err = errno;
    ZOLT_THROW(IOException, -1, "Cannot rename %s to %s: %s", from.string().c_str(),
               to.string().c_str(), ErrorText(err).c_str());
  }
}

void Path::chown(int uid, int gid) const {
  if (::chown(realString().c_str(), static_cast<uid_t>(uid), static_cast<gid_t>(gid)) != 0) {
    int err = errno;
    ZOLT_THROW(IOException, 0, "Can't change owner of %s to %d/%d: %s", string().c_str(), uid,
               gid, ErrorText(err).c_str());
  }
}

void Path::chmod(unsigned int mode) const {
  if (::chmod(realString().c_str(), mode) != 0) {
    int err = errno;
    ZOLT_THROW(IOException, 0, "Can't change permissions of %s to %x: %s", string().c_str(),
               mode, ErrorText(err).c_str());
  }
}

directory_iterator::directory_iterator(const Path& dir)
    : dir_path_(dir), dir_(nullptr), entry_(nullptr) {
  if (!Path::exists(dir)) {
    ZOLT_THROW(NotFoundException, 0, "%s: No such directory", dir.string().c_str());
  }
  dir_ = opendir(dir.realString().c_str());
  if (dir_ == nullptr) {
    int err = errno;
    ZOLT_THROW(SystemException, err, "%s: Failed to open", dir.string().c_str());
  }
  ++*this;
}

directory_iterator::~directory_iterator() {
  if (dir_ != nullptr) closedir(dir_);
}

directory_iterator& directory_iterator::operator++() {
  while ((entry_ = readdir(dir_)) != nullptr) {
    if (strcmp(entry_->d_name, ".") != 0 && strcmp(entry_->d_name, "..") != 0) {
      current_ = dir_path_ / Path(std::string(entry_->d_name));
      return *this;
    }
  }
  closedir(dir_);
  dir_ = nullptr;
  current_ = Path();
  return *this;
}

const directory_iterator& directory_iterator::end() {
  static const directory_iterator endIterator;
  return endIterator;
}

}  // namespace zolt
