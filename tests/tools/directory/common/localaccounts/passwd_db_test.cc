// The command stores and the password and group databases over them, with
// the real "/bin/cat", useradd and userdel acting on private copies of the
// account files.
#include "tools/directory/common/localaccounts/passwd_db.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "tests/tools/directory/common/localaccounts/account_files.h"

namespace {

using torvic::DBGrCommand;
using torvic::DBGroup;
using torvic::DBPasswd;
using torvic::DBPwCommand;
using torvic::GroupDB;
using torvic::PasswdDB;

const char kPasswd[] =
    "root:x:0:0:root:/root:/bin/bash\n"
    "# kept\n"
    "\n"
    "+nis::::::\n"
    "alice:x:1001:1001:Alice:/home/alice:/bin/sh\n"
    "carol:x:10002:1001:Carol:/home/carol:/bin/sh\n";


int tempCopies() {
  int n = 0;
  DIR* d = opendir("/tmp");
  if (d == nullptr) return -1;
  while (struct dirent* e = readdir(d))
    if (std::string(e->d_name).compare(0, 9, "passwddb.") == 0) ++n;
  closedir(d);
  return n;
}

std::string longGroupLine() {
  std::string members;
  for (int i = 0; members.size() < 1500; ++i) members += (i ? ",member" : "member") + std::to_string(i);
  return "big::500:" + members;
}

TEST(DBCommandStore, WholeLinesWithoutCompatLines) {
  ISOLATED_OR_SKIP();
  std::string big = longGroupLine();
  EXPECT_TRUE(harness::Isolated()
                  .file("/etc/passwd", kPasswd)
                  .file("/etc/group", "root::0:\n-x\n" + big + "\nlast::7:a")
                  .tmpfs("/tmp")
                  .run([&] {
                    DBPwCommand p;
                    ASSERT_TRUE(p.open());
                    EXPECT_EQ(tempCopies(), 1);
                    std::list<std::string> lines;
                    for (bool ok = p.isValid(); ok; ok = p.next()) lines.push_back(p.read());
                    EXPECT_EQ(lines, (std::list<std::string>{
                                         "root:x:0:0:root:/root:/bin/bash", "# kept", "",
                                         "alice:x:1001:1001:Alice:/home/alice:/bin/sh",
                                         "carol:x:10002:1001:Carol:/home/carol:/bin/sh"}));
                    p.close();
                    EXPECT_EQ(tempCopies(), 0);
                    DBGrCommand g;
                    ASSERT_TRUE(g.open());
                    lines.clear();
                    for (bool ok = g.isValid(); ok; ok = g.next()) lines.push_back(g.read());
                    EXPECT_EQ(lines, (std::list<std::string>{"root::0:", big, "last::7:a"}));
                  }));
}

TEST(DBCommandStore, FailedCopyLeavesNothing) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated().file("/etc/passwd", kPasswd).tmpfs("/tmp").run([] {
    ASSERT_EQ(chmod("/etc/passwd", 0), 0);
    // Root reads a mode 0 file; a directory in its place makes cat fail.
    ASSERT_EQ(unlink("/etc/passwd"), 0);
    ASSERT_EQ(mkdir("/etc/passwd", 0755), 0);
    DBPwCommand p;
    EXPECT_FALSE(p.open());
    EXPECT_EQ(tempCopies(), 0);
  }));
}

TEST(PasswdDB, UpdateIdsRewritesTheFile) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated().file("/etc/passwd", kPasswd).tmpfs("/tmp").run([] {
    struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, "/etc/passwd", old, 0), 0);
    PasswdDB db(false, false);
    ASSERT_TRUE(db.isLoaded());
    EXPECT_EQ(db.getUserList().size(), 3u);
    EXPECT_EQ(db.updateIDs("nobody", 1, 1), 1);
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd"), kPasswd);
    EXPECT_EQ(db.updateIDs("alice", 10001, 10000), 0);
    EXPECT_EQ(db.find("alice").getUid(), 10001);
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd"),
              "root:x:0:0:root:/root:/bin/bash\n"
              "# kept\n"
              "\n"
              "alice:x:10001:10000:Alice:/home/alice:/bin/sh\n"
              "carol:x:10002:1001:Carol:/home/carol:/bin/sh\n"
              "+nis::::::\n");
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd-"), kPasswd);
    struct stat st;
    ASSERT_EQ(stat("/etc/passwd-", &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 2000000);
    ASSERT_EQ(stat("/etc/passwd", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(torvic::DBFileLockedCount(), 0);
    PasswdDB ro(false, true);
    EXPECT_EQ(ro.updateIDs("carol", 5, 5), 1);
  }));
}

