// The walk as root on trees in a private tmpfs: who gets which ids, what the
// change log records, and that nothing outside the tree changes when a
// user swaps names mid-walk or the tree holds links and mount points.
#include "tools/directory/idrepair/file_walk.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/identity_maps.h"
#include "tools/directory/idrepair/safe_paths.h"
#include "tests/tools/directory/idrepair/tree_files.h"

namespace {

using namespace idrepair;
using namespace treefiles;


mode_t ModeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

void MakeFile(const std::string& path, unsigned uid, unsigned gid, mode_t mode = 0644) {
  std::ofstream(path) << "x";
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void MakeDir(const std::string& path, unsigned uid, unsigned gid) {
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0) << path;
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
}

void MakeLink(const std::string& path, const std::string& target, unsigned uid, unsigned gid) {
  ASSERT_EQ(symlink(target.c_str(), path.c_str()), 0) << path;
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
}


// The zone's maps of the usual host: alice 1001 -> 10001 (zone primary
// group 10000), carol 10002 -> 50002, group 1001 -> 10000.
void SetMaps() {
  UidMap = {{1001, 10001}, {10002, 50002}};
  GidMap = {{1001, 10000}};
  LocalPrimaryGID4LocalUIDMap = {{1001, 1001}, {10002, 1001}};
  ZonePrimaryGID4LocalUIDMap = {{1001, 10000}};
}

const char kLog[] = "/etc/ostrel/idrepair.log";

// A log with its header, opened for this run's records.
void OpenLog() {
  std::ofstream(kLog) << "domain:example.test\n";
  ASSERT_TRUE(FileLog.Open(true));
}

// Standard error of `body`.
std::string StderrOf(const std::function<void()>& body) {
  return OutputOf(2, "/etc/ostrel/stderr", body);
}

Options Commit() {
  Options o;
  o.commit = true;
  return o;
}

int Walk(const std::string& path, const Options& o) {
  struct stat st;
  EXPECT_EQ(lstat(path.c_str(), &st), 0);
  DirsVisited.insert(FileID(st.st_dev, st.st_ino));
  return MapFilesInDir(path, st.st_dev, o);
}

void InTmp(const std::function<void()>& body, const std::string& conf = "") {
  harness::Isolated iso;
  iso.tmpfs("/tmp").tmpfs("/etc/ostrel");
  if (!conf.empty()) iso.file("/etc/ostrel/ostrel.conf", conf);
  EXPECT_TRUE(iso.run([&] {
    SetMaps();
    initExcludeList();
    body();
  }));
}

TEST(FileWalk, ReownsWhatTheMapsRemapAndLogsEachChange) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    MakeDir("/tmp/tree", 1001, 1001);
    MakeFile("/tmp/tree/a", 1001, 1001);       // alice's, her primary group
    MakeFile("/tmp/tree/b", 10002, 1001);      // carol's
    MakeFile("/tmp/tree/c", 4711, 1001);       // only the group maps
    MakeFile("/tmp/tree/d", 1001, 4711);       // only the owner maps
    MakeFile("/tmp/tree/e", 0, 0);             // neither
    MakeDir("/tmp/tree/sub", 1001, 1001);
    MakeFile("/tmp/tree/sub/f", 1001, 1001);
    ASSERT_EQ(link("/tmp/tree/a", "/tmp/tree/sub/hl"), 0);
    MakeDir("/tmp/out", 0, 0);
    MakeFile("/tmp/out/victim", 1001, 1001);
    MakeLink("/tmp/tree/ln", "/tmp/out/victim", 1001, 1001);
    OpenLog();
    EXPECT_EQ(Walk("/tmp/tree", Commit()), 0);
    FileLog.Close();

