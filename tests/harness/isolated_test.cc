// The harness itself: system paths inside the namespace are private.
#include "harness/isolated.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <gtest/gtest-spi.h>

#include "harness/pty_driver.h"
#include "harness/syslog_catcher.h"
#include "harness/tempdir.h"

namespace {

bool Exists(const char* p) {
  struct stat st;
  return stat(p, &st) == 0;
}

TEST(Isolated, SystemDirsArePrivateAndEmpty) {
  ISOLATED_OR_SKIP();
  bool hostHadPellum = Exists("/etc/pellum");
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", "log: DEBUG\n", 0600);
  EXPECT_TRUE(iso.run([] {
    ASSERT_TRUE(Exists("/etc/pellum/pellum.conf"));
    EXPECT_EQ(harness::ReadFile("/etc/pellum/pellum.conf"), "log: DEBUG\n");
    EXPECT_EQ(access("/var/run/idlinkd.pid", F_OK), -1);
    std::ofstream("/var/run/test.pid") << 1;
    EXPECT_TRUE(Exists("/var/run/test.pid"));
  }));
  EXPECT_EQ(Exists("/etc/pellum"), hostHadPellum);
  EXPECT_FALSE(Exists("/var/run/test.pid"));
}

TEST(Isolated, FilesMissingOnTheHostStayInTheNamespace) {
  ISOLATED_OR_SKIP();
  // In a directory the namespace does not cover, beside a bind in it.
  const std::string path = "/usr/sbin/ostrel-isolated-" + std::to_string(getpid());
  harness::TempDir dir;
  std::ofstream(dir.sub("hosts")) << "127.0.0.9 fixture\n";
  harness::Isolated iso;
  iso.bind("/etc/hosts", dir.sub("hosts")).file(path, "#!/bin/sh\n", 0755).file("/etc/ostrel-isolated", "x");
  EXPECT_TRUE(iso.run([&] {
    EXPECT_EQ(harness::ReadFile(path), "#!/bin/sh\n");
    EXPECT_EQ(harness::ReadFile("/etc/ostrel-isolated"), "x");
    EXPECT_EQ(harness::ReadFile("/etc/hosts"), "127.0.0.9 fixture\n");
  }));
  EXPECT_FALSE(Exists(path.c_str()));
  EXPECT_FALSE(Exists("/etc/ostrel-isolated"));
}

// A file the host already has, outside the namespace's mounts, is written in
// the namespace only: parallel tests writing it never see each other's.
TEST(Isolated, FilesTheHostHasAreNotWritten) {
  ISOLATED_OR_SKIP();
  harness::TempDir dir;
  const std::string path = dir.write("script", "host\n");
  harness::Isolated iso;
  iso.file(path, "#!/bin/sh\n", 0755);
  EXPECT_TRUE(iso.run([&] {
    EXPECT_EQ(harness::ReadFile(path), "#!/bin/sh\n");
    EXPECT_EQ(0, access(path.c_str(), X_OK));
  }));
  EXPECT_EQ(harness::ReadFile(path), "host\n");
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0111);
}

TEST(Isolated, BindsFixtureFileOverSystemFile) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  std::string fixture = tmp.write("passwd", "alice:x:1001:1001::/home/alice:/bin/sh\n");
  std::string before = harness::ReadFile("/etc/passwd");
  harness::Isolated iso;
  iso.bind("/etc/passwd", fixture);
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(harness::ReadFile("/etc/passwd"), "alice:x:1001:1001::/home/alice:/bin/sh\n");
  }));
  EXPECT_EQ(harness::ReadFile("/etc/passwd"), before);
}