TEST(PasswdDB, DumpOperator) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated()
                  .file("/etc/passwd", "root:x:0:0:r:/:/bin/sh\nuser1:x:1:1:u:/h:/bin/sh\n")
                  .tmpfs("/tmp")
                  .run([] {
                    PasswdDB db(false, true);
                    std::ostringstream out;
                    out << db;
                    EXPECT_EQ(out.str(), "User File: /etc/passwd\n" + std::string(60, '-') +
                                             "\nroot:x:0:0:r:/:/bin/sh\nuser1:x:1:1:u:/h:/bin/sh\n");
                  }));
}

TEST(GroupDB, FindGroupFollowsTheIndex) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated()
                  .file("/etc/group", "a::10:\nb::10:x\nunixusers::1001:alice\n")
                  .tmpfs("/tmp")
                  .run([] {
                    GroupDB db(false, false);
                    ASSERT_TRUE(db.isLoaded());
                    ASSERT_NE(db.findGroup(10), nullptr);
                    EXPECT_EQ(db.findGroup(10)->getGroupname(), "b");
                    EXPECT_EQ(db.findGroup(99), nullptr);
                    EXPECT_EQ(db.updateGID("unixusers", 10000), 0);
                    EXPECT_EQ(db.findGroup(1001), nullptr);
                    ASSERT_NE(db.findGroup(10000), nullptr);
                    EXPECT_EQ(db.findGroup(10000)->members, (std::list<std::string>{"alice"}));
                    EXPECT_EQ(accountfiles::Slurp("/etc/group"), "a::10:\nb::10:x\nunixusers::10000:alice\n");
                    EXPECT_EQ(db.updateGID("none", 1), 1);
                    db.close();
                    EXPECT_EQ(db.findGroup(10), nullptr);
                  }));
}

TEST(PasswdDB, AddAndDeleteThroughAccountCommands) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated().rootOverlay().run([] {
    PasswdDB db(false, false);
    ASSERT_TRUE(db.isLoaded());
    DBPasswd e;
    ASSERT_TRUE(e.load("bob:x:4321:100:Bob Smith:/home/bob:/bin/sh"));
    testing::internal::CaptureStdout();
    bool added = db.add(e);
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(added);
    EXPECT_EQ(out,
              "executing command (/usr/sbin/useradd -u 4321 -g 100 -c Bob Smith -d /home/bob -s "
              "/bin/sh bob )...\n");
    EXPECT_NE(accountfiles::Slurp("/etc/passwd").find("bob:x:4321:100:Bob Smith:/home/bob:/bin/sh\n"),
              std::string::npos);
    EXPECT_EQ(db.delUser("bob"), 0);
    EXPECT_EQ(accountfiles::Slurp("/etc/passwd").find("bob:"), std::string::npos);
    EXPECT_TRUE(db.find("bob").isEmpty());
    EXPECT_NE(db.delUser("bob"), 0);  // no longer loaded
    GroupDB gdb(false, false);
    DBGroup g;
    ASSERT_TRUE(g.load("ghosts::4444:"));
    ASSERT_TRUE(gdb.add(g));
    ASSERT_TRUE(gdb.add(g) == false);  // groupadd refuses a second one
    EXPECT_EQ(gdb.delGroup("ghosts"), 0);
    EXPECT_EQ(accountfiles::Slurp("/etc/group").find("ghosts:"), std::string::npos);
    DBGroup noname;
    noname.clear();
    EXPECT_FALSE(gdb.store.del(":x:1:"));
  }));
}

TEST(DBGrEnt, RendersEnumeratedGroups) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(harness::Isolated()
                  .file("/etc/group", "staff::10:\nwheel::11:a,b\n")
                  .file("/etc/nsswitch.conf", "passwd: files\ngroup: files\nshadow: files\n")
                  .run([] {
                    GroupDB db(true, true);
                    std::list<std::string> lines;
                    for (DBGroup* g : db.getGroupList()) lines.push_back(g->toString());
                    EXPECT_EQ(lines, (std::list<std::string>{"staff::10:", "wheel::11:a,b"}));
                  }));
}

TEST(DBSpEnt, RendersShadowEntries) {
  struct spwd s = {};
  char name[] = "u", pw[] = "NP";
  s.sp_namp = name;
  s.sp_pwdp = pw;
  s.sp_lstchg = 19000;
  s.sp_min = -1;
  s.sp_max = 99999;
  s.sp_warn = 7;
  s.sp_inact = -1;
  s.sp_expire = -1;
  s.sp_flag = 0;
  torvic::DBSpEnt e;
  e.currentEntry = &s;
  e.updateBuffer();
  EXPECT_EQ(e.currentLine, "u:NP:19000::99999:7:::0");
}

}  // namespace
