#include "zolt/file_util.h"

#include <errno.h>
#include <fcntl.h>
#include <regex.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <vector>

#include "zolt/error_util.h"
#include "zolt/log.h"
#include "zolt/zolt_string.h"

namespace {

const char kLogger[] = "util.file";

// Throws the framework's failed-system-call exception when rc is -1.
void Guard(int rc) {
  if (rc == -1) ZOLT_THROW_OSCALL(errno);
}

std::string ErrorText(int err) {
  char buf[256];
  return strerror_r(err, buf, sizeof buf);
}

}  // namespace

void FileDescriptor::close() {
  if (fd_ != -1) {
    ::close(fd_);
    fd_ = -1;
  }
}

Directory::Directory(const char* path) : dir_(opendir(path)) {
  if (dir_ == nullptr) {
    ZOLT_THROW_ERRNO(NotFoundException, errno, "Cannot open directory %s", path ? path : "");
  }
}

Directory::~Directory() {
  if (dir_ != nullptr) closedir(dir_);
}

struct dirent* Directory::readdir() { return ::readdir(dir_); }

AutoFileDelete::~AutoFileDelete() {
  if (!name_.empty()) unlink(name_.c_str());
}

int mkstemp(std::string& tmpl) {
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  int fd = ::mkstemp(buf.data());
  if (fd >= 0) {
    tmpl.assign(buf.data());
    return fd;
  }
  int saved = errno;
  // The template is left in the buffer; make sure nothing stays behind.
  if (unlink(buf.data()) != 0 && errno != ENOENT) {
    int err = errno;
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "%s: %s", buf.data(), ErrorText(err).c_str());
    fprintf(stderr, "%s: %s\n", buf.data(), ErrorText(err).c_str());
  }
  errno = saved;
  return -1;
}

int mkstemp(std::string& tmpl, unsigned int mode, int uid, int gid) {
  int fd = mkstemp(tmpl);
  if (fd < 0) return fd;
  try {
    Guard(fchmod(fd, mode));
    Guard(fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)));
  } catch (...) {
    // A file whose mode or owner could not be set is not handed out.
    close(fd);
    unlink(tmpl.c_str());
    throw;
  }
  return fd;
}

namespace {
void OpenTempFileImpl(char* tmpl, int mode, bool chown, int uid, int gid, std::ofstream& out) {
  FileDescriptor fd(::mkstemp(tmpl));
  Guard(fd);
  Guard(fchmod(fd, static_cast<mode_t>(mode)));
  if (chown) Guard(fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)));
  out.open(tmpl, std::ios::out | std::ios::trunc);
  fd.close();
}
}  // namespace

void OpenTempFile(char* tmpl, int mode, std::ofstream& out) {
  OpenTempFileImpl(tmpl, mode, false, 0, 0, out);
}

void OpenTempFile(char* tmpl, int mode, int uid, int gid, std::ofstream& out) {
  OpenTempFileImpl(tmpl, mode, true, uid, gid, out);
}

int renameFile(std::string oldName, std::string newName) {
  if (oldName == newName) return 0;
  int rc = rename(oldName.c_str(), newName.c_str());
  if (rc != 0) {
    ZOLT_LOGN(kLogger, zolt::Logger::INFO, "Unable to rename \"%s\" to \"%s\".", oldName.c_str(),
              newName.c_str());
    fprintf(stderr, "Unable to rename \"%s\" to \"%s\".\n", oldName.c_str(), newName.c_str());
  }
  return rc;
}

void MoveFile(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) != 0) {
    ZOLT_THROW_ERRNO(IOException, errno, "Move %s to %s failed", from.c_str(), to.c_str());
  }
}

int GetPerms(const char* path) {
  struct stat st;
  Guard(stat(path, &st));
  return static_cast<int>(st.st_mode & 0777);
}

int GetPerms(const std::string& path) { return GetPerms(path.c_str()); }

long long GetFileSize(const char* path) {
  struct stat st;
  Guard(stat(path, &st));
  return static_cast<long long>(st.st_size);
}

long long GetFileSize(const std::string& path) { return GetFileSize(path.c_str()); }

int GetFreeSpaceSize(const char* path, unsigned long long& kb) {
  struct statvfs sv;
  int rc = statvfs(path, &sv);
  if (rc != 0) {
    zolt::LoggerPtr lg = zolt::getLogger(kLogger, false);
    if (lg && lg->isLevelEnabled(zolt::Logger::WARN)) {
      lg->logSysErr(zolt::Logger::WARN, errno, __FILE__, __LINE__, __func__,
                    "statfs return (%d). Cannot detect free disk space.", rc);
    }
    return rc;
  }
  kb = static_cast<unsigned long long>(sv.f_bfree / 1024) * sv.f_frsize;
  return 0;
}

