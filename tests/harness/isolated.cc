#include "harness/isolated.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <ftw.h>
#include <sched.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

namespace harness {

bool CanIsolate() { return geteuid() == 0; }

namespace {

// The entries of /proc/self/task, or -1.
int TaskCount() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return -1;
  int n = 0;
  while (struct dirent* e = readdir(tasks)) {
    if (e->d_name[0] != '.') ++n;
  }
  closedir(tasks);
  return n;
}

}  // namespace

bool SingleThreaded() {
  // A thread that pthread_join has just returned for may still be listed
  // for a moment: the kernel wakes the joiner before it removes the task.
  // Such a thread holds nothing, so the count is read again briefly; a
  // thread that is still running keeps the answer false.
  for (int i = 0; i < 100; ++i) {
    int n = TaskCount();
    if (n == 1) return true;
    if (n < 0) return false;
    usleep(1000);
  }
  return false;
}

bool InOurNamespace(pid_t pid) {
  if (pid <= 0) return false;
  char ours[64], theirs[64];
  std::string path = "/proc/" + std::to_string(pid) + "/ns/mnt";
  ssize_t a = readlink("/proc/self/ns/mnt", ours, sizeof ours);
  ssize_t b = readlink(path.c_str(), theirs, sizeof theirs);
  return a > 0 && a == b && memcmp(ours, theirs, static_cast<size_t>(a)) == 0;
}

Isolated& Isolated::tmpfs(const std::string& dir) { return tmpfs(dir, ""); }

Isolated& Isolated::tmpfs(const std::string& dir, const std::string& options) {
  tmpfs_.push_back(dir);
  tmpfsOptions_.push_back(options);
  return *this;
}

Isolated& Isolated::bind(const std::string& target, const std::string& source) {
  binds_.emplace_back(target, source);
  return *this;
}

Isolated& Isolated::file(const std::string& path, const std::string& contents, mode_t mode,
                         uid_t owner, gid_t group) {
  files_.push_back({path, contents, mode, owner, group});
  return *this;
}

Isolated& Isolated::passable(const std::string& tree) {
  passable_.push_back(tree);
  return *this;
}

Isolated& Isolated::hostname(const std::string& name) {
  hostname_ = name;
  return *this;
}

Isolated& Isolated::overlay(const std::string& dir) {
  overlays_.push_back(dir);
  return *this;
}

Isolated& Isolated::rootOverlay() {
  rootOverlay_ = true;
  return *this;
}

Isolated& Isolated::privateDevices() {
  privateDevices_ = true;
  return *this;
}

Isolated& Isolated::systemDirs() {
  for (const char* d : {"/etc/pellum", "/var/pellum", "/etc/ostrel", "/var/ostrel", "/var/run",
                        "/var/quorvane"})
    tmpfs(d);
  return *this;
}

// Whether a tmpfs or a bind of this namespace will hold `path`: a file
// written there never reaches the host.
bool Isolated::coveredByMounts(const std::string& path) const {
  auto under = [&path](const std::string& top) {
    return path == top || (path.size() > top.size() && path.compare(0, top.size(), top) == 0 &&
                           path[top.size()] == '/');
  };
  for (const std::string& d : tmpfs_)
    if (under(d)) return true;
  for (const auto& b : binds_)
    if (under(b.first)) return true;
  return privateDevices_ && under("/dev");
}

