// idrepair's walk and undo on a large tree: one process re-owning a tree of
// many files of which 1% belong to a remapped user and group (the walk of
// -C, its change log written), against chown -R --from=OLD:OLD NEW:NEW on an
// identical tree; then the undo of that run against the reverse chown -R.
// Both sides run as child processes in the same run, on the same tmpfs, in
// alternating order. The identity maps (a few look-ups at the zone) are set
// directly: the tree dominates the run. Runs as root in a mount namespace of
// its own, with a tmpfs over /etc/ostrel and /tmp.
//
//   idrepair_walk_bench [files] [rounds]   (default 200000, 3)
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/file_walk.h"
#include "tools/directory/idrepair/identity_maps.h"

namespace {

const int kPerDir = 1000;

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

bool makeTree(const std::string& top, int files) {
  if (mkdir(top.c_str(), 0755) != 0) return false;
  for (int d = 0; d * kPerDir < files; ++d) {
    std::string dir = top + "/d" + std::to_string(d);
    if (mkdir(dir.c_str(), 0755) != 0) return false;
    for (int i = 0; i < kPerDir && d * kPerDir + i < files; ++i) {
      std::string f = dir + "/f" + std::to_string(i);
      int fd = open(f.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
      if (fd < 0) return false;
      if ((d * kPerDir + i) % 100 == 0 && fchown(fd, 1001, 1001) != 0) return false;
      close(fd);
    }
  }
  return true;
}

// Seconds that `body` takes in a child process (killed after 600 s); -1
// when it fails.
double timedChild(const std::function<int()>& body) {
  double t0 = now();
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) break;
    if (now() - t0 > 600) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    usleep(1000);
  }
  double t = now() - t0;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? t : -1;
}

double chownTree(const std::string& from, const std::string& to, const std::string& top) {
  return timedChild([&] {
    std::string arg = "--from=" + from;
    execl("/bin/chown", "chown", "-R", arg.c_str(), to.c_str(), top.c_str(), (char*)nullptr);
    return 127;
  });
}

double walkTree(const std::string& top) {
  return timedChild([&] {
    idrepair::UidMap = {{1001, 10001}};
    idrepair::GidMap = {{1001, 10000}};
    idrepair::LocalPrimaryGID4LocalUIDMap = {{1001, 1001}};
    idrepair::ZonePrimaryGID4LocalUIDMap = {{1001, 10000}};
    idrepair::initExcludeList();
    FILE* log = fopen("/etc/ostrel/idrepair.log", "w");
    if (log == nullptr) return 1;
    fputs("domain:bench.test\n", log);
    fclose(log);
    if (!idrepair::FileLog.Open(true)) return 1;
    idrepair::Options o;
    o.commit = true;
    o.commitAll = true;
    struct stat st;
    if (lstat(top.c_str(), &st) != 0) return 1;
    idrepair::DirsVisited.insert(idrepair::FileID(st.st_dev, st.st_ino));
    int rc = idrepair::MapFilesInDir(top, st.st_dev, o);
    idrepair::FileLog.Close();
    return rc;
  });
}

double undoTree() {
  return timedChild([] {
    idrepair::FileLogger log;
    if (!log.Load(false)) return 1;
    torvic::PasswdDB users(false, true);
    torvic::GroupDB groups(false, true);
    idrepair::Options o;
    return log.Undo(users, groups, o) ? 0 : 1;
  });
}

// Files of `top` owned by uid:gid.
int countOwned(const std::string& top, int files, uid_t uid, gid_t gid) {
  int n = 0;
  for (int i = 0; i < files; ++i) {
    std::string f = top + "/d" + std::to_string(i / kPerDir) + "/f" + std::to_string(i % kPerDir);
    struct stat st;
    if (lstat(f.c_str(), &st) == 0 && st.st_uid == uid && st.st_gid == gid) ++n;
  }
  return n;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? atoi(argv[1]) : 200000;
  int rounds = argc > 2 ? atoi(argv[2]) : 3;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/etc/ostrel", "tmpfs", 0, "mode=0755") != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
    perror("needs root: mount namespace");
    return 1;
  }
  if (!makeTree("/tmp/ours", files) || !makeTree("/tmp/theirs", files)) {
    perror("tree");
    return 1;
  }
  const int remapped = (files + 99) / 100;
  std::vector<double> commit, chownFwd, undo, chownBack;
  for (int r = 0; r < rounds; ++r) {
    double a, b;
    if (r % 2 == 0) {
      a = walkTree("/tmp/ours");
      b = chownTree("1001:1001", "10001:10000", "/tmp/theirs");
    } else {
      b = chownTree("1001:1001", "10001:10000", "/tmp/theirs");
      a = walkTree("/tmp/ours");
    }
    if (a < 0 || b < 0 || countOwned("/tmp/ours", files, 10001, 10000) != remapped ||
        countOwned("/tmp/theirs", files, 10001, 10000) != remapped) {
      fprintf(stderr, "round %d: the commit did not re-own the %d files\n", r, remapped);
      return 1;
    }
    commit.push_back(a);
    chownFwd.push_back(b);
    if (r % 2 == 0) {
      a = undoTree();
      b = chownTree("10001:10000", "1001:1001", "/tmp/theirs");
    } else {
      b = chownTree("10001:10000", "1001:1001", "/tmp/theirs");
      a = undoTree();
    }
    if (a < 0 || b < 0 || countOwned("/tmp/ours", files, 1001, 1001) != remapped ||
        countOwned("/tmp/theirs", files, 1001, 1001) != remapped) {
      fprintf(stderr, "round %d: the undo did not restore the %d files\n", r, remapped);
      return 1;
    }
    undo.push_back(a);
    chownBack.push_back(b);
  }
  double c = median(commit), cf = median(chownFwd), u = median(undo), cb = median(chownBack);
  printf("%d files, %d remapped, median of %d rounds:\n", files, remapped, rounds);
  printf("  commit walk %.3f s, chown -R --from %.3f s, ratio %.2f (goal <= 2)\n", c, cf, c / cf);
  printf("  undo        %.3f s, reverse chown -R %.3f s, ratio %.2f (goal <= 2)\n", u, cb, u / cb);
  return 0;
}
