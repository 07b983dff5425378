#include "daemons/idlinkd/requests/nss_groups.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "mirx/full_io.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT2_NSS); }

constexpr int kDefaultGroupsMax = 16;

// Closes a descriptor when it goes.
struct Fd {
  explicit Fd(int fd) : fd(fd) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

}  // namespace

int get_groups_max() {
  long n = sysconf(_SC_NGROUPS_MAX);
  if (n <= 0) return kDefaultGroupsMax;
  return n > 0x7fffffffL ? 0x7fffffff : static_cast<int>(n);
}

bool ReadPreferredGroups(const std::string& path, uid_t owner, std::vector<std::string>* names,
                         int* err) {
  names->clear();
  Fd file(open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (file.fd < 0) {
    *err = errno;
    return false;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    *err = errno;
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *err = EINVAL;
    return false;
  }
  if (st.st_uid != owner) {
    *err = EPERM;
    return false;
  }
  // One byte more than allowed tells a file that grew past the limit.
  std::string content(kMaxSetgrpsrcSize + 1, '\0');
  ssize_t got = st.st_size > static_cast<off_t>(kMaxSetgrpsrcSize)
                    ? static_cast<ssize_t>(content.size())
                    : ReadFull(file.fd, &content[0], content.size());
  if (got < 0) {
    *err = errno;
    return false;
  }
  if (static_cast<size_t>(got) > kMaxSetgrpsrcSize) {
    *err = EFBIG;
    return false;
  }
  content.resize(static_cast<size_t>(got));
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    names->push_back(content.substr(start, end - start));
    start = end + 1;
  }
  if (names->empty()) {
    *err = 0;
    return false;
  }
  return true;
}

bool appendGroupsFromLocalFile(ADObject& user, ADAttribute& gids) {
  if (Props().getBool(PN::IDLINKD_IGNORE_SETGRPSRC, false)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Configured to skip local group file");
    return false;
  }
  std::string path = user.getString(TORVIC_HOMEDIR, "") + "/" + SETGRPSRC_FILE;
  // A user without a uid owns no file.
  uid_t owner = user.attributeExists(TORVIC_UID, true) ? user.getUInt(TORVIC_UID, 0)
                                                        : static_cast<uid_t>(-1);
  std::vector<std::string> names;
  int err = 0;
  if (!ReadPreferredGroups(path, owner, &names, &err)) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Failed to open: %s errno = %d", path.c_str(), err);
    return false;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Local group file names %zu groups", names.size());
  const std::set<std::string> wanted(names.begin(), names.end());
  const ADAttribute& groups = user[TORVIC_UNIX_GROUPS];
  const ADAttribute& unixGids = user[TORVIC_UNIX_GIDS];
  ADAttribute others(TORVIC_UNIX_GIDS);
  auto g = groups.begin();
  for (auto id = unixGids.begin(); g != groups.end() && id != unixGids.end(); ++g, ++id) {
    if (wanted.count(*g) != 0)
      gids.addVal(*id, true, false);
    else
      others.addVal(*id);
  }
  gids.merge(others);
  return true;
}

}  // namespace torvic
