// storeview on a joined host with the daemon down: its command line and
// checks, the offline dump and key look-up, the reorganisation with a
// recording service script (and its interrupt), and the backup and move.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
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