    EXPECT_EQ(IdsOf("/tmp/tree"), Ids(1001, 1001));  // the argument itself is kept
    EXPECT_EQ(IdsOf("/tmp/tree/a"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/b"), Ids(50002, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/c"), Ids(4711, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/d"), Ids(10001, 4711));
    EXPECT_EQ(IdsOf("/tmp/tree/e"), Ids(0, 0));
    EXPECT_EQ(IdsOf("/tmp/tree/sub"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/sub/f"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/ln"), Ids(10001, 10000));    // the link itself
    EXPECT_EQ(IdsOf("/tmp/out/victim"), Ids(1001, 1001));   // not its target

    struct stat a;
    ASSERT_EQ(stat("/tmp/tree/a", &a), 0);
    std::string log = ReadFile(kLog);
    std::string aRecord = "/tmp/tree/a:" + std::to_string(a.st_dev) + ":" +
                          std::to_string(a.st_ino) + ":1001:1001:10001:10000\n";
    EXPECT_NE(log.find(aRecord), std::string::npos) << log;
    // The second name of the changed file: a link record, no second change.
    EXPECT_NE(log.find("+/tmp/tree/sub/hl:" + std::to_string(a.st_dev) + ":" +
                       std::to_string(a.st_ino) + "\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("/tmp/tree/sub/hl:" + std::to_string(a.st_dev) + ":" +
                       std::to_string(a.st_ino) + ":"),
              std::string::npos);
    EXPECT_EQ(log.find("/tmp/tree/e:"), std::string::npos);
    EXPECT_EQ(log.compare(0, 21, "domain:example.test\n!"), 0) << log;
    // seven files changed and one link recorded
    EXPECT_EQ(FileLog.GetChangeCount(), 8u);
  });
}

// A resumed run: what the log holds as changed is skipped (even when its
// ids were set back by hand), a new name of it is recorded as a link, and a
// change the log holds only as begun is made again when it never happened.
TEST(FileWalk, ResumedRunSkipsWhatTheLogHolds) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    MakeDir("/tmp/tree", 0, 0);
    MakeFile("/tmp/tree/a", 1001, 1001);
    ASSERT_EQ(link("/tmp/tree/a", "/tmp/tree/b"), 0);
    MakeFile("/tmp/tree/c", 1001, 1001);
    struct stat a, c;
    ASSERT_EQ(stat("/tmp/tree/a", &a), 0);
    ASSERT_EQ(stat("/tmp/tree/c", &c), 0);
    std::string dev = std::to_string(a.st_dev);
    std::ofstream(kLog) << "domain:example.test\n!Mon Dec 28 08:00:00 2026\n/tmp/tree/a:" << dev
                        << ":" << a.st_ino << ":1001:1001:10001:10000\n/tmp/tree/c:" << dev << ":"
                        << c.st_ino << ":1001:1001\n";
    ASSERT_TRUE(FileLog.Load(false));
    ASSERT_TRUE(FileLog.Open(true));
    Options o = Commit();
    o.showSkipped = true;
    std::string err = StderrOf([&] { EXPECT_EQ(Walk("/tmp/tree", o), 0); });
    FileLog.Close();
    EXPECT_EQ(IdsOf("/tmp/tree/a"), Ids(1001, 1001));
    EXPECT_EQ(IdsOf("/tmp/tree/c"), Ids(10001, 10000));
    EXPECT_NE(err.find("Skipping already changed file: /tmp/tree/a"), std::string::npos) << err;
    EXPECT_NE(err.find("Added Link: /tmp/tree/b"), std::string::npos) << err;
    std::string log = ReadFile(kLog);
    EXPECT_NE(log.find("\n+/tmp/tree/b:" + dev + ":" + std::to_string(a.st_ino) + "\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\n/tmp/tree/c:" + dev + ":" + std::to_string(c.st_ino) +
                       ":1001:1001:10001:10000\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(FileLog.GetChangeCount(), 2u);
  });
}

TEST(FileWalk, SetIdBitsKeptOnlyWithTheSetting) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* conf;
    mode_t after;
  } cases[] = {
      {"idrepair.preserve.execution.bits: true\n", 06755},
      {"", 0755},
  };
  for (const Case& c : cases) {
    InTmp([&] {
      MakeDir("/tmp/tree", 0, 0);
      MakeFile("/tmp/tree/s", 1001, 1001, 06755);
      MakeDir("/tmp/tree/shared", 4711, 1001);
      ASSERT_EQ(chmod("/tmp/tree/shared", 03775), 0);
      OpenLog();
      EXPECT_EQ(Walk("/tmp/tree", Commit()), 0);
      EXPECT_EQ(IdsOf("/tmp/tree/s"), Ids(10001, 10000));
      EXPECT_EQ(ModeOf("/tmp/tree/s"), c.after) << c.conf;
      EXPECT_EQ(IdsOf("/tmp/tree/shared"), Ids(4711, 10000));
      EXPECT_EQ(ModeOf("/tmp/tree/shared"), 03775u);
    }, c.conf);
  }
}

