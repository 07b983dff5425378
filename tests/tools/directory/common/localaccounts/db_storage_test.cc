// The file store and the database over it, on private copies of /etc files
// in a mount namespace: the two locks, stale lock files, the backup and the
// replacement, and a rewrite that keeps every line.
#include "tools/directory/common/localaccounts/db_storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <shadow.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "tests/tools/directory/common/localaccounts/account_files.h"
#include "tools/directory/common/localaccounts/db_entry.h"
#include "tools/directory/common/localaccounts/db_operator.h"

namespace {

using torvic::DBFile;
using torvic::DBGroup;
using torvic::DBOperator;
using torvic::DBPasswd;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "\n"
    "# local accounts\n"
    "+@netgroup::::::\n"
    "alice:x:1001:1001:Alice:/home/alice:/bin/sh\n"
    "broken:x:5\n"
    ":x:7:7:no name:/:/bin/sh\n"
    "-baduser\n"
    "carol:x:10002:1001:Carol:/home/carol:/bin/sh\n";



bool runIsolated(const std::function<void()>& body) {
  return harness::Isolated().file("/etc/passwd", kPasswd).tmpfs("/tmp").run(body);
}

TEST(DBFile, OpenNeedsLockWhenWritable) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    DBFile w("/etc/passwd");
    w.setReadOnly(false);
    EXPECT_FALSE(w.open());
    DBFile r("/etc/passwd");
    ASSERT_TRUE(r.open());
    EXPECT_EQ(r.read(), "root:x:0:0:root:/root:/bin/bash");
    DBFile none("");
    EXPECT_FALSE(none.open());
    DBFile missing("/etc/nonexistent");
    EXPECT_FALSE(missing.open());
    ASSERT_TRUE(accountfiles::WriteFile("/tmp/empty", ""));
    DBFile empty("/tmp/empty");
    EXPECT_TRUE(empty.open());
    EXPECT_FALSE(empty.isValid());
  }));
}

TEST(DBFile, EmptyLinesDoNotEndTheWalk) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    ASSERT_TRUE(accountfiles::WriteFile("/tmp/f", "a\n\n\nb"));  // last line without newline
    DBFile f("/tmp/f");
    ASSERT_TRUE(f.open());
    std::string seen;
    int lines = 0;
    for (bool ok = f.isValid(); ok; ok = f.next()) {
      seen += "[" + f.read() + "]";
      ++lines;
    }
    EXPECT_EQ(seen, "[a][][][b]");
    EXPECT_EQ(lines, 4);
    EXPECT_EQ(f.read(), "");
    EXPECT_TRUE(f.rewind());
    EXPECT_EQ(f.read(), "a");
  }));
}

TEST(DBFile, LockOncePerProcessAndReleaseLast) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated().file("/etc/passwd", kPasswd).file("/etc/group", "g::1:\n").run([] {
    DBFile p("/etc/passwd"), g("/etc/group");
    p.setReadOnly(false);
    g.setReadOnly(false);
    ASSERT_TRUE(p.lock());
    ASSERT_TRUE(g.lock());
    EXPECT_EQ(torvic::DBFileLockedCount(), 2);
    std::string lock = accountfiles::Slurp("/etc/passwd.lock");
    EXPECT_EQ(lock, std::to_string(getpid()) + std::string(1, '\0'));
    struct stat st;
    ASSERT_EQ(stat("/etc/passwd.lock", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(stat((std::string("/etc/passwd.") + std::to_string(getpid())).c_str(), &st), 0);
    // The same file again in this process: refused, first lock kept.
    DBFile again("/etc/passwd");
    again.setReadOnly(false);
    EXPECT_FALSE(again.lock());
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd.lock"), lock);
    p.unlock();
    EXPECT_EQ(torvic::DBFileLockedCount(), 1);
    EXPECT_NE(stat("/etc/passwd.lock", &st), 0);
    g.unlock();
    g.unlock();  // harmless
    EXPECT_EQ(torvic::DBFileLockedCount(), 0);
    // The system lock is free again: another process can take it.
    pid_t child = fork();
    if (child == 0) _exit(lckpwdf() == 0 ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }));
}

TEST(DBFile, SecondProcessIsRefused) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    DBFile p("/etc/passwd");
    p.setReadOnly(false);
    ASSERT_TRUE(p.lock());
    pid_t child = fork();
    if (child == 0) {
      DBFile other("/etc/passwd");
      other.setReadOnly(false);
      _exit(other.lockNoWait() ? 1 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    p.unlock();
  }));
}

TEST(DBFile, LockFileContents) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    struct Case {
      std::string content;
      bool taken;
    } cases[] = {{"", false},
                 {"0", false},
                 {"text", false},
                 {"-1", false},
                 {std::to_string(getppid()) + std::string(1, '\0'), false},
                 {std::to_string(dead) + std::string(1, '\0'), true},
                 {std::to_string(dead), true}};
    for (const Case& c : cases) {
      ASSERT_TRUE(accountfiles::WriteFile("/etc/passwd.lock", c.content, 0600));
      DBFile f("/etc/passwd");
      f.setReadOnly(false);
      EXPECT_EQ(f.lockNoWait(), c.taken) << c.content;
      if (c.taken) {
        EXPECT_EQ(accountfiles::Slurp("/etc/passwd.lock"), std::to_string(getpid()) + std::string(1, '\0'));
        f.unlock();
      } else {
        EXPECT_EQ(accountfiles::Slurp("/etc/passwd.lock"), c.content);
      }
      struct stat st;
      EXPECT_NE(stat((std::string("/etc/passwd.") + std::to_string(getpid())).c_str(), &st), 0);
    }
  }));
}