// Bind targets deep below a tmpfs that covers /tmp, where the harness's own
// scratch directory lives on the host (a build tree at /tmp/a/b), and one
// that needs an overlay after that tmpfs is in place.
TEST(Isolated, BindsDeepBelowATmpfsOverTmp) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  std::string file = tmp.write("fixture", "deep\n");
  harness::Isolated iso;
  iso.tmpfs("/tmp")
      .bind(tmp.path(), tmp.path())
      .bind("/tmp/a/b/fixture", file)
      .bind("/tmp/c/d/e/dir", tmp.path())
      .bind("/usr/share/ostrel-harness-test/fixture", file);
  const std::string self = tmp.sub("fixture");
  EXPECT_TRUE(iso.run([&self] {
    EXPECT_EQ(harness::ReadFile(self), "deep\n");
    EXPECT_EQ(harness::ReadFile("/tmp/a/b/fixture"), "deep\n");
    EXPECT_EQ(harness::ReadFile("/tmp/c/d/e/dir/fixture"), "deep\n");
    EXPECT_EQ(harness::ReadFile("/usr/share/ostrel-harness-test/fixture"), "deep\n");
  }));
  EXPECT_FALSE(Exists("/tmp/a/b/fixture"));
  EXPECT_FALSE(Exists("/usr/share/ostrel-harness-test"));
}

// A tmpfs over a directory above the source and build trees (a clone below
// /root, whose home a case makes scratch) hides what else is there but not
// the trees: the programs under test stay reachable.
TEST(Isolated, TheTreesStayReachableUnderATmpfsAboveThem) {
  ISOLATED_OR_SKIP();
  const std::string source = OSTREL_SOURCE_DIR;
  const std::string above = source.substr(0, source.rfind('/'));
  if (above.empty()) GTEST_SKIP() << "the source tree is at the top of the file system";
  harness::Isolated iso;
  iso.tmpfs(above);
  EXPECT_TRUE(iso.run([&] {
    EXPECT_TRUE(Exists((source + "/CMakeLists.txt").c_str()));
    EXPECT_TRUE(Exists(OSTREL_BINARY_DIR "/CMakeCache.txt"));
    // The tmpfs is still there: a file written beside the trees is its own.
    std::ofstream(above + "/scratch-beside-the-trees") << "x";
    EXPECT_TRUE(Exists((above + "/scratch-beside-the-trees").c_str()));
  }));
  EXPECT_FALSE(Exists((above + "/scratch-beside-the-trees").c_str()));
}

TEST(Isolated, ReportsFailureOfTheBody) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  // A body that exits non-zero must be reported as a failure; check the return value
  // without letting the expected failure fail this test.
  bool ok = true;
  ::testing::TestPartResultArray results;
  {
    ::testing::ScopedFakeTestPartResultReporter rep(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
    ok = iso.run([] { _exit(3); });
  }
  EXPECT_FALSE(ok);
  ASSERT_EQ(results.size(), 1);
  EXPECT_NE(std::string(results.GetTestPartResult(0).message()).find("exit 3"), std::string::npos);
}

}  // namespace

namespace {

// A "/dev" of the namespace's own: files made there stay out of the host's,
// pseudo-terminals work, and syslog lines sent to "/dev/log" are caught.
TEST(Isolated, PrivateDevicesServePseudoTerminalsAndSyslog) {
  ISOLATED_OR_SKIP();
  bool hostHadLog = access("/dev/log", F_OK) == 0;
  harness::Isolated iso;
  iso.privateDevices();
  EXPECT_TRUE(iso.run([] {
    harness::SyslogCatcher catcher;
    ASSERT_TRUE(catcher.listening());
    openlog("isolated-test", LOG_PID, LOG_AUTH);
    syslog(LOG_WARNING, "caught %d", 7);
    closelog();
    EXPECT_TRUE(catcher.saw("isolated-test[", 2000));
    EXPECT_TRUE(catcher.saw("caught 7"));
    harness::PtySpawn s;
    s.program = "/bin/sh";
    s.argv = {"sh", "-c", "tty; echo ok-$((6*7))"};
    s.env = {"PATH=/usr/bin:/bin"};
    harness::PtyDriver d(s);
    ASSERT_TRUE(d.started());
    EXPECT_TRUE(d.expect("/dev/pts/0\r\nok-42")) << d.output();
    EXPECT_EQ(d.wait(), 0);
    for (const char* dev : {"/dev/null", "/dev/zero", "/dev/urandom", "/dev/tty", "/dev/ptmx"}) {
      EXPECT_EQ(access(dev, R_OK | W_OK), 0) << dev;
    }
  }));
  EXPECT_EQ(access("/dev/log", F_OK) == 0, hostHadLog);
}

}  // namespace