// Names swapped at the moment the walk is about to use them: nothing outside
// the tree changes, whatever the name now leads to.
const char* gSwapStage = nullptr;
std::string gSwapPath;
std::function<void()> gSwap;

void SwapProbe(const char* stage, const std::string& path) {
  if (gSwap && strcmp(stage, gSwapStage) == 0 && path == gSwapPath) {
    gSwap();
    gSwap = nullptr;
  }
}

TEST(FileWalk, NamesSwappedMidWalkLeadNowhereOutside) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* name;
    const char* stage;
    const char* path;
    std::function<void()> swap;
  } cases[] = {
      {"directory for a link", "descend", "/tmp/tree/sub",
       [] {
         rename("/tmp/tree/sub", "/tmp/tree/sub.old");
         symlink("/tmp/out", "/tmp/tree/sub");
       }},
      {"directory for another directory", "descend", "/tmp/tree/sub",
       [] {
         rename("/tmp/tree/sub", "/tmp/tree/sub.old");
         rename("/tmp/out", "/tmp/tree/sub");
         symlink("/tmp/tree/sub", "/tmp/out");
       }},
      {"file for a link", "change", "/tmp/tree/sub/f",
       [] {
         unlink("/tmp/tree/sub/f");
         symlink("/tmp/out/victim", "/tmp/tree/sub/f");
       }},
      {"file for a hard link", "change", "/tmp/tree/sub/f",
       [] {
         unlink("/tmp/tree/sub/f");
         link("/tmp/out/victim", "/tmp/tree/sub/f");
       }},
  };
  for (const Case& c : cases) {
    InTmp([&] {
      MakeDir("/tmp/tree", 0, 0);
      MakeDir("/tmp/tree/sub", 0, 0);
      MakeFile("/tmp/tree/sub/f", 1001, 1001);
      MakeDir("/tmp/out", 1001, 1001);
      MakeFile("/tmp/out/victim", 1001, 1001);
      OpenLog();
      gSwapStage = c.stage;
      gSwapPath = c.path;
      gSwap = c.swap;
      WalkProbe = SwapProbe;
      std::string err = StderrOf([] { EXPECT_EQ(Walk("/tmp/tree", Commit()), 0); });
      WalkProbe = nullptr;
      EXPECT_FALSE(gSwap) << c.name << ": the swap did not happen";
      struct stat st;
      ASSERT_EQ(stat("/tmp/tree/sub", &st), 0);
      // /tmp/out is the victim directory in every case (maybe by its new name).
      EXPECT_EQ(IdsOf("/tmp/out/"), Ids(1001, 1001)) << c.name;
      EXPECT_EQ(IdsOf("/tmp/out/victim"), Ids(1001, 1001)) << c.name;
      EXPECT_NE(err, "") << c.name;
      EXPECT_EQ(FileLog.GetChangeCount(), 0u) << c.name << "\n" << err;
    });
  }
}

// A swapper racing a real walk over and over: whatever it hits, the files
// outside the tree keep their owner.
TEST(FileWalk, RacingSwapperNeverReachesOutside) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    MakeDir("/tmp/out", 1001, 1001);
    for (int i = 0; i < 20; ++i) MakeFile("/tmp/out/v" + std::to_string(i), 1001, 1001);
    for (int round = 0; round < 30; ++round) {
      ASSERT_EQ(system("rm -rf /tmp/tree"), 0);
      MakeDir("/tmp/tree", 0, 0);
      for (int d = 0; d < 4; ++d) {
        std::string dir = "/tmp/tree/d" + std::to_string(d);
        MakeDir(dir, 0, 0);
        for (int i = 0; i < 20; ++i) MakeFile(dir + "/v" + std::to_string(i), 1001, 1001);
      }
      pid_t swapper = fork();
      if (swapper == 0) {
        for (int n = 0; n < 2000; ++n) {
          std::string dir = "/tmp/tree/d" + std::to_string(n % 4);
          if (rename(dir.c_str(), (dir + ".x").c_str()) == 0) {
            symlink("/tmp/out", dir.c_str());
            unlink(dir.c_str());
            rename((dir + ".x").c_str(), dir.c_str());
          }
          std::string f = dir + "/v" + std::to_string(n % 20);
          if (unlink(f.c_str()) == 0) symlink(("/tmp/out/v" + std::to_string(n % 20)).c_str(), f.c_str());
        }
        _exit(0);
      }
      OpenLog();
      DirsVisited.clear();
      StderrOf([] { Walk("/tmp/tree", Commit()); });
      FileLog.Close();
      int status;
      waitpid(swapper, &status, 0);
      for (int i = 0; i < 20; ++i)
        ASSERT_EQ(IdsOf("/tmp/out/v" + std::to_string(i)), Ids(1001, 1001)) << round;
      ASSERT_EQ(IdsOf("/tmp/out"), Ids(1001, 1001));
    }
  });
}

