// storeview on a joined host with the daemon down: its command line and
// checks, the offline dump and key look-up, the reorganisation with a
// recording service script (and its interrupt), and the backup and move.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kScript[] = "/usr/share/ostrel/bin/ostrel";
const char kCalls[] = "/var/run/ostrel.calls";
const char kShutdown[] =
    "Hestrane must be shutdown before running this command\n"
    "Please run \"/usr/share/ostrel/bin/ostrel stop\"\n";

// A joined host whose service script records its argument (and sleeps
// `startDelay` seconds on start).
harness::Isolated Host(bool joined = true, const std::string& script = "") {
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/etc/ostrel").tmpfs("/var/run").tmpfs("/usr/share/ostrel/bin")
      .passable(OSTREL_BINARY_DIR)
      .file(kScript, script.empty() ? std::string("#!/bin/sh\necho \"$1\" >> ") + kCalls + "\n"
                                    : script,
            0755);
  if (joined) iso.file("/var/ostrel/kset.domain", "example.test\n", 0600)
                  .file("/var/ostrel/kset.host", "testhost\n", 0600);
  return iso;
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return s;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// A cache file with alice's object and `negatives` negative entries.
void MakeCache(const std::string& path, int negatives = 0) {
  torvic::TorvicCache cache(new torvic::DBStore, nullptr);
  cache.open(path, torvic::DB_CREATE);
  torvic::ADObject o("CN=alice,CN=Users,DC=example,DC=test");
  o.setGuid(torvic::Guid::generate());
  o["sAMAccountName"] = "alice";
  o["uidNumber"] = 10001;
  cache.store(o, {"user:alice"});
  cache.storeNegative("user:nobody");
  cache.getStore()->close();
  if (negatives == 0) return;
  // Many more negative entries in one transaction, as the daemon's store
  // would have written them one by one.
  std::string sql =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(negatives) +
      ") INSERT INTO objects(guid, negative, stored, data) SELECT NULL, 1, 1700000000 + i, x'' "
      "FROM n; INSERT INTO keys(key, id) SELECT 'user:none' || id, id FROM objects WHERE "
      "negative = 1 AND id > 2; COMMIT;";
  ASSERT_EQ(system(("sqlite3 " + path + " \"" + sql + "\"").c_str()), 0);
}

TEST(Storeview, CommandLine) {
  ISOLATED_OR_SKIP();
  const std::string kUsageHead = "usage: storeview [options]\noptions:\n";
  struct Case {
    std::vector<std::string> args;
    int uid;
    int status;
    std::string errHead;  // what standard error begins with
    bool usage;
  } cases[] = {
      {{"-s", "-x"}, -1, 0, "", false},
      {{"-x", "-s"}, -1, 7, "Invalid option -x \n", true},
      {{"-qx", "-s"}, -1, 7, "Invalid option -qx \n", true},
      {{"-o"}, -1, 7, "Invalid option -o \n", true},
      {{"--bogus"}, -1, 7, "Invalid option --bogus \n", true},
      {{"operand"}, -1, 7, "", true},
      {{"-c", "/var/ostrel/dc.cache", "-d", "/tmp"}, -1, 7,
       "The cache name and directory arguments are incompatible.\nEither specify a full path to a "
       "cache file or a directory ofcache files.\n",
       true},
      {{"-r", "-k", "user:alice"}, -1, 7,
       "The reorg parameter is not compatible with other specified parameters\n", true},
      {{"-L"}, 65534, 9, "Error: storeview may only be run by root.\n", false},
      {{"-L"}, -1, 13,
       "Hestrane must be running before using -L/--live option\nPlease run "
       "\"/usr/share/ostrel/bin/ostrel start\"\n",
       false},
      {{"-v"}, -1, 0, "", false},
  };
  EXPECT_TRUE(Host().run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0]);
      Result r = RunProgram(STOREVIEW, c.args, "", c.uid);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.errHead);
      EXPECT_EQ(r.out.rfind(kUsageHead, 0) == 0, c.usage) << r.out;
    }
    Result s = RunProgram(STOREVIEW, {"-s"});
    EXPECT_EQ(s.out.rfind("0x", 0), 0u);
    EXPECT_EQ(s.out.back(), '\n');
    EXPECT_EQ(RunProgram(STOREVIEW, {"-v"}).out, "Ostrel 5.7.0-209\n");
  }));
  // Not joined: every run without -c is refused; -s is not.
  EXPECT_TRUE(Host(false).run([&] {
    Result r = RunProgram(STOREVIEW, {});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.err, "Machine is not joined to any domain.\n");
    EXPECT_EQ(RunProgram(STOREVIEW, {"-s"}).status, 0);
  }));
}