namespace {

// Trees below a directory closed to other users (a home of mode 0700), on a
// path with a space: inside the namespace every uid runs their programs, a
// directory of the tree that is closed stays closed, and what is written in
// the tree reaches the host, whose modes stay as they were.
TEST(Isolated, TreesBelowAClosedDirectoryArePassableForEveryUid) {
  ISOLATED_OR_SKIP();
  harness::TempDir home;  // mkdtemp: mode 0700
  ASSERT_EQ(mkdir(home.sub("a b").c_str(), 0700), 0);
  const std::string tree = home.sub("a b/tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tree + "/closed").c_str(), 0700), 0);
  home.write("a b/tree/prog", "#!/bin/sh\necho ran as $(id -u)\n", 0755);
  home.write("a b/tree/closed/prog", "#!/bin/sh\necho ran\n", 0755);
  harness::Isolated iso;
  iso.passable(tree);
  EXPECT_TRUE(iso.run([&] {
    harness::PtySpawn s;
    s.uid = s.gid = 65534;
    s.env = {"PATH=/usr/bin:/bin"};
    s.program = tree + "/prog";
    s.argv = {"prog"};
    harness::PtyDriver open(s);
    EXPECT_EQ(open.wait(), 0) << open.output();
    EXPECT_NE(open.output().find("ran as 65534"), std::string::npos) << open.output();
    s.program = tree + "/closed/prog";
    harness::PtyDriver closed(s);
    EXPECT_EQ(closed.wait(), 127) << closed.output();
    std::ofstream(tree + "/written") << "from the namespace\n";
  }));
  EXPECT_EQ(harness::ReadFile(tree + "/written"), "from the namespace\n");
  struct stat st;
  ASSERT_EQ(stat(home.path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(home.sub("a b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
}

// With the root overlay nothing the body writes reaches the host, on the root
// file system or on one mounted below it, but what it writes in a passable
// tree; a file bound over a path comes read-only, the kernel's trees as
// they are.
TEST(Isolated, TheRootOverlayKeepsEveryWriteInTheNamespace) {
  ISOLATED_OR_SKIP();
  harness::TempDir dir;
  std::ofstream(dir.sub("bound")) << "bound file\n";
  const std::string tree = dir.sub("tree");
  ASSERT_EQ(mkdir(tree.c_str(), 0755), 0);
  const std::string probe = "/usr/share/ostrel-rootoverlay-" + std::to_string(getpid());
  const char* const bound = "/etc/ostrel-rootoverlay";
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  // The host as the inner namespace finds it: a tmpfs below "/" and a bound file.
  harness::Isolated host;
  host.tmpfs("/var/ostrel").file("/var/ostrel/state", "host\n").bind(bound, dir.sub("bound"));
  EXPECT_TRUE(host.run([&] {
    harness::Isolated iso;
    iso.rootOverlay().passable(tree).file("/var/ostrel/made", "made\n");
    EXPECT_TRUE(iso.run([&] {
      EXPECT_EQ(harness::ReadFile("/var/ostrel/made"), "made\n");
      std::ofstream(probe) << "written\n";
      EXPECT_EQ(harness::ReadFile(probe), "written\n");
      std::ofstream("/var/ostrel/state") << "changed\n";
      EXPECT_EQ(harness::ReadFile("/var/ostrel/state"), "changed\n");
      EXPECT_EQ(harness::ReadFile(bound), "bound file\n");
      EXPECT_EQ(open(bound, O_WRONLY | O_APPEND | O_CLOEXEC), -1);
      EXPECT_EQ(errno, EROFS);
      std::ofstream(tree + "/written") << "from the namespace\n";
      char here[4096];
      ASSERT_NE(getcwd(here, sizeof here), nullptr);
      EXPECT_STREQ(here, cwd);
      EXPECT_TRUE(Exists("/proc/self/exe"));
      EXPECT_TRUE(Exists("/sys/kernel"));
      int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
      EXPECT_GE(null, 0);
      close(null);
    }));
    EXPECT_EQ(harness::ReadFile("/var/ostrel/state"), "host\n");
    EXPECT_FALSE(Exists("/var/ostrel/made"));
    EXPECT_FALSE(Exists(probe.c_str()));
  }));
  EXPECT_FALSE(Exists(probe.c_str()));
  EXPECT_EQ(harness::ReadFile(tree + "/written"), "from the namespace\n");
}

}  // namespace

namespace {

// Gone, or a zombie its new parent has not reaped yet.
bool Ended(pid_t pid) {
  std::string stat;
  std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), stat);
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Whatever way a body ends, nothing it started outlives it: a daemon that
// left its session and parent is ended with the namespace, also when the
// test process itself is killed (ctest's time-out).
TEST(Isolated, ABodysLeftoverProcessesEndWithIt) {
  ISOLATED_OR_SKIP();
  enum End { RETURNS, EXITS, DIES, TEST_KILLED };
  for (End end : {RETURNS, EXITS, DIES, TEST_KILLED}) {
    harness::TempDir dir;
    const std::string pidFile = dir.sub("daemon.pid");
    harness::Isolated iso;
    auto body = [&] {
      // A daemon in the manner of a test's server: its own session, its
      // parent gone.
      pid_t first = fork();
      if (first == 0) {
        setsid();
        if (fork() == 0) {
          std::ofstream(pidFile) << getpid() << "\n";
          execl("/bin/sleep", "sleep", "1000", static_cast<char*>(nullptr));
          _exit(127);
        }
        _exit(0);
      }
      waitpid(first, nullptr, 0);
      for (int i = 0; i < 500 && !Exists(pidFile.c_str()); ++i) usleep(10000);
      if (end == EXITS) _exit(3);
      if (end == DIES) abort();
      if (end == TEST_KILLED) pause();
    };
    if (end == RETURNS) {
      EXPECT_TRUE(iso.run(body));
    } else if (end == TEST_KILLED) {
      pid_t test = fork();
      if (test == 0) _exit(iso.run(body) ? 0 : 1);
      for (int i = 0; i < 500 && !Exists(pidFile.c_str()); ++i) usleep(10000);
      kill(test, SIGKILL);
      waitpid(test, nullptr, 0);
    } else {
      SCOPED_TRACE(end);
      EXPECT_NONFATAL_FAILURE(iso.run(body), "isolated body");
    }
    pid_t daemon = 0;
    std::ifstream(pidFile) >> daemon;
    ASSERT_GT(daemon, 0) << end;
    // The sweeper of a killed test works on its own time: a bounded wait.
    for (int i = 0; i < 500 && !Ended(daemon); ++i) usleep(10000);
    EXPECT_TRUE(Ended(daemon)) << "process " << daemon << " outlived its test (" << end << ")";
  }
}

// A body is test code run in a forked child: forked while another thread
// runs, it could block for good on a lock that thread held at the fork (the
// allocator's, a logger's). Such a fork is refused at once, not left to hang
// now and then.
TEST(Isolated, ABodyIsNeverForkedFromAProcessWithThreads) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::SingleThreaded());
  std::atomic<bool> stop{false};
  std::thread other([&stop] {
    while (!stop.load()) usleep(1000);
  });
  EXPECT_FALSE(harness::SingleThreaded());
  harness::Isolated iso;
  EXPECT_NONFATAL_FAILURE(iso.run([] {}),
                          "an isolated body is forked from a process with threads");
  stop.store(true);
  other.join();
  EXPECT_TRUE(harness::SingleThreaded());
  EXPECT_TRUE(iso.run([] {}));
}

// A thread that was just joined may linger in /proc/self/task for a moment;
// it must not make the process count as having threads.
TEST(Isolated, AThreadJustJoinedIsNotCounted) {
  for (int i = 0; i < 2000; ++i) {
    std::thread t([] {});
    t.join();
    ASSERT_TRUE(harness::SingleThreaded()) << "after " << i << " joins";
  }
}

}  // namespace
