// The role shell (ungated build) against Debian's bash --posix on the same
// work in the same run: a 100,000-turn loop of arithmetic, expansion and
// case; a 1 MB here-document into wc -c; 1000 runs of `-c :`; 1000 runs of
// /bin/true from one shell. Prints each time (best of 3) and the ratio
// roleshell / bash with its goal.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Runs the shell with args, output to /dev/null; seconds taken.
double RunOnce(const std::string& shell, const std::vector<std::string>& args) {
  std::vector<std::string> all{shell};
  if (shell == "/bin/bash") all.push_back("--posix");
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open("/dev/null", O_RDWR);
    dup2(fd, 0);
    dup2(fd, 1);
    execv(shell.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed (status %d)\n", shell.c_str(), status);
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double Best(const std::string& shell, const std::vector<std::string>& args, int repeat) {
  double best = 1e9;
  for (int i = 0; i < 3; i++) {
    double t = 0;
    for (int k = 0; k < repeat; k++) t += RunOnce(shell, args);
    if (t < best) best = t;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  std::string roleshell = argc > 1 ? argv[1] : ROLESHELL_UNGATED;
  std::string bash = "/bin/bash";
  char dir[] = "/tmp/roleshell_bench.XXXXXX";
  if (mkdtemp(dir) == nullptr) return 1;
  std::string loop = std::string(dir) + "/loop.sh";
  std::ofstream(loop) << "i=0; s=0\n"
                         "while [ $i -lt 100000 ]; do\n"
                         "  i=$((i + 1)); v=x$i; s=$((s + ${#v} % 7))\n"
                         "  case $v in x*5) s=$((s + 1));; *0) ;; esac\n"
                         "done\n";
  std::string heredoc = std::string(dir) + "/heredoc.sh";
  {
    std::ofstream f(heredoc);
    f << "cat <<'E' | wc -c\n";
    std::string line(63, 'h');
    for (int i = 0; i < (1 << 20) / 64; i++) f << line << '\n';
    f << "E\n";
  }
  std::string trues = std::string(dir) + "/true.sh";
  std::ofstream(trues) << "i=0; while [ $i -lt 1000 ]; do /bin/true; i=$((i + 1)); done\n";

  struct Work {
    const char* name;
    std::vector<std::string> args;
    int repeat;
    double goal;
  } works[] = {
      {"100,000-turn loop", {loop}, 1, 1.0},
      {"1 MB here-document into wc -c", {heredoc}, 1, 1.0},
      {"1000 x -c :", {"-c", ":"}, 1000, 1.0},
      {"1000 x /bin/true", {trues}, 1, 1.2},
  };
  int missed = 0;
  for (const Work& w : works) {
    double r = Best(roleshell, w.args, w.repeat);
    double b = Best(bash, w.args, w.repeat);
    double ratio = r / b;
    std::printf("%-32s roleshell %.3f s  bash %.3f s  ratio %.2f (goal <= %.1f)%s\n", w.name, r, b, ratio,
                w.goal, ratio <= w.goal ? "" : "  MISSED");
    if (ratio > w.goal) missed++;
  }
  std::string rm = std::string("rm -rf ") + dir;
  if (std::system(rm.c_str()) != 0) return 1;
  return missed == 0 ? 0 : 2;
}