TEST(Storeview, OfflineDumpAndKeyLookup) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  EXPECT_TRUE(Host().run([&] {
    MakeCache("/var/ostrel/dc.cache");
    Result r = RunProgram(STOREVIEW, {});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("cache /var/ostrel/dc.cache"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("user:alice"), std::string::npos);
    EXPECT_NE(r.out.find("alice"), std::string::npos);
    // One key, into a file readable by its owner only; an existing file
    // is replaced.
    std::ofstream("/var/ostrel/dump") << "old";
    r = RunProgram(STOREVIEW, {"-k", "user:alice", "-o", "/var/ostrel/dump"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    std::string dump = Read("/var/ostrel/dump");
    EXPECT_NE(dump.find("user:alice"), std::string::npos) << dump;
    EXPECT_EQ(dump.find("old"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat("/var/ostrel/dump", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0400u);
    // A link at the output's path is never followed.
    ASSERT_EQ(symlink("/var/ostrel/target", "/var/ostrel/link"), 0);
    r = RunProgram(STOREVIEW, {"-o", "/var/ostrel/link"});
    EXPECT_EQ(r.status, 40);
    EXPECT_EQ(r.err, "Failed to dump cache\n");
    EXPECT_FALSE(Exists("/var/ostrel/target"));
    r = RunProgram(STOREVIEW, {"-k", "user:somebody"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("no entry user:somebody"), std::string::npos) << r.out;
    r = RunProgram(STOREVIEW, {"-k", "user:nobody"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("user:nobody guid= negative"), std::string::npos) << r.out;

    // A copy elsewhere needs no stopped daemon; damaged or foreign files are 157.
    ASSERT_EQ(system(("cp /var/ostrel/dc.cache " + tmp.sub("copy.cache")).c_str()), 0);
    std::string good = Read(tmp.sub("copy.cache"));
    std::ofstream(tmp.sub("truncated.cache"), std::ios::binary) << good.substr(0, good.size() / 2);
    std::ofstream(tmp.sub("foreign.cache"), std::ios::binary) << "SQLite format 3" << std::string(200, 'x');
    ASSERT_EQ(system(("sqlite3 " + tmp.sub("other.cache") + " 'CREATE TABLE t(a)'").c_str()), 0);
    for (const std::string& name : {"truncated.cache", "foreign.cache", "other.cache"}) {
      SCOPED_TRACE(name);
      r = RunProgram(STOREVIEW, {"-c", tmp.sub(name)});
      EXPECT_EQ(r.status, 157);
      EXPECT_EQ(r.err.rfind("Error: [" + tmp.sub(name) + "]\n    ", 0), 0u) << r.err;
      EXPECT_NE(r.err.find("\nCache may be corrupt\n"), std::string::npos) << r.err;
      r = RunProgram(STOREVIEW, {"-q", "-c", tmp.sub(name)});
      EXPECT_EQ(r.status, 157);
      EXPECT_EQ(r.err, "");
    }
    r = RunProgram(STOREVIEW, {"-c", tmp.sub("copy.cache")});
    EXPECT_EQ(r.status, 0) << r.err;
    // The corruption test: the status only.
    r = RunProgram(STOREVIEW, {"-t", "-c", tmp.sub("copy.cache")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out + r.err, "");
    r = RunProgram(STOREVIEW, {"-t", "-c", tmp.sub("truncated.cache")});
    EXPECT_EQ(r.status, 157);
    EXPECT_EQ(r.out + r.err, "");
    // -d dumps the list's files of that directory.
    r = RunProgram(STOREVIEW, {"-d", tmp.path()});
    EXPECT_EQ(r.status, 0) << r.err;
  }));
}

TEST(Storeview, RefusesWhileTheDaemonRuns) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([&] {
    MakeCache("/var/ostrel/dc.cache");
    // The daemon's lock file, held by a process of the namespace.
    pid_t holder = fork();
    if (holder == 0) {
      int fd = open("/var/run/idlinkd.lock", O_RDWR | O_CREAT, 0600);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
      pause();
      _exit(0);
    }
    usleep(200000);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"-b", "bk"}, {"-m", "bk"}, {"-c", "/var/ostrel/dc.cache"}}) {
      Result r = RunProgram(STOREVIEW, args);
      EXPECT_EQ(r.status, 156) << (args.empty() ? "" : args[0]) << r.err;
      EXPECT_EQ(r.err, kShutdown);
    }
    EXPECT_FALSE(Exists("/var/ostrel/bk"));
    // The conversions refuse before anything is moved.
    Result r = RunProgram(STOREVIEW, {"-F", "auto"});
    EXPECT_EQ(r.status, 156) << r.err;
    EXPECT_EQ(r.err, std::string("Converting cache file\n") + kShutdown);
    r = RunProgram(STOREVIEW, {"-C", "/var/ostrel/map"});
    EXPECT_EQ(r.status, 156) << r.err;
    EXPECT_EQ(r.err, kShutdown);
    EXPECT_TRUE(Exists("/var/ostrel/dc.cache"));
    // -f skips the check.
    EXPECT_EQ(RunProgram(STOREVIEW, {"-f"}).status, 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }));
}

TEST(Storeview, BackupAndMove) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([&] {
    MakeCache("/var/ostrel/dc.cache");
    MakeCache("/var/ostrel/gc.cache");
    std::ofstream("/var/ostrel/extra.cache") << "x";
    std::ofstream("/var/ostrel/uid.idx") << "i";
    std::ofstream("/var/ostrel/keep.txt") << "k";
    Result r = RunProgram(STOREVIEW, {"-b", "bk"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    struct stat st;
    ASSERT_EQ(stat("/var/ostrel/bk", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (const char* f : {"dc.cache", "gc.cache", "extra.cache", "uid.idx"}) {
      EXPECT_EQ(Read(std::string("/var/ostrel/bk/") + f), Read(std::string("/var/ostrel/") + f)) << f;
    }
    EXPECT_FALSE(Exists("/var/ostrel/bk/keep.txt"));
    // A move to an absolute directory; -b and -m both: the last directory, a copy.
    r = RunProgram(STOREVIEW, {"-m", "/var/ostrel/moved/deep"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Exists("/var/ostrel/moved/deep/dc.cache"));
    EXPECT_FALSE(Exists("/var/ostrel/dc.cache"));
    EXPECT_TRUE(Exists("/var/ostrel/keep.txt"));
    // A directory that cannot be made: an error, status 6.
    std::ofstream("/var/ostrel/file") << "f";
    r = RunProgram(STOREVIEW, {"-b", "/var/ostrel/file/sub"});
    EXPECT_EQ(r.status, 6);
    EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  }));
}

TEST(Storeview, ReorganisationRewritesEveryFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([&] {
    MakeCache("/var/ostrel/dc.cache", 2000);
    MakeCache("/var/ostrel/gc.cache");
    Result before = RunProgram(STOREVIEW, {});
    ASSERT_EQ(before.status, 0);
    Result r = RunProgram(STOREVIEW, {"-r"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/var/ostrel/dc.cache...complete\n/var/ostrel/gc.cache...complete\n");
    EXPECT_EQ(Read(kCalls), "stop\nstart\n");
    EXPECT_FALSE(Exists("/var/ostrel/dc.cache.new"));
    Result after = RunProgram(STOREVIEW, {});
    EXPECT_EQ(after.out, before.out);
    // -d: the files of that directory, the daemon stopped and started too.
    ASSERT_EQ(mkdir("/var/ostrel/other", 0700), 0);
    MakeCache("/var/ostrel/other/gc.cache", 10);
    r = RunProgram(STOREVIEW, {"-r", "-d", "/var/ostrel/other"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "/var/ostrel/other/gc.cache...complete\n");
    EXPECT_EQ(Read(kCalls), "stop\nstart\nstop\nstart\n");
    // The daemon's own store reads the rewritten file.
    torvic::TorvicCache cache(new torvic::DBStore, nullptr);
    cache.open("/var/ostrel/dc.cache", torvic::DB_CREATE);
    EXPECT_TRUE(cache.check());
    EXPECT_FALSE(cache.fetch("user:alice").isNull());
  }));
  // A script that cannot stop or start the daemon.
  struct Case {
    const char* script;
    int status;
    const char* err;
    const char* calls;
  } cases[] = {
      {"#!/bin/sh\necho \"$1\" >> /var/run/ostrel.calls\nexit 1\n", 38, "Unable to stop idlinkd\n",
       "stop\n"},
      {"#!/nonexistent/interpreter\n", 38, "Unable to stop idlinkd\n", ""},
      {"#!/bin/sh\necho \"$1\" >> /var/run/ostrel.calls\n[ \"$1\" = stop ]\n", 15,
       "Unable to restart idlinkd\n", "stop\nstart\n"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(Host(true, c.script).run([&] {
      MakeCache("/var/ostrel/dc.cache");
      Result r = RunProgram(STOREVIEW, {"-r"});
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(Read(kCalls), c.calls);
    }));
  }
}

TEST(Storeview, InterruptedReorganisationBringsTheDaemonBack) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([&] {
    MakeCache("/var/ostrel/dc.cache", 300000);
    std::string original = Read("/var/ostrel/dc.cache");
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], 1);
      close(out[0]);
      execl(STOREVIEW, STOREVIEW, "-r", nullptr);
      _exit(127);
    }
    close(out[1]);
    // Signalled once the copy of dc.cache has begun.
    std::string seen;
    char c;
    while (seen.find("...") == std::string::npos && read(out[0], &c, 1) == 1) seen += c;
    usleep(20000);
    kill(pid, SIGTERM);
    while (read(out[0], &c, 1) == 1) seen += c;
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 15) << seen;
    EXPECT_FALSE(Exists("/var/ostrel/dc.cache.new"));
    EXPECT_EQ(Read(kCalls), "stop\nstart\n");
    EXPECT_EQ(Read("/var/ostrel/dc.cache"), original);
  }));
}

}  // namespace

namespace {

// The files a conversion brings back, as they were before it.
struct Caches {
  std::string dc, gc, idx;
  void make(const std::string& dir) {
    MakeCache(dir + "/dc.cache");
    MakeCache(dir + "/gc.cache");
    std::ofstream(dir + "/uid.idx") << "index";
    std::ofstream(dir + "/extra.cache") << "x";
    dc = Read(dir + "/dc.cache");
    gc = Read(dir + "/gc.cache");
    idx = Read(dir + "/uid.idx");
  }
  void expectBack() const {
    EXPECT_EQ(Read("/var/ostrel/dc.cache"), dc);
    EXPECT_EQ(Read("/var/ostrel/gc.cache"), gc);
    EXPECT_EQ(Read("/var/ostrel/uid.idx"), idx);
  }
};

// The backup directories a move made below /var/ostrel.
std::vector<std::string> BackupDirs() {
  std::vector<std::string> out;
  for (const std::string& name : {std::string("/var/ostrel")}) {
    std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(name.c_str()), closedir);
    while (struct dirent* e = d ? readdir(d.get()) : nullptr) {
      std::string n = e->d_name;
      struct stat st;
      if (n != "." && n != ".." && stat((name + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        out.push_back(name + "/" + n);
    }
  }
  return out;
}

}  // namespace

TEST(Storeview, FromVersionListing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    // The daemon is not asked: a pid file of a running one changes nothing.
    Result r = RunProgram(STOREVIEW, {"-F", "list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Version Number\t: Checksum\n------------------------------\n"
              "------------------------------\nTotal: 0\n"
              "The storeview command no longer stores any dictionary maps because\n"
              "the map has been with the cache since Hestrane version 5.2.1.\n");
  }));
}

TEST(Storeview, FromVersionBringsFilesOfThisFormatBack) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    Result sum = RunProgram(STOREVIEW, {"-s"});
    ASSERT_EQ(sum.status, 0);
    std::string hex = sum.out.substr(0, sum.out.size() - 1);
    for (const std::string& from : {std::string("5.7.0-209"), hex, std::string("auto"),
                                    std::string("5.0.0")}) {
      Caches c;
      c.make("/var/ostrel");
      Result r = RunProgram(STOREVIEW, {"-F", from});
      EXPECT_EQ(r.status, 0) << from << "\n" << r.out << r.err;
      EXPECT_EQ(r.out.rfind("convert cache dir\nThis version is same as current version. Don't "
                            "need to convert gc and dc cache files\nConvert successfully, delete "
                            "cache file backup directory /var/ostrel/", 0), 0u) << r.out;
      EXPECT_EQ(r.err, "Converting cache file\n") << from;
      c.expectBack();
      // The backup directory is gone with the other files it held.
      EXPECT_TRUE(BackupDirs().empty()) << from;
      EXPECT_FALSE(Exists("/var/ostrel/extra.cache")) << from;
    }
  }));
}