TEST(DBFile, CloseUpdateKeepsBackupOwnerAndMode) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    struct Case {
      mode_t before, after;
    } cases[] = {{0644, 0644}, {0400, 0400}, {0755, 0644}, {0666, 0664}, {04775, 0664}};
    for (const Case& c : cases) {
      ASSERT_TRUE(accountfiles::WriteFile("/etc/passwd", kPasswd, c.before));
      ASSERT_EQ(chown("/etc/passwd", 12, 34), 0);
      struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, "/etc/passwd", old, 0), 0);
      unlink("/etc/passwd-");
      DBFile f("/etc/passwd");
      // Not writable, not open, not locked: nothing happens.
      EXPECT_FALSE(f.closeUpdate({"x"}));
      f.setReadOnly(false);
      ASSERT_TRUE(f.lock());
      EXPECT_FALSE(f.closeUpdate({"x"}));  // not open
      ASSERT_TRUE(f.open());
      struct stat opened;  // reading it may have moved its access time
      ASSERT_EQ(stat("/etc/passwd", &opened), 0);
      ASSERT_TRUE(f.closeUpdate({"a", "", "b"}));
      EXPECT_FALSE(f.isOpened());
      EXPECT_TRUE(f.isLocked());
      f.unlock();
      // Times first: reading the backup would change its access time.
      struct stat st, bst;
      ASSERT_EQ(stat("/etc/passwd-", &bst), 0);
      EXPECT_EQ(bst.st_mode & 07777, 0600u);
      EXPECT_EQ(bst.st_mtim.tv_sec, 2000000);
      EXPECT_EQ(bst.st_atim.tv_sec, opened.st_atim.tv_sec);
      EXPECT_EQ(bst.st_atim.tv_nsec, opened.st_atim.tv_nsec);
      ASSERT_EQ(stat("/etc/passwd", &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.after) << std::oct << c.before;
      EXPECT_EQ(st.st_uid, 12u);
      EXPECT_EQ(st.st_gid, 34u);
      EXPECT_EQ(accountfiles::Slurp("/etc/passwd"), "a\n\nb\n");
      EXPECT_EQ(accountfiles::Slurp("/etc/passwd-"), kPasswd);
    }
    // Nothing is left beside the file.
    EXPECT_EQ(system("test -z \"$(ls -a /etc | grep -E '^passwd[.+].*' )\""), 0);
  }));
}

TEST(DBOperatorFile, RewriteKeepsEveryLineInPlace) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    {
      DBOperator<DBPasswd, DBFile> db(std::string("/etc/passwd"));
      ASSERT_TRUE(db.open(true));
      EXPECT_EQ(db.entries.size(), 3u);
      EXPECT_EQ(db.keepEndLines, (std::list<std::string>{"+@netgroup::::::", "-baduser"}));
      DBPasswd a = db.find("alice");
      a.uid = 10001;
      a.gid = 10000;
      ASSERT_TRUE(db.update(a));
      DBPasswd c = db.find("carol");
      ASSERT_TRUE(db.del(c));
      DBPasswd n;
      ASSERT_TRUE(n.load("dave:x:3:3:D:/d:/bin/sh"));
      ASSERT_TRUE(db.add(n));
      EXPECT_TRUE(db.find("nobody").isEmpty());
      EXPECT_EQ(accountfiles::Slurp("/etc/passwd"), kPasswd);  // nothing written before close
      ASSERT_TRUE(db.close());
    }
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd"),
              "root:x:0:0:root:/root:/bin/bash\n"
              "\n"
              "# local accounts\n"
              "alice:x:10001:10000:Alice:/home/alice:/bin/sh\n"
              "broken:x:5\n"
              ":x:7:7:no name:/:/bin/sh\n"
              "dave:x:3:3:D:/d:/bin/sh\n"
              "+@netgroup::::::\n"
              "-baduser\n");
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd-"), kPasswd);
    struct stat st;
    EXPECT_NE(stat("/etc/passwd.lock", &st), 0);
    EXPECT_EQ(torvic::DBFileLockedCount(), 0);
  }));
}

TEST(DBOperatorFile, ReadOnlyChangesNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    unlink("/etc/passwd-");  // the host's copy, seen through the overlay
    DBOperator<DBGroup, DBFile> db(std::string("/etc/passwd"));
    db.store.setReadOnly(true);
    ASSERT_TRUE(db.open(true));
    EXPECT_FALSE(db.store.isLocked());
    DBGroup g;
    ASSERT_TRUE(g.load("g::1:"));
    EXPECT_FALSE(db.add(g));
    EXPECT_FALSE(db.update(g));
    EXPECT_FALSE(db.del(g));
    EXPECT_TRUE(db.close());
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd"), kPasswd);
    struct stat st;
    EXPECT_NE(stat("/etc/passwd-", &st), 0);
  }));
}

TEST(DBOperatorFile, DuplicateNamesAndEmptyAdds) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(runIsolated([] {
    DBOperator<DBPasswd, DBFile> db(std::string("/etc/passwd"));
    ASSERT_TRUE(db.open(true));
    DBPasswd dup;
    ASSERT_TRUE(dup.load("alice:x:5:5:second:/:/bin/sh"));
    ASSERT_TRUE(db.add(dup));
    EXPECT_EQ(db.find("alice").getUid(), 1001);
    DBPasswd empty;
    EXPECT_FALSE(db.add(empty));
    EXPECT_EQ(db.entries.size(), 4u);
    db.close();
    EXPECT_NE(accountfiles::Slurp("/etc/passwd").find("alice:x:5:5:second"), std::string::npos);
  }));
}

}  // namespace
