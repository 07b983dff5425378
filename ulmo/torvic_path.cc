// Paths, directory iteration and checked output files.
#include "ulmo/torvic_path.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ext/stdio_filebuf.h>
#include <iterator>

#include "ulmo/torvic_exception.h"
#include "zolt/error_util.h"
#include "zolt/path.h"

namespace torvic {

namespace {

const char kRoot[] = "/";
const char kSpaceReplacement = '_';
constexpr size_t kStreamBufferSize = 1024;

// Runs a framework path operation, reporting its failures with the
// directory-client exception of the same kind.
template <class F>
auto Framework(F&& op) -> decltype(op()) {
  try {
    return op();
  } catch (const zolt::NotFoundException& e) {
    TORVIC_THROW(torvic::NotFoundException, e.rc(), "%s", e.what());
  } catch (const zolt::BadDataException& e) {
    TORVIC_THROW(torvic::BadDataException, e.rc(), "%s", e.what());
  } catch (const zolt::SystemException& e) {
    TORVIC_THROW(torvic::SystemException, e.rc(), "%s", e.what());
  } catch (const zolt::Base_Exception& e) {
    TORVIC_THROW(torvic::IOException, e.rc(), "%s", e.what());
  }
}

zolt::Path Real(const Path& p) { return zolt::Path(p.realString()); }

}  // namespace

// ---- Path

Path::Path(const std::string& text) {
  zolt::Path parsed(text);
  components_.assign(parsed.begin(), parsed.end());
  absolute_ = parsed.isAbsolute() ? 1 : 0;
  // The framework keeps the file name apart from the components; popping it
  // leaves the component count unchanged exactly when there is one.
  zolt::Path withoutName(parsed);
  withoutName.pop_back();
  if (static_cast<size_t>(std::distance(withoutName.begin(), withoutName.end())) ==
      components_.size())
    file_ = parsed.getFileName();
}

Path::Path(const char* text) : Path(std::string(text != nullptr ? text : "")) {}

Path Path::fromFileName(const std::string& name) {
  Path p;
  p.file_ = name;
  return p;
}

std::string Path::back() const {
  if (!file_.empty()) return file_;
  return components_.empty() ? std::string() : components_.back();
}

void Path::pop_back() {
  if (!file_.empty()) {
    file_.clear();
  } else if (!components_.empty()) {
    components_.pop_back();
  }
}

void Path::clear() {
  components_.clear();
  file_.clear();
  absolute_ = 0;
}

std::string Path::string(char separator, bool keepSpaces) const {
  std::string out = absolute_ == 1 ? kRoot : "";
  bool first = true;
  for (const std::string& c : components_) {
    if (!first) out += separator;
    out += c;
    first = false;
  }
  if (!file_.empty()) {
    if (!first) out += separator;
    out += file_;
  }
  if (!keepSpaces)
    for (char& ch : out)
      if (ch == ' ') ch = kSpaceReplacement;
  return out;
}

Path& Path::operator/=(const Path& other) {
  if (other.absolute_ == 1)
    TORVIC_THROW(torvic::BadDataException, 0, "%s", "Attempt to append root path");
  if (!file_.empty()) components_.push_back(file_);
  components_.insert(components_.end(), other.components_.begin(), other.components_.end());
  file_ = other.file_;
  return *this;
}

Path Path::operator/(const Path& other) const {
  Path p(*this);
  p /= other;
  return p;
}

bool Path::operator==(const Path& other) const {
  return absolute_ == other.absolute_ && components_ == other.components_ && file_ == other.file_;
}

std::ostream& operator<<(std::ostream& os, const Path& p) { return os << p.string(); }

bool Path::exists(const Path& p) {
  return Framework([&] { return zolt::Path::exists(Real(p)); });
}

bool Path::is_directory(const Path& p) {
  return Framework([&] { return zolt::Path::is_directory(Real(p)); });
}

void Path::createDirectories(const Path& p, unsigned int mode) {
  Framework([&] { zolt::Path::createDirectories(Real(p), mode); });
}

void Path::remove(const Path& p, bool recursive) {
  Framework([&] { zolt::Path::remove(Real(p), recursive); });
}

void Path::rename(const Path& from, const Path& to) {
  Framework([&] { zolt::Path::rename(Real(from), Real(to)); });
}

void Path::chmod(unsigned int mode) const {
  Framework([&] { Real(*this).chmod(mode); });
}

void Path::chown(int uid, int gid) const {
  Framework([&] { Real(*this).chown(uid, gid); });
}

// ---- directory_iterator

directory_iterator::directory_iterator(const Path& dir) : path_(dir) {
  const std::string text = dir.string('/', true);
  if (!Path::exists(dir))
    TORVIC_THROW(torvic::NotFoundException, 0, "%s: No such directory", text.c_str());
  dir_ = opendir(dir.realString().c_str());
  if (dir_ == nullptr) {
    int err = errno;
    TORVIC_THROW(torvic::SystemException, err, "%s: Failed to open", text.c_str());
  }
  ++*this;
}

directory_iterator::~directory_iterator() {
  if (dir_ != nullptr) closedir(dir_);
}

directory_iterator& directory_iterator::operator++() {
  if (dir_ == nullptr) return *this;
  while ((entry_ = readdir(dir_)) != nullptr) {
    if (strcmp(entry_->d_name, ".") == 0 || strcmp(entry_->d_name, "..") == 0) continue;
    // The name is taken as it stands: a "\" in it separates nothing.
    current_ = path_ / Path::fromFileName(entry_->d_name);
    return *this;
  }
  closedir(dir_);
  dir_ = nullptr;
  current_.clear();
  return *this;
}

const directory_iterator& directory_iterator::end() {
  static const directory_iterator ended;
  return ended;
}

// ---- output files

void GetWriteStreamBuf(const char* path, std::streambuf** buf, FILE** file,
                       unsigned int permissions, int writeMode, bool secure) {
  const bool append = writeMode == 1;
  SecurityStatus status = SEC_OTHER;
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | (append ? O_APPEND : O_TRUNC);
  mode_t mode = static_cast<mode_t>(permissions & 0640);
  int fd = SecureOpen(path, flags, mode, secure ? SEC_CHECK_ALL : SEC_CHECK_NONE, &status);
  if (fd < 0 && errno == ELOOP) status = SEC_SYMLINK;
  FILE* f = fd >= 0 ? fdopen(fd, append ? "a" : "w") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      status = SecurityStatusFromErrno(errno);
      close(fd);
    }
    throw FileSecurityException(__FILE__, __LINE__, path, status);
  }
  std::ios_base::openmode om = std::ios_base::out | (append ? std::ios_base::app : std::ios_base::out);
  *buf = new __gnu_cxx::stdio_filebuf<char>(f, om, kStreamBufferSize);
  *file = f;
}

void GetReadStreamBuf(const char* path, std::streambuf** buf, FILE** file, bool secure) {
  SecurityStatus status = SEC_OTHER;
  int fd = SecureOpen(path, O_RDONLY, 0, secure ? SEC_CHECK_ALL : SEC_CHECK_NONE, &status);
  FILE* f = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (f == nullptr) {
    if (fd >= 0) {
      status = SecurityStatusFromErrno(errno);
      close(fd);
    }
    throw FileSecurityException(__FILE__, __LINE__, path, status);
  }
  *buf = new __gnu_cxx::stdio_filebuf<char>(f, std::ios_base::in, kStreamBufferSize);
  *file = f;
}

base_ofstream::base_ofstream(const char* path, uint32_t permissions, int writeMode, bool secure)
    : std::ostream(nullptr) {
  GetWriteStreamBuf(path, &buf_, &file_, permissions, writeMode, secure);
  rdbuf(buf_);
}

base_ofstream::~base_ofstream() {
  // Dropping the buffer sets badbit: a stream that throws on it must not
  // throw from here.
  exceptions(std::ios::goodbit);
  rdbuf(nullptr);
  delete buf_;  // flushes into the FILE
  if (file_ != nullptr) fclose(file_);
}

}  // namespace torvic