TEST(Storeview, FromVersionOfAGivenDirectory) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    ASSERT_EQ(mkdir("/var/ostrel/old", 0700), 0);
    Caches c;
    c.make("/var/ostrel/old");
    Result r = RunProgram(STOREVIEW, {"-F", "auto", "-d", "/var/ostrel/old"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    c.expectBack();
    EXPECT_FALSE(Exists("/var/ostrel/old"));
    // "/var/ostrel" without its slash is the default directory: its files are
    // moved aside first and brought back.
    r = RunProgram(STOREVIEW, {"-F", "auto", "-d", "/var/ostrel"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    c.expectBack();
    EXPECT_TRUE(BackupDirs().empty());
  }));
}

TEST(Storeview, FromVersionKeepsTheBackupWhenAFileCannotComeBack) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    ASSERT_EQ(mkdir("/var/ostrel/old", 0700), 0);
    Caches c;
    c.make("/var/ostrel/old");
    // A directory where gc.cache must go: that copy fails.
    ASSERT_EQ(mkdir("/var/ostrel/gc.cache", 0700), 0);
    ASSERT_EQ(mkdir("/var/ostrel/gc.cache/x", 0700), 0);
    Result r = RunProgram(STOREVIEW, {"-F", "5.7.0-209", "-d", "/var/ostrel/old"});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("Cannot copy /var/ostrel/old/gc.cache to /var/ostrel/gc.cache"),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("The cache files are kept in /var/ostrel/old"), std::string::npos);
    EXPECT_EQ(r.out.find("Convert successfully"), std::string::npos) << r.out;
    EXPECT_EQ(Read("/var/ostrel/old/gc.cache"), c.gc);
    EXPECT_EQ(Read("/var/ostrel/old/dc.cache"), c.dc);
    // A dc.cache of no known format: its dictionary cannot be read.
    ASSERT_EQ(rmdir("/var/ostrel/gc.cache/x"), 0);
    ASSERT_EQ(rmdir("/var/ostrel/gc.cache"), 0);
    std::ofstream("/var/ostrel/old/dc.cache") << "not a cache file";
    r = RunProgram(STOREVIEW, {"-F", "auto", "-d", "/var/ostrel/old"});
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    EXPECT_NE(r.err.find("Cannot upgrade cache because the dictionary map cannot be found in the "
                         "cache.\nNote that dictionary map in cache is supported in QHN version "
                         "5.2.1 or above.\n"),
              std::string::npos) << r.err;
    EXPECT_EQ(Read("/var/ostrel/old/gc.cache"), c.gc);
  }));
}

