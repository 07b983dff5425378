// The history list and its files: the format, the merging save of two
// shells of one user, long lines, the boundary, and the master file's
// checks.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "capture.h"
#include "harness/tempdir.h"
#include "history.h"

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& text, mode_t mode = 0644) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

std::vector<std::string> Texts(hist_list* h) {
  std::vector<std::string> out;
  for (hist_entry* e = h->oldest; e != nullptr; e = e->newer) out.push_back(e->text);
  return out;
}

struct List {
  hist_list* h = hist_create();
  explicit List(int max) { hist_setsize(h, max); }
  ~List() { hist_destroy(h); }
};

// A shell's own entry: entered through the enter request.
void Typed(hist_list* h, const std::string& text) {
  ASSERT_EQ(0, hist_enter(h, text.c_str()));
  h->h_ent = h->newest->num;
}

TEST(RoleshellHistory, TwoShellsMergeTheirLines) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/.roleshell_history";
  std::string file = HIST_COOKIE;
  for (int i = 1; i <= 100; ++i) file += "old" + std::to_string(i) + "\\012\n";
  Write(path, file, 0600);
  List a(100), b(100);
  ASSERT_EQ(100, hist_load(a.h, path.c_str()));
  ASSERT_EQ(100, hist_load(b.h, path.c_str()));
  EXPECT_EQ(100, a.h->startid);
  for (int i = 1; i <= 5; ++i) Typed(a.h, "a" + std::to_string(i) + "\n");
  ASSERT_EQ(0, hist_save(a.h, path.c_str()));
  for (int i = 1; i <= 3; ++i) Typed(b.h, "b" + std::to_string(i) + "\n");
  ASSERT_EQ(0, hist_save(b.h, path.c_str()));

  List c(1000);
  ASSERT_EQ(100, hist_load(c.h, path.c_str()));
  std::vector<std::string> want;
  for (int i = 9; i <= 100; ++i) want.push_back("old" + std::to_string(i) + "\n");
  for (int i = 1; i <= 5; ++i) want.push_back("a" + std::to_string(i) + "\n");
  for (int i = 1; i <= 3; ++i) want.push_back("b" + std::to_string(i) + "\n");
  EXPECT_EQ(want, Texts(c.h));
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // Only the file and its lock are left: each save's temporary file was
  // its own and was renamed over the file.
  std::vector<std::string> names;
  DIR* d = opendir(dir.path().c_str());
  ASSERT_NE(nullptr, d);
  while (struct dirent* ent = readdir(d))
    if (ent->d_name[0] != '.' || std::string(ent->d_name).size() > 2) names.push_back(ent->d_name);
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".roleshell_history", ".roleshell_history.lock"}), names);
}

// Eight shells of one user exiting at the same moment: each save reloads,
// merges and replaces the file under the lock, so no shell's lines are
// lost.
TEST(RoleshellHistory, ShellsSavingAtOnceLoseNoLines) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/.roleshell_history";
  std::string file = HIST_COOKIE;
  for (int i = 1; i <= 100; ++i) file += "old" + std::to_string(i) + "\\012\n";
  Write(path, file, 0600);
  int go[2];
  ASSERT_EQ(0, pipe(go));
  std::vector<pid_t> kids;
  for (int k = 0; k < 8; ++k) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      hist_list* h = hist_create();
      hist_setsize(h, 100);
      if (hist_load(h, path.c_str()) != 100) _exit(2);
      for (int i = 0; i < 3; ++i) {
        const std::string t = "k" + std::to_string(k) + "-" + std::to_string(i) + "\n";
        hist_enter(h, t.c_str());
        h->h_ent = h->newest->num;
      }
      char c;
      if (read(go[0], &c, 1) != 0) _exit(3);
      _exit(hist_save(h, path.c_str()) == 0 ? 0 : 4);
    }
    kids.push_back(pid);
  }
  close(go[0]);
  close(go[1]);
  for (pid_t pid : kids) {
    int status = -1;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  List all(1000);
  ASSERT_EQ(100, hist_load(all.h, path.c_str()));
  std::vector<std::string> texts = Texts(all.h);
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 3; ++i) {
      const std::string t = "k" + std::to_string(k) + "-" + std::to_string(i) + "\n";
      EXPECT_EQ(1, std::count(texts.begin(), texts.end(), t)) << t;
    }
  EXPECT_EQ("old25\n", texts[0]);
}