int GetFreeSpaceSize(const std::string& path, unsigned long long& kb) {
  return GetFreeSpaceSize(path.c_str(), kb);
}

bool GetSymLinkPath(const char* path, std::string& out, int depth) {
  if (depth > 100) {
    ZOLT_LOGN(kLogger, zolt::Logger::WARN, "Detected a potential circular sym link in %s!", path);
    return false;
  }
  struct stat st;
  if (lstat(path, &st) != 0) {
    ZOLT_LOGN(kLogger, zolt::Logger::INFO, "Path '%s' does not exist!", path);
    return false;
  }
  if (!S_ISLNK(st.st_mode)) {
    out = path;
    return true;
  }
  char buf[1024];
  ssize_t n = readlink(path, buf, sizeof buf - 1);
  if (n <= 0) {
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "Failed to read the symlink path '%s' (errno=%d)\n",
              path, errno);
    out.clear();
    return false;
  }
  buf[n] = '\0';
  ZOLT_LOGN(kLogger, zolt::Logger::TRACE, "Value for symlink '%s' is '%s'", path, buf);
  std::string next;
  if (buf[0] == '/') {
    next = buf;
  } else {
    std::string self(path);
    size_t slash = self.rfind('/');
    next = slash == std::string::npos ? std::string(buf) : self.substr(0, slash + 1) + buf;
  }
  return GetSymLinkPath(next.c_str(), out, depth + 1);
}

std::string ReadFile(const std::string& path, int* mode) {
  std::string content;
  {
    std::ifstream in(path, std::ios::binary);
    if (in) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (mode != nullptr) {
    struct stat st;
    Guard(stat(path.c_str(), &st));
    *mode = static_cast<int>(st.st_mode);
  }
  return content;
}

void WriteFile(const std::string& path, const std::string& content, int* mode) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  if (mode != nullptr) Guard(chmod(path.c_str(), static_cast<mode_t>(*mode)));
}

void CopyFile(const std::string& from, const std::string& to) {
  struct stat st;
  if (lstat(to.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG,
              "Symlink file:'%s' is pre-existence, should delete it first\n", to.c_str());
    if (unlink(to.c_str()) != 0) {
      int err = errno;
      std::string msg = "Failed to delete symlink file:'" + to + "'\n: " + ErrorText(err);
      throw zolt::IOException(err, msg.substr(0, 511).c_str(), __FILE__, __LINE__,
                              "zolt::IOException", true);
    }
  }
  std::string real;
  if (!GetSymLinkPath(from.c_str(), real, 0)) {
    int err = errno;
    std::string msg = "Failed to get real path for file:'" + from + "'\n: " + ErrorText(err);
    throw zolt::IOException(err, msg.substr(0, 511).c_str(), __FILE__, __LINE__,
                            "zolt::IOException", true);
  }
  struct stat src;
  Guard(lstat(real.c_str(), &src));
  {
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    if (in && out && in.peek() != std::ifstream::traits_type::eof()) out << in.rdbuf();
  }
  Guard(chmod(to.c_str(), src.st_mode & 07777));
}

void CopyFiles(const std::string& fromDir, const std::string& toDir,
               const std::string& pattern) {
  regex_t re;
  int rc = regcomp(&re, pattern.c_str(), REG_EXTENDED);
  if (rc != 0) {
    char text[4096];
    regerror(rc, &re, text, sizeof text);
    ZOLT_THROW(BadDataException, rc, "CopyFiles: Error compiling pattern: %s", text);
  }
  struct Free {
    regex_t* r;
    ~Free() { regfree(r); }
  } freeRe{&re};
  Directory dir(fromDir.c_str());
  while (struct dirent* e = dir.readdir()) {
    regmatch_t m[1];
    if (regexec(&re, e->d_name, 1, m, REG_NOTBOL | REG_NOTEOL) != 0) continue;
    CopyFile(fromDir + "/" + e->d_name, toDir + "/" + e->d_name);
  }
}

bool FileCompare(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  if (sa.st_size != sb.st_size) return false;
  std::ifstream ia(a, std::ios::binary), ib(b, std::ios::binary);
  if (!ia || !ib) return false;
  std::istreambuf_iterator<char> ea, pa(ia), pb(ib);
  for (; pa != ea; ++pa, ++pb) {
    if (pb == ea || *pa != *pb) return false;
  }
  return true;
}

std::string GetBaseName(const std::string& path) {
  if (path.empty()) return ".";
  std::vector<std::string> parts;
  zolt::CrackString("/", path, parts);
  return parts.empty() ? "/" : parts.back();
}

std::string GetDirPathWithEndSlash(const std::string& path) {
  if (path.empty() || path.back() == '/') return path;
  return path + "/";
}

std::string EscapeFileName(const std::string& name) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '-' || c == '_' || (c == '.' && i != 0);
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
