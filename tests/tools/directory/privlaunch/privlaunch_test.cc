// privlaunch with a probe program in "/usr/share/ostrel/libexec": which
// program it starts, with which arguments and which environment.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace {

const char kLibexec[] = "/usr/share/ostrel/libexec";
// A preload setting that the dynamic linker of privlaunch itself reads as
// naming nothing.
const char kPreload[] = "LD_PRELOAD=: :";
const char kLibraryPath[] =
    "LD_LIBRARY_PATH=/usr/share/ostrel/system/lib:/usr/share/ostrel/lib:"
    "/usr/share/ostrel/kerberos/lib";

struct Outcome {
  int status = -1;
  std::string out, err;
};

// Runs `program` with exactly `argv` and `env`; output and errors into files
// of `dir`.
Outcome Launch(const std::string& dir, const std::string& program, const std::vector<std::string>& argv,
            const std::vector<std::string>& env) {
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  std::string out = dir + "/out", err = dir + "/err";
  pid_t pid = fork();
  if (pid == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0) _exit(98);
    harness::ExecOrReport(program.c_str(), args.data(), envp.data());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Outcome r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  r.out = harness::ReadFile(out);
  r.err = harness::ReadFile(err);
  return r;
}

harness::Isolated Namespace() {
  harness::Isolated iso;
  iso.tmpfs(kLibexec)
      .bind(std::string(kLibexec) + "/dirtool", PRIVLAUNCH_PROBE)
      .bind(std::string(kLibexec) + "/roleshell", PRIVLAUNCH_PROBE)
      .passable(OSTREL_BINARY_DIR);
  return iso;
}

std::string Lines(const std::string& prefix, const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += prefix + " " + i + "\n";
  return out;
}

TEST(Privlaunch, RunsTheNamedProgramWithACleanEnvironment) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    std::vector<std::string> argv, env;
    std::vector<std::string> wantEnv;
  } cases[] = {
      {"preload settings dropped, path appended",
       {"/usr/bin/dirtool", "-x", "a b"},
       {"HOME=/root", kPreload, "LD_PRELOAD_64=/tmp/e64.so",
        "LD_LIBRARY_PATH_64=/tmp", "LD_PRELOAD_32=/tmp/keep.so", "_=/usr/bin/dirtool", "_X=1",
        "TERM=xterm"},
       {"HOME=/root", "LD_PRELOAD_32=/tmp/keep.so", "_X=1", "TERM=xterm", kLibraryPath}},
      {"library path replaced in its place",
       {"dirtool"},
       {"A=1", "LD_LIBRARY_PATH=/tmp/lib", "B=2"},
       {"A=1", kLibraryPath, "B=2"}},
      {"an empty entry ends the environment",
       {"dirtool"},
       {"A=1", "", kPreload, "B=2"},
       {"A=1", kLibraryPath}},
      {"login shell's name", {"-dirtool"}, {"A=1"}, {"A=1", kLibraryPath}},
      {"su is roleshell", {"/bin/su", "-", "root"}, {}, {kLibraryPath}},
      {"a name without a value", {"dirtool"}, {"_", "LD_PRELOAD", "C"}, {"C", kLibraryPath}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    harness::TempDir tmp;
    EXPECT_TRUE(Namespace().run([&] {
      Outcome r = Launch(tmp.path(), PRIVLAUNCH, c.argv, c.env);
      EXPECT_EQ(r.status, 42) << r.err;
      EXPECT_EQ(r.out, Lines("arg", c.argv) + Lines("env", c.wantEnv));
      EXPECT_EQ(r.err, "");
    }));
  }
}

TEST(Privlaunch, StartedThroughALink) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  std::string link = tmp.sub("dirtool");
  ASSERT_EQ(symlink(PRIVLAUNCH, link.c_str()), 0);
  EXPECT_TRUE(Namespace().run([&] {
    Outcome r = Launch(tmp.path(), link, {link}, {kPreload, "PATH=/bin"});
    EXPECT_EQ(r.status, 42) << r.err;
    EXPECT_EQ(r.out, Lines("arg", {link}) + Lines("env", {"PATH=/bin", kLibraryPath}));
  }));
}

TEST(Privlaunch, MissingProgramIs255) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  EXPECT_TRUE(Namespace().run([&] {
    Outcome r = Launch(tmp.path(), PRIVLAUNCH, {"/usr/bin/nosuchtool", "a"}, {"A=1"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "/usr/bin/nosuchtool: No such file or directory\n");
  }));
}

}  // namespace
