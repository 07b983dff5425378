#include "platform/libulmo/user_keytab.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

const char* const USER_KEYTAB_DIR = torvic::USER_KEYTABS_DIR;

namespace {

const char kLogger[] = "ulmo.krb5.keytab";
const char kSuffix[] = ".keytab";
const size_t kSuffixLen = sizeof kSuffix - 1;

bool FileSafeName(const std::string& user) {
  if (user.empty() || user[0] == '.' || user.size() > 200) return false;
  for (char c : user) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              strchr("._-@$", c) != nullptr;
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool IsInInfiniteRenewalList(const std::string& user) {
  auto list = torvic::Props().getValueList(torvic::PN::KRB5_INFINITE_RENEWAL_USERS, "");
  if (!list || user.empty()) return false;
  for (const std::string& u : *list) {
    if (strcasecmp(u.c_str(), user.c_str()) == 0) return true;
  }
  return false;
}

std::string InfiniteRenewalUserKeytabPath(const std::string& user) {
  if (!FileSafeName(user)) return std::string();
  return std::string(USER_KEYTAB_DIR) + "/" + user + kSuffix;
}

int CleanUnusedInfiniteRenewalUserKeytab() {
  int dirfd = open(USER_KEYTAB_DIR, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) {
    if (errno == ENOENT) return 0;
    std::string text = std::string("cannot open ") + USER_KEYTAB_DIR + ": " + strerror(errno);
    throw BaseException(BE_IO_ERROR, text.c_str(), __FILE__, __LINE__, "BaseException");
  }
  std::vector<std::string> names;
  int listfd = dup(dirfd);
  DIR* d = listfd >= 0 ? fdopendir(listfd) : nullptr;
  if (d == nullptr) {
    int err = errno;
    if (listfd >= 0) close(listfd);
    close(dirfd);
    std::string text = std::string("cannot read ") + USER_KEYTAB_DIR + ": " + strerror(err);
    throw BaseException(BE_IO_ERROR, text.c_str(), __FILE__, __LINE__, "BaseException");
  }
  while (struct dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > kSuffixLen && n.compare(n.size() - kSuffixLen, kSuffixLen, kSuffix) == 0)
      names.push_back(n);
  }
  closedir(d);
  int removed = 0;
  for (const std::string& n : names) {
    std::string user = n.substr(0, n.size() - kSuffixLen);
    if (FileSafeName(user) && IsInInfiniteRenewalList(user)) continue;
    struct stat st;
    if (fstatat(dirfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != 0 || st.st_nlink != 1) {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN,
                "%s/%s is not a user keytab file of this system, left alone", USER_KEYTAB_DIR,
                n.c_str());
      continue;
    }
    if (unlinkat(dirfd, n.c_str(), 0) != 0) {
      ZOLT_LOGN(kLogger, zolt::Logger::WARN, "cannot remove unused user keytab %s/%s: %s",
                USER_KEYTAB_DIR, n.c_str(), strerror(errno));
      continue;
    }
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "removed unused user keytab %s/%s", USER_KEYTAB_DIR,
              n.c_str());
    ++removed;
  }
  close(dirfd);
  return removed;
}