TEST(FileWalk, MountPointCrossedOrLeftWithXdev) {
  ISOLATED_OR_SKIP();
  for (bool xdev : {false, true}) {
    InTmp([&] {
      MakeDir("/tmp/tree", 0, 0);
      MakeDir("/tmp/tree/mnt", 0, 0);
      ASSERT_EQ(mount("tmpfs", "/tmp/tree/mnt", "tmpfs", 0, "mode=0755"), 0);
      ASSERT_EQ(chown("/tmp/tree/mnt", 1001, 1001), 0);
      MakeFile("/tmp/tree/mnt/f", 1001, 1001);
      OpenLog();
      Options o = Commit();
      o.xdev = xdev;
      o.showSkipped = true;
      o.showDetail = true;
      std::string err = StderrOf([&] { EXPECT_EQ(Walk("/tmp/tree", o), 0); });
      Ids want = xdev ? Ids(1001, 1001) : Ids(10001, 10000);
      EXPECT_EQ(IdsOf("/tmp/tree/mnt"), want) << xdev;
      EXPECT_EQ(IdsOf("/tmp/tree/mnt/f"), want) << xdev;
      EXPECT_NE(err.find(xdev ? "Skipping Directory cross-device: /tmp/tree/mnt"
                              : "Crossing mount point: /tmp/tree/mnt"),
                std::string::npos)
          << err;
    });
  }
}

TEST(FileWalk, FollowedLinkReownsItsTargetUnderTheLinkPath) {
  ISOLATED_OR_SKIP();
  for (bool follow : {false, true}) {
    InTmp([&] {
      MakeDir("/tmp/tree", 0, 0);
      MakeDir("/tmp/out", 1001, 1001);
      MakeFile("/tmp/out/f", 1001, 1001);
      MakeLink("/tmp/tree/ln", "/tmp/out", 0, 0);
      OpenLog();
      Options o = Commit();
      o.follow = follow;
      EXPECT_EQ(Walk("/tmp/tree", o), 0);
      FileLog.Close();
      Ids want = follow ? Ids(10001, 10000) : Ids(1001, 1001);
      EXPECT_EQ(IdsOf("/tmp/out"), want);
      EXPECT_EQ(IdsOf("/tmp/out/f"), want);
      std::string log = ReadFile(kLog);
      EXPECT_EQ(log.find(">/tmp/tree/ln:") != std::string::npos, follow) << log;
      EXPECT_EQ(log.find("\n/tmp/tree/ln/f:") != std::string::npos, follow) << log;
    });
  }
}

TEST(FileWalk, ExcludedDirectoryKeepsItsContents) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    MakeDir("/tmp/tree", 0, 0);
    MakeDir("/tmp/tree/x", 1001, 1001);
    MakeFile("/tmp/tree/x/f", 1001, 1001);
    excludeList.push_back("/tmp/tree/x/");
    OpenLog();
    Options o = Commit();
    o.debug = true;
    std::string err = StderrOf([&] { EXPECT_EQ(Walk("/tmp/tree", o), 0); });
    EXPECT_EQ(IdsOf("/tmp/tree/x"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/x/f"), Ids(1001, 1001));
    EXPECT_NE(err.find("/tmp/tree/x found in exclude list. Skipping."), std::string::npos) << err;
  });
}

