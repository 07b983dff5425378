#include "tools/audit/tool_run.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "harness/spawn.h"

namespace tooltest {

namespace {

const char kStub[] = OSTREL_SOURCE_DIR "/tests/servers/auditsvcd_stub.py";
const char kAnswers[] = "/var/pellum/stub.answers";
const char kRecord[] = "/var/pellum/stub.record";
const char kSocket[] = "/var/pellum/audit";

char** Argv(const std::vector<std::string>& argv, std::vector<char*>& storage) {
  for (const std::string& a : argv) storage.push_back(const_cast<char*>(a.c_str()));
  storage.push_back(nullptr);
  return storage.data();
}

}  // namespace

Result Run(const std::vector<std::string>& argv, int uid, int euid) {
  std::vector<char*> storage;
  char** args = Argv(argv, storage);
  int out[2], err[2];
  Result r;
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return r;
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    int effective = euid >= 0 ? euid : uid;
    if (uid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                     setresuid(uid, effective, effective) != 0)) {
      _exit(126);
    }
    execv(args[0], args);
    harness::ChildFailed("cannot run ", 127, args[0]);
  }
  close(out[1]);
  close(err[1]);
  struct pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return r;
}

Result RunTool(const std::string& program, const std::vector<std::string>& args, int uid) {
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv, uid);
}

harness::Isolated ToolNamespace(const std::string& conf) {
  harness::Isolated iso;
  iso.tmpfs("/var/pellum").tmpfs("/etc/pellum")
      .file("/etc/pellum/pellum.conf", conf + "logger.destination: /var/pellum/tool.log\n");
  return iso;
}

Stub::Stub(const std::string& answersJson) {
  answer(answersJson);
  unlink(kSocket);
  pid_ = fork();
  if (pid_ == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    execl("/usr/bin/python3", "python3", kStub, kSocket, "--answers", kAnswers, "--record", kRecord,
          static_cast<char*>(nullptr));
    harness::ChildFailed("cannot run ", 127, "/usr/bin/python3");
  }
  double until = Now() + 10;
  while (access(kSocket, F_OK) != 0 && Now() < until) usleep(20000);
  EXPECT_EQ(access(kSocket, F_OK), 0) << "the stub daemon did not start";
}

Stub::~Stub() {
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

void Stub::answer(const std::string& answersJson) {
  // Renamed into place: the stub never reads a half-written file.
  std::string tmp = std::string(kAnswers) + ".tmp";
  WriteText(tmp, answersJson);
  rename(tmp.c_str(), kAnswers);
}

std::string Stub::record() const { return ReadText(kRecord); }

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void WriteText(const std::string& path, const std::string& text, mode_t mode) {
  {
    std::ofstream out(path, std::ios::trunc);
    out << text;
  }
  chmod(path.c_str(), mode);
}

void CoverFile(const std::string& target, const std::string& contents) {
  std::string name = target;
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  std::string source = "/var/pellum/cover" + name;
  WriteText(source, contents);
  EXPECT_EQ(mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr), 0) << target;
}

void HideContainerMarkers() {
  for (const char* marker : {"/.dockerenv", "/run/.containerenv"}) {
    if (access(marker, F_OK) == 0) {
      EXPECT_EQ(mount("/dev/null", marker, nullptr, MS_BIND, nullptr), 0) << marker;
    }
  }
}

bool RunOnHost(harness::Isolated iso, const std::string& shells, const std::function<void()>& body) {
  return iso.run([&] {
    HideContainerMarkers();
    CoverFile("/etc/shells", shells);
    body();
  });
}

double Now() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec / 1e9;
}

}  // namespace tooltest