// A shell that entered max lines or more since its load writes its list.
TEST(RoleshellHistory, AFullListOfItsOwnReplacesTheFile) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/h";
  Write(path, std::string(HIST_COOKIE) + "x\\012\n", 0600);
  List a(3);
  ASSERT_EQ(1, hist_load(a.h, path.c_str()));
  for (const char* t : {"1\n", "2\n", "3\n", "4\n"}) Typed(a.h, t);
  ASSERT_EQ(0, hist_save(a.h, path.c_str()));
  EXPECT_EQ(std::string(HIST_COOKIE) + "2\\012\n3\\012\n4\\012\n", Read(path));
}

TEST(RoleshellHistory, EntriesWithBlanksTabsAndNewlinesComeBack) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/h";
  List a(10);
  const std::string text = "echo a\tb \\ c\nmore\x01\n";
  Typed(a.h, text);
  ASSERT_EQ(1, hist_write_file(a.h, path.c_str()));
  const std::string file = Read(path);
  EXPECT_EQ(0u, file.find(HIST_COOKIE));
  EXPECT_EQ(2, std::count(file.begin(), file.end(), '\n')) << file;
  List b(10);
  ASSERT_EQ(1, hist_load(b.h, path.c_str()));
  EXPECT_EQ(std::vector<std::string>{text}, Texts(b.h));
}

struct LoadCase {
  const char* what;
  std::string file;
  int max, result;
  std::vector<std::string> texts;
};

TEST(RoleshellHistory, LoadCases) {
  const std::string cookie = HIST_COOKIE;
  const std::string longLine(700, 'L');
  const LoadCase cases[] = {
      {"no cookie line", "ls\\012\n", 10, -1, {}},
      {"another cookie", "_HiStOrY_V1_\nls\\012\n", 10, -1, {}},
      {"size 0 reads nothing", cookie + "ls\\012\n", 0, 0, {}},
      {"a line over 499 bytes is several entries", cookie + longLine + "\n", 10, 2,
       {std::string(499, 'L'), std::string(201, 'L')}},
      {"more lines than the size keeps the newest", cookie + "1\n2\n3\n", 2, 3, {"2", "3"}},
  };
  harness::TempDir dir;
  for (const LoadCase& c : cases) {
    const std::string path = dir.path() + "/load";
    Write(path, c.file);
    List l(c.max);
    EXPECT_EQ(c.result, hist_load(l.h, path.c_str())) << c.what;
    EXPECT_EQ(c.texts, Texts(l.h)) << c.what;
  }
  List l(10);
  EXPECT_EQ(-1, hist_load(l.h, (dir.path() + "/missing").c_str()));
}

struct MasterCase {
  const char* what;
  mode_t mode;
  uid_t owner;
  bool link;
  bool loads;
};

// The master file's default lies in a world-writable directory: only a
// root-owned regular file that others cannot write is read.
TEST(RoleshellHistory, MasterFileChecks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own files";
  const MasterCase cases[] = {
      {"root-owned 0644", 0644, 0, false, true},
      {"world-writable", 0646, 0, false, false},
      {"another owner", 0644, 4321, false, false},
      {"through a symbolic link", 0644, 0, true, false},
  };
  harness::TempDir dir;
  for (const MasterCase& c : cases) {
    const std::string real = dir.path() + "/real", path = dir.path() + "/master";
    unlink(real.c_str());
    unlink(path.c_str());
    Write(c.link ? real : path, std::string(HIST_COOKIE) + "m1\\012\nm2\\012\n", c.mode);
    if (chown((c.link ? real : path).c_str(), c.owner, 0) != 0) FAIL() << "chown";
    if (c.link) {
      ASSERT_EQ(0, symlink(real.c_str(), path.c_str()));
    }
    List l(10);
    Typed(l.h, "mine\n");
    roleshell_test::FdCapture out(1), err(2);
    hist_load_master(l.h, path.c_str());
    const std::string o = out.take(), e = err.take();
    if (c.loads) {
      EXPECT_EQ((std::vector<std::string>{"m1\n", "m2\n"}), Texts(l.h)) << c.what;
      EXPECT_EQ("roleshell history successfully loaded from master file " + path + "\n", o);
    } else {
      EXPECT_EQ(std::vector<std::string>{"mine\n"}, Texts(l.h)) << c.what;
      EXPECT_EQ("Unable to read history master file " + path + "\n", e) << c.what;
    }
  }
}

}  // namespace
