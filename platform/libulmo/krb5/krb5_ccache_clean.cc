#include "platform/libulmo/krb5/krb5_ccache_clean.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "platform/libmirx/logger.h"
#include "ulmo/daemon_paths.h"

namespace torvic {
namespace {

const char kLogger[] = "ulmo.krb5.ccache";
const char kUidToken[] = "%{uid}";

bool IsTgt(krb5_context ctx, const krb5_creds& c) {
  return krb5_is_config_principal(ctx, c.server) == 0 && c.server->length == 2 &&
         c.server->data[0].length == 6 && memcmp(c.server->data[0].data, "krbtgt", 6) == 0;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A regular file, one link, owned by `uid`, no access for group or others.
bool LooksLikeUserCache(const struct stat& st, uid_t uid) {
  return S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_uid == uid && (st.st_mode & 077) == 0;
}

// The TGT end time of the cache open on `fd`; false when it holds none.
bool TgtEndOfOpenFile(krb5_context ctx, int fd, krb5_timestamp* end) {
  krb5_ccache cc = nullptr;
  if (krb5_cc_resolve(ctx, CCacheNameOfOpenFile(fd).c_str(), &cc) != 0) return false;
  krb5_timestamp renew = 0;
  bool found = CCacheTgtTimes(ctx, cc, end, &renew, nullptr);
  krb5_cc_close(ctx, cc);
  return found;
}

}  // namespace

bool CCacheTgtTimes(krb5_context ctx, krb5_ccache cc, krb5_timestamp* end,
                    krb5_timestamp* renewTill, krb5_principal* client) {
  krb5_principal princ = nullptr;
  if (krb5_cc_get_principal(ctx, cc, &princ) != 0) return false;
  bool found = false;
  krb5_cc_cursor cur;
  if (krb5_cc_start_seq_get(ctx, cc, &cur) == 0) {
    krb5_creds c;
    while (!found && krb5_cc_next_cred(ctx, cc, &cur, &c) == 0) {
      if (IsTgt(ctx, c)) {
        *end = c.times.endtime;
        *renewTill = c.times.renew_till;
        found = true;
      }
      krb5_free_cred_contents(ctx, &c);
    }
    krb5_cc_end_seq_get(ctx, cc, &cur);
  }
  if (found && client != nullptr) {
    *client = princ;
  } else {
    krb5_free_principal(ctx, princ);
  }
  return found;
}

bool SplitUserCCacheTemplate(const std::string& templ, std::string* dir, std::string* prefix,
                             std::string* suffix) {
  std::string path;
  if (templ.compare(0, 5, "FILE:") == 0) {
    path = templ.substr(5);
  } else if (templ.find(':') == std::string::npos) {
    path = templ;
  } else {
    return false;
  }
  size_t slash = path.rfind('/');
  if (path.empty() || path[0] != '/' || slash == std::string::npos) return false;
  std::string d = slash == 0 ? "/" : path.substr(0, slash);
  std::string file = path.substr(slash + 1);
  size_t at = file.find(kUidToken);
  if (d.find(kUidToken) != std::string::npos || at == std::string::npos ||
      file.find(kUidToken, at + 1) != std::string::npos) {
    return false;
  }
  *dir = d;
  *prefix = file.substr(0, at);
  *suffix = file.substr(at + sizeof kUidToken - 1);
  return true;
}

bool UidFromCCacheFileName(const std::string& name, const std::string& prefix,
                           const std::string& suffix, uid_t* uid) {
  if (name.size() <= prefix.size() + suffix.size()) return false;
  if (name.compare(0, prefix.size(), prefix) != 0) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return false;
  unsigned long long v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  if (v >= static_cast<unsigned long long>(static_cast<uid_t>(-1))) return false;
  *uid = static_cast<uid_t>(v);
  return true;
}

std::string CCacheNameOfOpenFile(int fd) { return std::string("FILE:") + torvic::PROC_SELF_FD_DIR + std::to_string(fd); }

int OpenUserCCacheFile(int dirfd, const std::string& name, uid_t uid, struct stat* st) {
  struct stat entry;
  if (fstatat(dirfd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  if (!LooksLikeUserCache(entry, uid)) {
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "%s is not a credential cache of uid %u, left alone",
              name.c_str(), static_cast<unsigned>(uid));
    return -1;
  }
  // Only now opened, and only when it is still that regular file.
  int fd = openat(dirfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  if (fstat(fd, st) != 0 || !SameFile(entry, *st) || !LooksLikeUserCache(*st, uid)) {
    close(fd);
    return -1;
  }
  return fd;
}

bool RemoveEndedCCache(krb5_context ctx, int dirfd, const std::string& name, uid_t uid,
                       time_t now) {
  struct stat opened;
  int fd = OpenUserCCacheFile(dirfd, name, uid, &opened);
  if (fd < 0) return false;
  krb5_timestamp end = 0;
  bool ended = TgtEndOfOpenFile(ctx, fd, &end) &&
               static_cast<time_t>(static_cast<uint32_t>(end)) <= now;
  close(fd);
  if (!ended) return false;
  // The entry must still name the file that was read.
  struct stat again;
  if (fstatat(dirfd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 || !SameFile(again, opened)) {
    return false;
  }
  if (unlinkat(dirfd, name.c_str(), 0) != 0) {
    ZOLT_LOGN(kLogger, zolt::Logger::WARN, "cannot remove ended credential cache %s: %s",
              name.c_str(), strerror(errno));
    return false;
  }
  ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "removed ended credential cache %s of uid %u",
            name.c_str(), static_cast<unsigned>(uid));
  return true;
}

int CleanEndedUserCCaches(krb5_context ctx, const std::string& dir, const std::string& prefix,
                          const std::string& suffix, time_t now) {
  int dirfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirfd < 0) {
    ZOLT_LOGN(kLogger, zolt::Logger::DEBUG, "credential cache clean-up: cannot open %s: %s",
              dir.c_str(), strerror(errno));
    return 0;
  }
  std::vector<std::pair<std::string, uid_t>> names;
  int listfd = dup(dirfd);
  DIR* d = listfd >= 0 ? fdopendir(listfd) : nullptr;
  if (d == nullptr) {
    if (listfd >= 0) close(listfd);
  } else {
    while (struct dirent* e = readdir(d)) {
      uid_t uid;
      if (UidFromCCacheFileName(e->d_name, prefix, suffix, &uid)) names.emplace_back(e->d_name, uid);
    }
    closedir(d);
  }
  int removed = 0;
  for (const auto& n : names) removed += RemoveEndedCCache(ctx, dirfd, n.first, n.second, now);
  close(dirfd);
  return removed;
}

}  // namespace torvic
