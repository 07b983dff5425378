#include "db_storage.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <shadow.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/client_common/file_replace.h"
#include "platform/libmirx/logger.h"

namespace torvic {
namespace {

int lockedFileCount = 0;

LoggerPtr dbLogger() { return getLogger("cli.passwddb"); }

// The whole content of `fd` into `out`; false on a read error.
bool readAll(int fd, std::string& out) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

// The leading decimal pid of a lock file's text; 0 when there is none or it
// is out of range.
pid_t leadingPid(const char* text) {
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (end == text || errno != 0 || v <= 0 || v > INT_MAX) return 0;
  return static_cast<pid_t>(v);
}

bool processExists(pid_t pid) { return kill(pid, 0) == 0 || errno == EPERM; }

// Link `lockName` to `procName`; the lock is ours when the link count of the
// process file is then 2.
bool linkAndCheck(const std::string& procName, const std::string& lockName) {
  if (link(procName.c_str(), lockName.c_str()) != 0) return false;
  struct stat st;
  return stat(procName.c_str(), &st) == 0 && st.st_nlink == 2;
}

}  // namespace

int DBFileLockedCount() { return lockedFileCount; }

DBFile::DBFile(const char* p) : DBStorage(p) { updateMode(); }

DBFile::~DBFile() { DBFile::close(); }

void DBFile::updateMode() {
  openMode = readOnly ? std::ios_base::in : (std::ios_base::in | std::ios_base::out);
}

void DBFile::setReadOnly(bool value) {
  readOnly = value;
  updateMode();
}

bool DBFile::open(const char* p) {
  path = p != nullptr ? p : "";
  return open();
}

bool DBFile::open() {
  if (path.empty()) return false;
  if (opened) close();
  if (!readOnly && !locked) return false;
  stream.clear();
  stream.open(path, openMode);
  if (!stream.is_open()) {
    TORVIC_LOG(dbLogger(), Logger::DEBUG, "cannot open file %s.", path.c_str());
    return false;
  }
  TORVIC_LOG(dbLogger(), Logger::TRACE, "file %s is opened.", path.c_str());
  opened = true;
  rewind();
  return true;
}

void DBFile::close() {
  currentLine.clear();
  haveLine = false;
  opened = false;
  if (stream.is_open()) stream.close();
  stream.clear();
}

bool DBFile::readLine() {
  haveLine = static_cast<bool>(std::getline(stream, currentLine));
  if (!haveLine) currentLine.clear();
  return isValid();
}

bool DBFile::rewind() {
  if (!stream.is_open()) {
    currentLine.clear();
    haveLine = false;
    return false;
  }
  stream.clear();
  stream.seekg(0);
  return readLine();
}

bool DBFile::next() {
  if (!stream.is_open()) {
    currentLine.clear();
    haveLine = false;
    return false;
  }
  return readLine();
}

bool DBFile::lock() {
  if (lockedFileCount == 0 && lckpwdf() == -1) {
    TORVIC_LOG(dbLogger(), Logger::WARN, "lckpwdf() failed.");
    return false;
  }
  if (lockNoWait()) return true;
  TORVIC_LOG(dbLogger(), Logger::DEBUG, "cannot lock file %s.", path.c_str());
  if (lockedFileCount == 0) ulckpwdf();
  return false;
}

bool DBFile::lockNoWait() {
  if (path.empty()) return false;
  std::string pid = std::to_string(getpid());
  std::string procName = path + "." + pid;
  std::string lockName = path + ".lock";
  int fd = ::open(procName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ssize_t want = static_cast<ssize_t>(pid.size() + 1);
  if (::write(fd, pid.c_str(), pid.size() + 1) != want) {
    ::close(fd);
    unlink(procName.c_str());
    return false;
  }
  ::close(fd);
  bool taken = false;
  if (link(procName.c_str(), lockName.c_str()) == 0) {
    struct stat st;
    taken = stat(procName.c_str(), &st) == 0 && st.st_nlink == 2;
  } else {
    int lfd = ::open(lockName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (lfd >= 0) {
      char buf[32] = {0};
      ssize_t n = ::read(lfd, buf, 31);
      ::close(lfd);
      if (n > 0) {
        pid_t holder = leadingPid(buf);
        if (holder != 0 && !processExists(holder) && unlink(lockName.c_str()) == 0)
          taken = linkAndCheck(procName, lockName);
      }
    }
  }
  unlink(procName.c_str());
  if (!taken) return false;
  TORVIC_LOG(dbLogger(), Logger::TRACE, "file %s is locked.", path.c_str());
  locked = true;
  ++lockedFileCount;
  return true;
}

void DBFile::unlock() {
  if (!locked) return;
  locked = false;
  TORVIC_LOG(dbLogger(), Logger::TRACE, "file %s is unlocked.", path.c_str());
  unlink((path + ".lock").c_str());
  if (lockedFileCount > 0) --lockedFileCount;
  if (lockedFileCount == 0) {
    TORVIC_LOG(dbLogger(), Logger::TRACE, "all files are unlocked.");
    ulckpwdf();
  }
}

bool DBFile::closeUpdate(const std::list<std::string>& lines) {
  if (readOnly || !opened || !locked) return false;
  close();
  std::string backup = path + "-";
  struct stat st;
  if (stat(path.c_str(), &st) == 0) {
    bool made = false;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    std::string old;
    if (fd >= 0) {
      bool read = readAll(fd, old);
      ::close(fd);
      FileReplaceOptions bo;
      bo.mode = 0600;
      bo.tempMarker = ".tmp";
      if (read && ReplaceFile(backup, old, bo) == 0) {
        struct timespec times[2] = {st.st_atim, st.st_mtim};
        utimensat(AT_FDCWD, backup.c_str(), times, AT_SYMLINK_NOFOLLOW);
        made = true;
      }
    }
    if (!made) {
      TORVIC_LOG(dbLogger(), Logger::DEBUG, "cannot create backup file %s for %s.",
                 backup.c_str(), path.c_str());
      return false;
    }
    TORVIC_LOG(dbLogger(), Logger::TRACE, "backup file %s is created for %s.", backup.c_str(),
               path.c_str());
  } else {
    TORVIC_LOG(dbLogger(), Logger::DEBUG, "cannot create backup file %s for %s.", backup.c_str(),
               path.c_str());
    return false;
  }
  if (stat(path.c_str(), &st) != 0) return false;
  std::string content;
  for (const std::string& line : lines) {
    content += line;
    content += '\n';
  }
  FileReplaceOptions ro;
  ro.mode = st.st_mode & 0664;
  ro.uid = st.st_uid;
  ro.gid = st.st_gid;
  ro.keepExisting = false;
  ro.tempMarker = "+";
  if (ReplaceFile(path, content, ro) != 0) {
    TORVIC_LOG(dbLogger(), Logger::DEBUG, "cannot rename file %s to %s.",
               (path + "+").c_str(), path.c_str());
    return false;
  }
  return true;
}

}  // namespace torvic
