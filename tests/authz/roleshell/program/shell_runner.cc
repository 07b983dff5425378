#include "shell_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "harness/spawn.h"

namespace roleshell_test {

ShellResult RunShell(const ShellRun& run) {
  ShellResult r;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) < 0 || pipe2(out, O_CLOEXEC) < 0 || pipe2(err, O_CLOEXEC) < 0) return r;
  std::vector<std::string> args{run.argv0};
  args.insert(args.end(), run.args.begin(), run.args.end());
  std::vector<std::string> env = run.env;
  if (env.empty()) env = {"PATH=/usr/bin:/bin", "HOME=/"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  // Writing the input must not end the test when the shell stops reading.
  signal(SIGPIPE, SIG_IGN);
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, SIG_DFL);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    if (chdir(run.cwd.c_str()) < 0) harness::ChildFailed("chdir", 127, run.cwd.c_str());
    harness::ExecOrReport(run.program.c_str(), argv.data(), envp.data());
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  size_t written = 0;
  int wfd = in[1];
  if (run.input.empty()) {
    close(wfd);
    wfd = -1;
  } else {
    fcntl(wfd, F_SETFL, O_NONBLOCK);
  }
  int rfd[2] = {out[0], err[0]};
  std::string* dest[2] = {&r.out, &r.err};
  while (rfd[0] >= 0 || rfd[1] >= 0) {
    pollfd fds[3];
    int n = 0;
    for (int i = 0; i < 2; i++) fds[n++] = {rfd[i], POLLIN, 0};
    fds[n++] = {wfd, POLLOUT, 0};
    if (poll(fds, n, 30000) <= 0) break;
    for (int i = 0; i < 2; i++) {
      if (rfd[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buf[65536];
      ssize_t k = read(rfd[i], buf, sizeof buf);
      if (k <= 0) {
        close(rfd[i]);
        rfd[i] = -1;
      } else {
        dest[i]->append(buf, static_cast<size_t>(k));
      }
    }
    if (wfd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
      ssize_t k = write(wfd, run.input.data() + written, run.input.size() - written);
      if (k > 0) written += static_cast<size_t>(k);
      if (k < 0 && errno != EAGAIN) written = run.input.size();
      if (written == run.input.size()) {
        close(wfd);
        wfd = -1;
      }
    }
  }
  if (wfd >= 0) close(wfd);
  for (int fd : rfd)
    if (fd >= 0) {
      kill(pid, SIGKILL);
      close(fd);
    }
  int st = 0;
  if (waitpid(pid, &st, 0) == pid)
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
  return r;
}

ShellResult RunC(const std::string& script) {
  ShellRun run;
  run.args = {"-c", script};
  return RunShell(run);
}

}  // namespace roleshell_test
