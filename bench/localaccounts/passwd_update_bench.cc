// The uid changes of many local users in one password file: PasswdDB's
// updateIDs (one locked, backed-up, atomic rewrite per user) against
// usermod -u on an identical file, in the same run. Runs as root in a mount
// namespace of its own, with a tmpfs over /etc and /tmp.
//
//   passwd_update_bench [users]   (default 2000)
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "tools/directory/common/localaccounts/passwd_db.h"

namespace {

double now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

void writeFiles(int users) {
  std::ofstream p("/etc/passwd"), s("/etc/shadow"), g("/etc/group");
  p << "root:x:0:0:root:/root:/bin/bash\n";
  s << "root:*:19000:0:99999:7:::\n";
  g << "root:x:0:\nusers:x:100:\n";
  for (int i = 0; i < users; ++i) {
    p << "user" << i << ":x:" << 20000 + i << ":100:User " << i << ":/home/user" << i
      << ":/bin/sh\n";
    s << "user" << i << ":*:19000:0:99999:7:::\n";
  }
}

int runUsermod(int uid, const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string u = std::to_string(uid);
    execl("/usr/sbin/usermod", "usermod", "-u", u.c_str(), name.c_str(), (char*)nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  int users = argc > 1 ? atoi(argv[1]) : 2000;
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", "/etc", "tmpfs", 0, "mode=0755") != 0 ||
      mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) {
    perror("needs root: mount namespace");
    return 1;
  }
  writeFiles(users);
  double t0 = now();
  {
    torvic::PasswdDB db(false, false);
    for (int i = 0; i < users; ++i)
      if (db.updateIDs("user" + std::to_string(i), 40000 + i, 100) != 0) {
        fprintf(stderr, "updateIDs failed for user%d\n", i);
        return 1;
      }
  }
  double ours = now() - t0;
  writeFiles(users);
  t0 = now();
  for (int i = 0; i < users; ++i)
    if (runUsermod(40000 + i, "user" + std::to_string(i)) != 0) {
      fprintf(stderr, "usermod failed for user%d\n", i);
      return 1;
    }
  double theirs = now() - t0;
  printf("users %d: updateIDs %.3f s, usermod -u %.3f s, ratio %.2f (goal <= 0.5)\n", users, ours,
         theirs, ours / theirs);
  return 0;
}
