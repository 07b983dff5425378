#include "tools/directory/storeview/cache_backup.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>
#include <vector>

#include "tools/directory/common/idlinkd_status.h"
#include "ulmo/torvic_exception.h"
#include "ulmo/torvic_path.h"

namespace {

const char kDataDir[] = "/var/ostrel";

// Copies `from` to `to` (replaced when present) with `from`'s permission
// bits; "" or the reason it failed.
std::string CopyOne(const std::string& from, const std::string& to) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) return strerror(errno);
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return "not a regular file";
  }
  unlink(to.c_str());
  int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 st.st_mode & 0600);
  if (out < 0) {
    std::string why = strerror(errno);
    close(in);
    return why;
  }
  std::string why;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = strerror(errno);
      break;
    }
    if (n == 0) break;
    for (ssize_t off = 0; off < n;) {
      ssize_t w = write(out, buf + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        why = strerror(w < 0 ? errno : ENOSPC);
        break;
      }
      off += w;
    }
    if (!why.empty()) break;
  }
  if (why.empty() && fsync(out) != 0) why = strerror(errno);
  if (close(out) != 0 && why.empty()) why = strerror(errno);
  close(in);
  if (!why.empty()) unlink(to.c_str());
  return why;
}

std::string MoveOne(const std::string& from, const std::string& to) {
  if (rename(from.c_str(), to.c_str()) == 0) return "";
  if (errno != EXDEV) return strerror(errno);
  std::string why = CopyOne(from, to);
  if (why.empty() && unlink(from.c_str()) != 0) why = strerror(errno);
  return why;
}

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

std::string copy_one_file(const std::string& from, const std::string& to) {
  return CopyOne(from, to);
}

int check_daemon_stopped() {
  if (GetIdlinkdStatus() == IDLINKD_DOWN) return 0;
  std::cerr << "Hestrane must be shutdown before running this command\n"
            << "Please run \"/usr/share/ostrel/bin/ostrel stop\"" << std::endl;
  return 156;
}

std::string backup_timestamp() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char buf[51];
  strftime(buf, sizeof buf, "%Y-%m-%d-%H-%M", &tm);
  return buf;
}

std::string make_backup_dir(const std::string& name) {
  std::string dir = name.empty() ? backup_timestamp() : name;
  if (dir[0] != '/') dir = std::string(kDataDir) + "/" + dir;
  torvic::Path path(dir);
  if (!torvic::Path::exists(path)) torvic::Path::createDirectories(path, 0700);
  return dir;
}

int transfer_files(const std::string& from, const std::string& suffix, const std::string& to,
                   bool copy) {
  DIR* d = opendir(from.c_str());
  if (d == nullptr)
    TORVIC_THROW_ERRNO(torvic::IOException, errno, "Cannot open directory %s", from.c_str());
  std::vector<std::string> names;
  while (struct dirent* e = readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != ".." && EndsWith(name, suffix)) names.push_back(name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  int failures = 0;
  for (const std::string& name : names) {
    std::string src = from + "/" + name, dst = to + "/" + name;
    std::string why = copy ? CopyOne(src, dst) : MoveOne(src, dst);
    if (why.empty()) continue;
    std::cerr << "Cannot " << (copy ? "copy " : "move ") << src << " to " << dst << ": " << why
              << std::endl;
    ++failures;
  }
  return failures;
}

int backup_cache_files(std::string& dir, bool copy) {
  int rc = check_daemon_stopped();
  if (rc != 0) return rc;
  dir = make_backup_dir(dir);
  int failures = transfer_files(kDataDir, ".cache", dir, copy);
  failures += transfer_files(kDataDir, ".idx", dir, copy);
  return failures == 0 ? 0 : 6;
}
