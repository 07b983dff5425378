// Running a directory tool inside a test namespace, with a given
// standard input.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_PROGRAM_RUN_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_PROGRAM_RUN_H

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/spawn.h"

namespace programrun {

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs `program` with `args`, `input` on its standard input (its end then
// closes it), as `uid` unless negative; killed after 60 s. A non-empty
// `argv0` is the program's argv[0]; `groups`, when given, are the
// supplementary groups it starts with.
inline Result RunProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& input = "", int uid = -1, const std::string& argv0 = "",
                  const std::vector<gid_t>* groups = nullptr) {
  Result r;
  int in[2], out[2], err[2];
  if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) return r;
  std::vector<char*> argv{const_cast<char*>(argv0.empty() ? program.c_str() : argv0.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    if (groups != nullptr && setgroups(groups->size(), groups->data()) != 0)
      harness::ChildFailed("setgroups", 126);
    if (uid >= 0 && (setgid(uid) != 0 || setuid(uid) != 0)) harness::ChildFailed("setuid", 126);
    harness::ExecOrReport(program.c_str(), argv.data());
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty()) (void)!write(in[1], input.data(), input.size());
  close(in[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  time_t deadline = time(nullptr) + 60;
  int open = 2;
  while (open > 0 && time(nullptr) < deadline) {
    if (poll(fds, 2, 1000) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  if (open > 0) kill(pid, SIGKILL);
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

// A host that is not joined: empty configuration and state directories, and
// the build tree reachable for the tools.
inline harness::Isolated UnjoinedHost() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel").tmpfs("/var/ostrel").passable(OSTREL_BINARY_DIR);
  return iso;
}

}  // namespace programrun

#endif
