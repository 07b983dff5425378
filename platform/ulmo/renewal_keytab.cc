#include "platform/ulmo/renewal_keytab.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "platform/mirx/logger.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

const char RENEWAL_KEYTAB_DIR[] = "/var/ostrel/renewkeytab";

namespace {

const char kSuffix[] = ".keytab";

}  // namespace

bool IsInInfiniteRenewalList(const std::string& user) {
  if (user.empty()) return false;
  auto list = Props().getValueList(PN::KRB5_INFINITE_RENEWAL_USERS, "");
  if (!list) return false;
  for (const std::string& u : *list) {
    if (u == user) return true;
  }
  return false;
}

std::string InfiniteRenewalUserKeytabPath(const std::string& user) {
  if (user.empty() || user == "." || user == ".." || user.find('/') != std::string::npos)
    return std::string();
  return std::string(RENEWAL_KEYTAB_DIR) + "/" + user + kSuffix;
}

}  // namespace torvic

void CleanUnusedInfiniteRenewalUserKeytab() {
  using namespace torvic;
  DIR* dir = opendir(RENEWAL_KEYTAB_DIR);
  if (dir == nullptr) {
    if (errno == ENOENT) return;
    TORVIC_THROW_ERRNO(IOException, errno, "cannot read %s", RENEWAL_KEYTAB_DIR);
  }
  std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, closedir);
  LoggerPtr log = getLogger("ulmo.kerberos");
  std::string failed;
  int failedErr = 0;
  const size_t suffix = strlen(kSuffix);
  while (struct dirent* e = readdir(dir)) {
    std::string name = e->d_name;
    if (name.size() <= suffix || name.compare(name.size() - suffix, suffix, kSuffix) != 0)
      continue;
    std::string user = name.substr(0, name.size() - suffix);
    if (IsInInfiniteRenewalList(user)) continue;
    struct stat st;
    if (fstatat(dirfd(dir), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !(S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)))
      continue;
    if (unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
      TORVIC_LOG(log, Logger::DEBUG, "removed unused renewal keytab of %s", user.c_str());
    } else if (errno != ENOENT) {
      failedErr = errno;
      failed = name;
    }
  }
  if (!failed.empty()) {
    TORVIC_THROW_ERRNO(IOException, failedErr, "cannot remove %s/%s", RENEWAL_KEYTAB_DIR,
                       failed.c_str());
  }
}
