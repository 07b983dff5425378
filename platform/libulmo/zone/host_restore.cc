#include "platform/libulmo/zone/host_restore.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace torvic {
namespace {

const char kLogger[] = "base.join";

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// Copies the open regular file `in` to `to` by a new file beside it,
// with `st`'s owner and mode, renamed into place.
bool CopyInto(int in, const struct stat& st, const std::string& to) {
  const std::string tmp = to + ".restore";
  unlink(tmp.c_str());
  int out = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) return false;
  bool ok = fchown(out, st.st_uid, st.st_gid) == 0 || geteuid() != 0;
  ok = ok && fchmod(out, st.st_mode & 07777) == 0;
  char buf[65536];
  ssize_t n;
  while (ok && (n = read(in, buf, sizeof buf)) != 0) {
    if (n < 0 || write(out, buf, static_cast<size_t>(n)) != n) ok = false;
  }
  if (fsync(out) != 0) ok = false;
  if (close(out) != 0) ok = false;
  if (ok && rename(tmp.c_str(), to.c_str()) == 0) return true;
  const int e = errno;
  unlink(tmp.c_str());
  errno = e;
  return false;
}

}  // namespace

int restoreBackupFile(const std::string& backup, bool keepBackup) {
  LoggerPtr lg = getLogger(kLogger);
  if (!EndsWith(backup, BACKUP_SUFFIX)) {
    errno = EINVAL;
    return -1;
  }
  const std::string original = backup.substr(0, backup.size() - strlen(BACKUP_SUFFIX));
  int in = open(backup.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) {
    if (errno == ENOENT) return 1;
    const int e = errno == ELOOP ? EINVAL : errno;
    TORVIC_LOG(lg, Logger::INFO, "Cannot restore %s from %s: %s", original.c_str(), backup.c_str(), strerror(e));
    errno = e;
    return -1;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    TORVIC_LOG(lg, Logger::INFO, "Cannot restore %s: %s is not a regular file", original.c_str(),
               backup.c_str());
    errno = EINVAL;
    return -1;
  }
  bool ok;
  if (keepBackup) {
    ok = CopyInto(in, st, original);
  } else {
    ok = rename(backup.c_str(), original.c_str()) == 0;
  }
  const int e = errno;
  close(in);
  if (!ok) {
    TORVIC_LOG(lg, Logger::INFO, "Cannot restore %s from %s: %s", original.c_str(), backup.c_str(), strerror(e));
    errno = e;
    return -1;
  }
  TORVIC_LOG(lg, Logger::DEBUG, "Restored %s from %s", original.c_str(), backup.c_str());
  return 0;
}

std::vector<std::string> EditedSystemFiles() {
  return {Props().getProperty(PN::KRB5_CONFFILE_NAME, "/etc/krb5.conf")};
}

int restoreConfig() {
  int failed = 0;
  for (const std::string& file : EditedSystemFiles()) {
    if (restoreBackupFile(file + BACKUP_SUFFIX, false) < 0) ++failed;
  }
  return failed;
}

}  // namespace torvic