namespace {

[[noreturn]] void Die(const std::string& what) {
  fprintf(stderr, "harness: %s: %s\n", what.c_str(), strerror(errno));
  fflush(stderr);
  _exit(99);
}

std::string Parent(const std::string& p) {
  size_t slash = p.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return p.substr(0, slash);
}

// A path as an overlay option: its commas, colons and backslashes escaped.
std::string OptionPath(const std::string& p) {
  std::string out;
  for (char c : p) {
    if (c == ',' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

bool Exists(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0;
}

bool Under(const std::string& path, const std::string& top) {
  return top == "/" || path == top ||
         (path.size() > top.size() && path.compare(0, top.size(), top) == 0 && path[top.size()] == '/');
}

// The mount points of this namespace (/proc/self/mountinfo, its octal
// escapes undone), each once, parents before children.
std::vector<std::string> MountPoints() {
  std::vector<std::string> points;
  FILE* f = fopen("/proc/self/mountinfo", "re");
  if (!f) Die("open /proc/self/mountinfo");
  char line[4096];
  while (fgets(line, sizeof line, f)) {
    char id[32], parent[32], devno[32], root[PATH_MAX], point[PATH_MAX];
    if (sscanf(line, "%31s %31s %31s %4095s %4095s", id, parent, devno, root, point) != 5) continue;
    std::string p;
    for (const char* c = point; *c; ++c) {
      if (c[0] == '\\' && c[1] >= '0' && c[1] <= '3' && c[2] >= '0' && c[2] <= '7' && c[3] >= '0' &&
          c[3] <= '7') {
        p += static_cast<char>((c[1] - '0') * 64 + (c[2] - '0') * 8 + (c[3] - '0'));
        c += 3;
      } else {
        p += *c;
      }
    }
    if (std::find(points.begin(), points.end(), p) == points.end()) points.push_back(p);
  }
  fclose(f);
  auto depth = [](const std::string& p) { return std::count(p.begin(), p.end(), '/'); };
  std::stable_sort(points.begin(), points.end(),
                   [&](const std::string& a, const std::string& b) { return depth(a) < depth(b); });
  return points;
}

// Makes paths that are missing on the host appear inside the namespace only.
// The scratch tmpfs is reached through a descriptor: a test may mount over
// the directory it sits in (a tmpfs on /tmp), and later overlays still need it.
class Namespace {
 public:
  explicit Namespace(const std::string& scratch)
      : scratchFd_(open(scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)),
        scratch_("/proc/self/fd/" + std::to_string(scratchFd_)) {
    if (scratchFd_ < 0) Die("open scratch " + scratch);
  }

  // Ensures `path` exists (as a directory or an empty file) inside the namespace.
  void ensure(const std::string& path, bool dir) {
    if (Exists(path)) return;
    std::string parent = Parent(path);
    ensure(parent, true);
    if (!rootOverlaid_ && !writable_.count(parent)) makeWritable(parent);
    if (dir) {
      if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) Die("mkdir " + path);
      // Made in a tmpfs or an upper layer: writable as it stands (an overlay
      // on it would stack overlays past the kernel's depth limit).
      writable_.insert(path);
    } else {
      int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0) Die("create " + path);
      close(fd);
    }
  }

  // An existing `path` will be written: its directory gets an overlay
  // unless one of ours already covers it, so the host's file stays as it is.
  void coverExisting(const std::string& path) {
    if (rootOverlaid_ || !Exists(path)) return;
    for (std::string d = Parent(path);; d = Parent(d)) {
      if (writable_.count(d)) return;
      if (d == "/") break;
    }
    makeWritable(Parent(path));
  }

  void markWritable(const std::string& dir) { writable_.insert(dir); }

  // `dir` (existing) gets an overlay of its own unless one of ours covers it.
  void overlayDir(const std::string& dir) {
    if (rootOverlaid_) return;
    for (std::string d = dir;; d = Parent(d)) {
      if (writable_.count(d)) return;
      if (d == "/") break;
    }
    makeWritable(dir);
  }

  // Isolated::rootOverlay: the new root is made in the scratch tmpfs, from
  // an overlay of "/" and of each file system below it, and becomes "/".
  // `scratch` (whose mount is left out) is the scratch directory's own path;
  // `trees` are bound back.
  void overlayRoot(const std::string& scratch, const std::vector<std::string>& trees) {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) strcpy(cwd, "/");
    std::vector<int> keep;
    std::vector<std::string> kept;
    for (const std::string& tree : trees) {
      char real[PATH_MAX];
      if (!realpath(tree.c_str(), real)) continue;  // no such tree here
      int fd = open(real, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) Die(std::string("open ") + real);
      keep.push_back(fd);
      kept.push_back(real);
    }
    std::string root = scratch_ + "/root";
    if (mkdir(root.c_str(), 0755) != 0) Die("mkdir " + root);
    overlayOnto("/", root);
    static const char* const kKernel[] = {"/proc", "/sys", "/dev"};
    for (const std::string& point : MountPoints()) {
      if (point == "/" || Under(point, scratch)) continue;
      bool kernel = false;
      for (const char* k : kKernel) kernel = kernel || Under(point, k);
      if (kernel) {
        if (std::find(std::begin(kKernel), std::end(kKernel), point) != std::end(kKernel) &&
            mount(point.c_str(), (root + point).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
          Die("bind " + point);
        continue;
      }
      struct stat st;
      if (stat(point.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && tryOverlayOnto(point, root + point)) continue;
      if (mount(point.c_str(), (root + point).c_str(), nullptr, MS_BIND, nullptr) != 0 ||
          mount(nullptr, (root + point).c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        Die("read-only bind " + point);
    }
    for (size_t i = 0; i < keep.size(); ++i) {
      std::string via = "/proc/self/fd/" + std::to_string(keep[i]);
      if (mount(via.c_str(), (root + kept[i]).c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        Die("bind " + kept[i]);
      close(keep[i]);
    }
    if (chdir(root.c_str()) != 0 || syscall(SYS_pivot_root, ".", ".") != 0 || umount2(".", MNT_DETACH) != 0)
      Die("pivot to the overlay of /");
    if (chdir(cwd) != 0 && chdir("/") != 0) Die("chdir");
    rootOverlaid_ = true;
  }

  // Tests run the tree's programs and scripts as other users. Each directory
  // above `tree` that not every uid may pass (a home of mode 0700) becomes
  // passable in this namespace only: the highest gets an overlay whose root
  // keeps its owner and gains the search bits, those below gain them by a
  // chmod that the overlay takes. The tree itself is then bound back over its
  // own path, so what a test writes there still reaches the host's files.
  void makePassable(const std::string& tree) {
    char real[PATH_MAX];
    if (!realpath(tree.c_str(), real)) return;  // no such tree here: nothing runs from it
    std::string t = real;
    std::vector<std::string> above;
    for (size_t i = t.find('/', 1); i != std::string::npos; i = t.find('/', i + 1)) above.push_back(t.substr(0, i));
    size_t first = above.size();
    struct stat st = {};
    for (size_t k = 0; k < above.size(); ++k) {
      if (stat(above[k].c_str(), &st) != 0) Die("stat " + above[k]);
      if (!(st.st_mode & S_IXOTH)) {
        first = k;
        break;
      }
    }
    if (first == above.size()) return;
    if (rootOverlaid_) {
      // The overlay of "/" takes the chmods; the tree is bound back already.
      for (size_t k = first; k < above.size(); ++k) {
        if (stat(above[k].c_str(), &st) != 0) Die("stat " + above[k]);
        if (!(st.st_mode & S_IXOTH) && chmod(above[k].c_str(), (st.st_mode & 07777) | 0011) != 0)
          Die("chmod " + above[k]);
      }
      return;
    }
    int keep = open(t.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (keep < 0) Die("open " + t);
    overlay(above[first], &st);
    for (size_t k = first + 1; k < above.size(); ++k) {
      if (stat(above[k].c_str(), &st) != 0) Die("stat " + above[k]);
      if (!(st.st_mode & S_IXOTH) && chmod(above[k].c_str(), (st.st_mode & 07777) | 0011) != 0)
        Die("chmod " + above[k]);
    }
    std::string via = "/proc/self/fd/" + std::to_string(keep);
    if (mount(via.c_str(), t.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0) Die("bind " + t);
    close(keep);
  }

 private:
  // Covers `dir` with an overlay whose upper layer is in the private scratch tmpfs.
  void makeWritable(const std::string& dir) {
    overlay(dir);
    writable_.insert(dir);
  }

  // Mounts the overlay on `dir`. With `root`, the overlay's root directory
  // has that owner and mode plus the search bits (set on the upper layer
  // before the mount, which is when the overlay reads them).
  void overlay(const std::string& dir, const struct stat* root = nullptr) {
    if (dir == "/") {
      errno = EPERM;
      Die("refusing to overlay /");
    }
    char real[PATH_MAX];
    if (!realpath(dir.c_str(), real)) Die("realpath " + dir);
    if (!tryOverlayOnto(real, real, root)) Die("overlay " + dir);
  }

  void overlayOnto(const std::string& lower, const std::string& target) {
    if (!tryOverlayOnto(lower, target)) Die("overlay " + lower + " on " + target);
  }

  // An overlay of the directory `lower` with an upper layer in the scratch
  // tmpfs, mounted on `target`; false when the kernel refuses it.
  bool tryOverlayOnto(const std::string& lower, const std::string& target, const struct stat* root = nullptr) {
    std::string base = scratch_ + "/ov" + std::to_string(counter_++);
    std::string upper = base + "/upper", work = base + "/work";
    if (mkdir(base.c_str(), 0700) || mkdir(upper.c_str(), 0755) || mkdir(work.c_str(), 0700))
      Die("mkdir " + base);
    if (root && (chown(upper.c_str(), root->st_uid, root->st_gid) != 0 ||
                 chmod(upper.c_str(), (root->st_mode & 07777) | 0011) != 0))
      Die("chmod " + upper);
    std::string opts = "lowerdir=" + OptionPath(lower) + ",upperdir=" + upper + ",workdir=" + work;
    return mount("overlay", target.c_str(), "overlay", 0, opts.c_str()) == 0;
  }

  int scratchFd_;
  std::string scratch_;  // the scratch directory by way of its descriptor
  std::set<std::string> writable_;
  int counter_ = 0;
  bool rootOverlaid_ = false;  // everything is writable already
};

// A tmpfs over "/dev" with the character devices of its files, a new
// devpts instance on "/dev/pts" and the links a shell expects.
void MakePrivateDevices() {
  if (mount("tmpfs", "/dev", "tmpfs", MS_NOSUID, "mode=0755") != 0) Die("tmpfs /dev");
  static const struct {
    const char* name;
    unsigned major, minor;
  } kDevices[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
  for (const auto& d : kDevices) {
    std::string path = std::string("/dev/") + d.name;
    if (mknod(path.c_str(), S_IFCHR | 0666, makedev(d.major, d.minor)) != 0) Die("mknod " + path);
    chmod(path.c_str(), 0666);
  }
  if (mkdir("/dev/pts", 0755) != 0 || mkdir("/dev/shm", 01777) != 0) Die("mkdir /dev/pts");
  if (mount("devpts", "/dev/pts", "devpts", MS_NOSUID | MS_NOEXEC, "newinstance,ptmxmode=0666,mode=0620") != 0)
    Die("devpts");
  if (mount("tmpfs", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) Die("tmpfs /dev/shm");
  static const char* const kLinks[][2] = {{"pts/ptmx", "/dev/ptmx"},       {"/proc/self/fd", "/dev/fd"},
                                          {"/proc/self/fd/0", "/dev/stdin"}, {"/proc/self/fd/1", "/dev/stdout"},
                                          {"/proc/self/fd/2", "/dev/stderr"}};
  for (const auto& l : kLinks) {
    if (symlink(l[0], l[1]) != 0) Die(std::string("symlink ") + l[1]);
  }
}

void WriteAll(const std::string& path, const std::string& data, mode_t mode, uid_t uid, gid_t gid) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
  if (fd < 0) Die("create " + path);
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = write(fd, data.data() + off, data.size() - off);
    if (n <= 0) Die("write " + path);
    off += static_cast<size_t>(n);
  }
  if (fchmod(fd, mode) != 0 || fchown(fd, uid, gid) != 0) Die("chmod/chown " + path);
  close(fd);
}

// Kills every process still in the mount namespace `nsFd` names (a daemon
// or server the body started and did not stop, whatever way the body ended),
// and waits until none is left. Runs in a child of a threaded process: only
// system calls, no allocation.
void EndLeftovers(int nsFd) {
  struct stat ns;
  if (fstat(nsFd, &ns) != 0) return;
  for (int round = 0; round < 500; ++round) {
    int found = 0;
    int proc = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return;
    alignas(8) char entries[8192];
    for (;;) {
      long got = syscall(SYS_getdents64, proc, entries, sizeof entries);
      if (got <= 0) break;
      for (long at = 0; at < got;) {
        struct Entry {
          uint64_t ino;
          int64_t off;
          unsigned short reclen;
          unsigned char type;
          char name[1];
        };
        const Entry* e = reinterpret_cast<const Entry*>(entries + at);
        at += e->reclen;
        long pid = 0;
        const char* c = e->name;
        for (; *c >= '0' && *c <= '9' && pid < 100000000; ++c) pid = pid * 10 + (*c - '0');
        if (pid <= 0 || *c != '\0') continue;
        char path[64] = "/proc/";
        size_t len = 6;
        for (c = e->name; *c && len < 40; ++c) path[len++] = *c;
        memcpy(path + len, "/ns/mnt", 8);
        struct stat theirs;
        if (stat(path, &theirs) != 0 || theirs.st_ino != ns.st_ino || theirs.st_dev != ns.st_dev) continue;
        ++found;
        kill(static_cast<pid_t>(pid), SIGKILL);
      }
    }
    close(proc);
    if (found == 0) return;
    // Reaped by whoever is their parent now; a zombie no longer shows its
    // namespace.
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  static const char kStuck[] = "harness: processes of a test's namespace did not end\n";
  ssize_t ignored = write(2, kStuck, sizeof kStuck - 1);
  (void)ignored;
}

// A process of its own session that ends what is left in the namespace once
// the test process lets go of `pipeRead`'s other end: when the body is done,
// or when the test process itself is killed (a time-out), whose leftovers
// would otherwise outlive the whole run. Returns its pid.
pid_t StartSweeper(int nsFd, int pipeRead, int pipeWrite) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  setsid();
  close(pipeWrite);
  char c;
  while (read(pipeRead, &c, 1) < 0 && errno == EINTR) {
  }
  EndLeftovers(nsFd);
  _exit(0);
}

int RemoveEntry(const char* p, const struct stat*, int, struct FTW*) {
  remove(p);
  return 0;
}

}  // namespace

bool Isolated::run(const std::function<void()>& body) {
  if (!CanIsolate()) {
    ADD_FAILURE() << "isolated tests need root";
    return false;
  }
  if (!SingleThreaded()) {
    ADD_FAILURE() << "an isolated body is forked from a process with threads";
    return false;
  }
  char scratch[] = "/tmp/ostrel-ns.XXXXXX";
  if (!mkdtemp(scratch)) {
    ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    return false;
  }
  fflush(stdout);
  fflush(stderr);
  // The parent holds the child's namespace open from the start: whatever the
  // body leaves running in it is found (and ended) after the body, and the
  // namespace cannot be freed and its number reused by another test before.
  int made[2], held[2];
  if (pipe2(made, O_CLOEXEC) != 0 || pipe2(held, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << strerror(errno);
    rmdir(scratch);
    return false;
  }
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << strerror(errno);
    rmdir(scratch);
    return false;
  }
  if (pid == 0) {
    close(made[0]);
    close(held[1]);
    if (unshare(CLONE_NEWNS | (hostname_.empty() ? 0 : CLONE_NEWUTS)) != 0) Die("unshare");
    if (!hostname_.empty() && sethostname(hostname_.data(), hostname_.size()) != 0)
      Die("sethostname " + hostname_);
    char go = 0;
    if (write(made[1], &go, 1) != 1 || read(held[0], &go, 1) != 1) Die("namespace hand-over");
    close(made[1]);
    close(held[0]);
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) Die("make-private");
    if (mount("tmpfs", scratch, "tmpfs", 0, "mode=0700") != 0) Die("scratch tmpfs");
    Namespace ns(scratch);
    if (rootOverlay_) {
      std::vector<std::string> trees{OSTREL_SOURCE_DIR, OSTREL_BINARY_DIR};
      trees.insert(trees.end(), passable_.begin(), passable_.end());
      ns.overlayRoot(scratch, trees);
    }
    ns.makePassable(OSTREL_SOURCE_DIR);
    ns.makePassable(OSTREL_BINARY_DIR);
    for (const std::string& tree : passable_) ns.makePassable(tree);
    // Bind sources are opened before any tmpfs is mounted: a tmpfs over /tmp
    // must not hide a source that lives there (a build tree under /tmp).
    std::vector<int> sources;
    for (const std::string& d : overlays_) ns.overlayDir(d);
    // Missing files are made before the binds: an overlay made for one
    // later would hide the binds below its directory.
    for (const auto& f : files_) {
      if (!coveredByMounts(f.path)) ns.coverExisting(f.path);
      ns.ensure(f.path, false);
    }
    for (const auto& bind : binds_) {
      int fd = open(bind.second.c_str(), O_PATH | O_CLOEXEC);
      if (fd < 0) Die("bind source " + bind.second);
      sources.push_back(fd);
    }
    // The source and build trees stay reachable under a tmpfs that covers
    // them (a clone below /root or /tmp): opened now, bound back after.
    std::vector<std::pair<std::string, int>> covered;
    {
      std::vector<std::string> trees{OSTREL_SOURCE_DIR, OSTREL_BINARY_DIR};
      trees.insert(trees.end(), passable_.begin(), passable_.end());
      for (const std::string& tree : trees) {
        bool under = false;
        for (const std::string& d : tmpfs_)
          under = under || (d != "/" && tree.compare(0, d.size() + 1, d + "/") == 0);
        if (!under) continue;
        int fd = open(tree.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) Die("tree " + tree);
        covered.emplace_back(tree, fd);
      }
    }
    for (size_t i = 0; i < tmpfs_.size(); ++i) {
      const std::string& d = tmpfs_[i];
      std::string opts = "mode=0755";
      if (!tmpfsOptions_[i].empty()) opts += "," + tmpfsOptions_[i];
      ns.ensure(d, true);
      if (mount("tmpfs", d.c_str(), "tmpfs", 0, opts.c_str()) != 0) Die("tmpfs " + d);
      ns.markWritable(d);
    }
    for (const auto& tree : covered) {
      ns.ensure(tree.first, true);
      std::string via = "/proc/self/fd/" + std::to_string(tree.second);
      if (mount(via.c_str(), tree.first.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        Die("bind " + tree.first + " again");
      close(tree.second);
    }
    for (size_t i = 0; i < binds_.size(); ++i) {
      const std::string& target = binds_[i].first;
      const std::string& source = binds_[i].second;
      struct stat st;
      if (fstat(sources[i], &st) != 0) Die("bind source " + source);
      ns.ensure(target, S_ISDIR(st.st_mode));
      std::string via = "/proc/self/fd/" + std::to_string(sources[i]);
      if (mount(via.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
        Die("bind " + source + " on " + target);
      close(sources[i]);
    }
    if (privateDevices_) MakePrivateDevices();
    for (const auto& f : files_) {
      ns.ensure(Parent(f.path), true);
      WriteAll(f.path, f.contents, f.mode, f.owner, f.group);
    }
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "isolated body threw: " << e.what();
    } catch (...) {
      ADD_FAILURE() << "isolated body threw a non-standard exception";
    }
    bool failed = ::testing::Test::HasFailure();
    fflush(stdout);
    fflush(stderr);
    _exit(failed ? 1 : 0);
  }
  close(made[1]);
  close(held[0]);
  int nsFd = -1;
  char go = 0;
  if (read(made[0], &go, 1) == 1)
    nsFd = open(("/proc/" + std::to_string(pid) + "/ns/mnt").c_str(), O_RDONLY | O_CLOEXEC);
  int sweep[2] = {-1, -1};
  pid_t sweeper = -1;
  if (nsFd >= 0 && pipe2(sweep, O_CLOEXEC) == 0) sweeper = StartSweeper(nsFd, sweep[0], sweep[1]);
  ssize_t handed = write(held[1], &go, 1);
  (void)handed;
  close(made[0]);
  close(held[1]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (sweeper > 0) {
    close(sweep[1]);
    while (waitpid(sweeper, nullptr, 0) < 0 && errno == EINTR) {
    }
    close(sweep[0]);
  } else if (nsFd >= 0) {
    EndLeftovers(nsFd);
  }
  if (nsFd >= 0) close(nsFd);
  nftw(scratch, RemoveEntry, 8, FTW_DEPTH | FTW_PHYS);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  if (WIFSIGNALED(status))
    ADD_FAILURE() << "isolated body died of signal " << WTERMSIG(status);
  else
    ADD_FAILURE() << "isolated body failed (exit " << WEXITSTATUS(status) << ")";
  return false;
}

}  // namespace harness