TEST(Storeview, ConvertWithAMapFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(Host().run([] {
    struct Case {
      const char* what;
      const char* map;  // null: no map file
      int status;
      const char* err;
    } cases[] = {
        {"no map file", nullptr, 40,
         "Error: cannot open cache dictionary map file:/var/ostrel/map (2) No such file or "
         "directory\n"},
        {"a first line ending in a blank", "Hestrane Cache Dictionary \n1:cn\n", 41,
         "Error: /var/ostrel/map is NOT a cache dictionary map file!\n"},
        {"lines without an index or a name are skipped",
         "Hestrane Cache Dictionary\nVersion:5.1.0\nChecksum:77\n250:sAMAccountName\n-1:bad\n"
         "7:\n:x\nx7:y\n99999999999:big\nno colon here\n3:uid\n",
         0,
         "Warning: /var/ostrel/map line 5: no index from 0 to 1048576 and name; line skipped\n"
         "Warning: /var/ostrel/map line 6: no index from 0 to 1048576 and name; line skipped\n"
         "Warning: /var/ostrel/map line 7: no index from 0 to 1048576 and name; line skipped\n"
         "Warning: /var/ostrel/map line 8: no index from 0 to 1048576 and name; line skipped\n"
         "Warning: /var/ostrel/map line 9: no index from 0 to 1048576 and name; line skipped\n"},
        {"a map without a version", "Hestrane Cache Dictionary\n1:cn\n", 0,
         "Error: /var/ostrel/map missing version string\n"},
    };
    for (const Case& c : cases) {
      unlink("/var/ostrel/map");
      if (c.map != nullptr) std::ofstream("/var/ostrel/map") << c.map;
      Caches caches;
      caches.make("/var/ostrel");
      Result r = RunProgram(STOREVIEW, {"-C", "/var/ostrel/map"});
      EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
      EXPECT_EQ(r.err, c.err) << c.what;
      // Files of this format come back; a refused map leaves them alone.
      caches.expectBack();
      EXPECT_TRUE(BackupDirs().empty()) << c.what;
    }
  }));
}