// Without --commit nothing is changed or logged; -F prints the plan instead.
TEST(FileWalk, DryAndPreviewWalksChangeNothing) {
  ISOLATED_OR_SKIP();
  for (bool preview : {false, true}) {
    InTmp([&] {
      MakeDir("/tmp/tree", 0, 0);
      MakeFile("/tmp/tree/a", 1001, 1001);
      OpenLog();
      Options o;
      o.commit = preview;
      o.preview = preview;
      o.verbose = !preview;
      std::string err;
      OutputOf(1, "/etc/ostrel/stdout",
               [&] { err = StderrOf([&] { EXPECT_EQ(Walk("/tmp/tree", o), 0); }); });
      FileLog.Close();
      EXPECT_EQ(IdsOf("/tmp/tree/a"), Ids(1001, 1001));
      EXPECT_EQ(ReadFile(kLog), "domain:example.test\n");
      if (preview)
        EXPECT_EQ(ReadFile("/etc/ostrel/stdout"), "chown /tmp/tree/a [1001/1001] -> [10001/10000]\n");
      else
        EXPECT_NE(err.find("changed ownership of /tmp/tree/a"), std::string::npos) << err;
    });
  }
}

// A directory chain deeper than the walk goes: reported and skipped below
// the limit, the levels above it walked.
TEST(FileWalk, ChainDeeperThanTheLimit) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    MakeDir("/tmp/tree", 0, 0);
    int fd = open("/tmp/tree", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    for (int level = 1; level <= MAX_WALK_DEPTH + 100; ++level) {
      ASSERT_EQ(mkdirat(fd, "d", 0755), 0);
      int next = openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0);
      close(fd);
      fd = next;
      if (level == 5 || level == MAX_WALK_DEPTH + 100) {
        int f = openat(fd, "f", O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(f, 0);
        ASSERT_EQ(fchown(f, 1001, 1001), 0);
        close(f);
      }
      if (level == 5) {
        std::string shallow = "/tmp/tree/d/d/d/d/d/f";
        ASSERT_EQ(IdsOf(shallow), Ids(1001, 1001));
      }
    }
    struct stat bottom;
    ASSERT_EQ(fstatat(fd, "f", &bottom, 0), 0);
    close(fd);
    OpenLog();
    std::string err = StderrOf([] { EXPECT_EQ(Walk("/tmp/tree", Commit()), 0); });
    EXPECT_EQ(IdsOf("/tmp/tree/d/d/d/d/d/f"), Ids(10001, 10000));
    EXPECT_NE(err.find("directory levels"), std::string::npos) << err.substr(0, 300);
    EXPECT_FALSE(FileLog.HaveChanged(FileID(bottom.st_dev, bottom.st_ino)));
  });
}

// A change log that cannot be written: nothing is changed (a change without
// its record could not be undone) and the walk ends with 161.
TEST(FileWalk, UnwritableLogStopsTheChanges) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    MakeDir("/tmp/tree", 0, 0);
    MakeFile("/tmp/tree/a", 1001, 1001);
    MakeFile("/tmp/tree/b", 1001, 1001);
    ASSERT_EQ(symlink("/dev/full", kLog), 0);
    ASSERT_TRUE(FileLog.Open(true));
    std::string err = StderrOf([] { EXPECT_EQ(Walk("/tmp/tree", Commit()), 161); });
    EXPECT_EQ(IdsOf("/tmp/tree/a"), Ids(1001, 1001));
    EXPECT_EQ(IdsOf("/tmp/tree/b"), Ids(1001, 1001));
    EXPECT_NE(err.find("Error: cannot write private log file /etc/ostrel/idrepair.log"),
              std::string::npos)
        << err;
  });
}

TEST(FileWalk, Paths) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* cut;
  } cases[] = {
      {"/", "/", "/", "/"},       {"/a", "a", "", "/"},    {"/a/b", "b", "/a", "/a"},
      {"a", "a", "a", "a"},       {"/a/b/", "", "/a/b", "/a/b"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(getBasename(c.path), c.base) << c.path;
    EXPECT_EQ(getDirname(c.path), c.dir) << c.path;
    std::string p = c.path;
    restoreFullpath(p);
    EXPECT_EQ(p, c.cut) << c.path;
  }
  excludeList.clear();
  initExcludeList();
  EXPECT_TRUE(isExcluded("/proc"));
  EXPECT_TRUE(isExcluded("/proc/"));
  EXPECT_TRUE(isExcluded("/sys"));
  EXPECT_FALSE(isExcluded("/proc/1"));
  EXPECT_FALSE(isExcluded("/"));
  EXPECT_FALSE(isNFS("/"));
  EXPECT_FALSE(isNFS("/no/such/path"));
}

}  // namespace
