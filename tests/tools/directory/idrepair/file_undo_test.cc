// The undo as root on files in a private tmpfs: each recorded file gets its
// old ids back, the last run only, and a record whose path now leads
// elsewhere (a directory swapped for a link, a file replaced) changes
// nothing outside.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "tools/directory/idrepair/file_logger.h"
#include "tools/directory/idrepair/safe_paths.h"
#include "tests/tools/directory/idrepair/tree_files.h"

namespace {

using namespace idrepair;
using namespace treefiles;

const char kLog[] = "/etc/ostrel/idrepair.log";



// A file with the given ids; its record as the walk writes it.
std::string Changed(const std::string& path, unsigned uid, unsigned gid, bool followed = false) {
  std::ofstream(path) << "x";
  EXPECT_EQ(chown(path.c_str(), uid, gid), 0) << path;
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  return std::string(followed ? ">" : "") + path + ":" + std::to_string(st.st_dev) + ":" +
         std::to_string(st.st_ino) + ":1001:1001:" + std::to_string(uid) + ":" +
         std::to_string(gid) + "\n";
}

// Undo of the log `text`; its standard error.
std::string UndoLog(const std::string& text, bool preview = false, bool* ok = nullptr,
                    uint64_t* count = nullptr) {
  std::ofstream(kLog) << text;
  FileLogger log(kLog);
  EXPECT_TRUE(log.Load(false));
  torvic::PasswdDB users(false, true);
  torvic::GroupDB groups(false, true);
  Options o;
  o.preview = preview;
  bool result = false;
  std::string err = OutputOf(2, "/etc/ostrel/stderr", [&] { result = log.Undo(users, groups, o); });
  if (ok != nullptr) *ok = result;
  if (count != nullptr) *count = log.GetChangeCount();
  return err;
}

void InTmp(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.tmpfs("/tmp").tmpfs("/etc/ostrel");
  EXPECT_TRUE(iso.run([&] {
    ASSERT_EQ(mkdir("/tmp/tree", 0755), 0);
    body();
  }));
}

const char kHead[] = "domain:example.test\n";

// Two runs that wrote the same timestamp text: one undo backs out the later
// run only, the next one the earlier.
TEST(FileUndo, OneRunAtATimeEvenWithEqualTimestamps) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    std::string first = Changed("/tmp/tree/a", 10001, 10000);
    std::string second = Changed("/tmp/tree/b", 10001, 10000);
    std::string ts = "!Mon Dec 28 08:00:00 2026\n";
    bool ok = false;
    uint64_t count = 0;
    UndoLog(kHead + ts + first + ts + second, false, &ok, &count);
    EXPECT_TRUE(ok);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(IdsOf("/tmp/tree/a"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/b"), Ids(1001, 1001));
    std::string after = ReadFile(kLog);
    EXPECT_EQ(after, kHead + ts + first + "#" + ts.substr(1) + "#" + second.substr(1));
    // The next undo: the earlier run.
    std::ofstream(kLog) << after;
    FileLogger log(kLog);
    ASSERT_TRUE(log.Load(false));
    torvic::PasswdDB users(false, true);
    torvic::GroupDB groups(false, true);
    EXPECT_TRUE(log.Undo(users, groups, Options()));
    EXPECT_EQ(IdsOf("/tmp/tree/a"), Ids(1001, 1001));
    EXPECT_EQ(ReadFile(kLog), kHead + std::string("#") + ts.substr(1) + "#" + first.substr(1) +
                                  "#" + ts.substr(1) + "#" + second.substr(1));
  });
}

// Recorded paths that now lead elsewhere: nothing outside the tree changes.
TEST(FileUndo, RecordsThatLeadElsewhereChangeNothingOutside) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    ASSERT_EQ(mkdir("/tmp/tree/sub", 0755), 0);
    ASSERT_EQ(mkdir("/tmp/out", 0755), 0);
    std::string viaDir = Changed("/tmp/tree/sub/f", 10001, 10000);
    std::string replaced = Changed("/tmp/tree/g", 10001, 10000);
    // The directory becomes a link to a directory holding a file of the
    // same name; the file is replaced by another one (a hard link to a file
    // outside).
    Changed("/tmp/out/f", 10001, 10000);
    Changed("/tmp/out/victim", 10001, 10000);
    ASSERT_EQ(rename("/tmp/tree/sub", "/tmp/tree/sub.old"), 0);
    ASSERT_EQ(symlink("/tmp/out", "/tmp/tree/sub"), 0);
    ASSERT_EQ(lchown("/tmp/tree/sub", 1001, 1001), 0);
    ASSERT_EQ(unlink("/tmp/tree/g"), 0);
    ASSERT_EQ(link("/tmp/out/victim", "/tmp/tree/g"), 0);
    bool ok = false;
    uint64_t count = 0;
    std::string err =
        UndoLog(kHead + std::string("!Mon Dec 28 08:00:00 2026\n") + viaDir + replaced, false, &ok,
                &count);
    EXPECT_TRUE(ok);
    EXPECT_EQ(IdsOf("/tmp/out/f"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/out/victim"), Ids(10001, 10000));
    EXPECT_EQ(IdsOf("/tmp/tree/sub.old/f"), Ids(10001, 10000));
    EXPECT_NE(err.find("Warning: skipping /tmp/tree/sub/f: "), std::string::npos) << err;
    EXPECT_NE(err.find("Error: cannot chown: /tmp/tree/g: "), std::string::npos) << err;
    // Both lines stay for a later undo.
    std::string after = ReadFile(kLog);
    EXPECT_NE(after.find("\n/tmp/tree/sub/f:"), std::string::npos) << after;
    EXPECT_NE(after.find("\n/tmp/tree/g:"), std::string::npos) << after;
    EXPECT_EQ(count, 0u);
  });
}

// A record made through a link is restored through it; a link record is
// only marked; -F prints the plan and leaves the log.
TEST(FileUndo, FollowedRecordsLinkRecordsAndPreview) {
  ISOLATED_OR_SKIP();
  for (bool preview : {false, true}) {
    InTmp([&] {
      ASSERT_EQ(mkdir("/tmp/out", 0755), 0);
      std::string target = Changed("/tmp/out/t", 10001, 10000);
      ASSERT_EQ(symlink("/tmp/out/t", "/tmp/tree/ln"), 0);
      struct stat st;
      ASSERT_EQ(stat("/tmp/out/t", &st), 0);
      std::string followed = ">/tmp/tree/ln" + target.substr(target.find(':'));
      std::string link = "+/tmp/tree/l2:" + std::to_string(st.st_dev) + ":" +
                         std::to_string(st.st_ino) + "\n";
      std::string text = kHead + std::string("!Mon Dec 28 08:00:00 2026\n") + followed + link;
      uint64_t count = 0;
      OutputOf(1, "/etc/ostrel/stdout", [&] { UndoLog(text, preview, nullptr, &count); });
      if (preview) {
        EXPECT_EQ(IdsOf("/tmp/out/t"), Ids(10001, 10000));
        EXPECT_EQ(ReadFile(kLog), text);
        EXPECT_EQ(ReadFile("/etc/ostrel/stdout"), "chown(/tmp/tree/ln,1001,1001)\n");
        EXPECT_EQ(count, 0u);
      } else {
        EXPECT_EQ(IdsOf("/tmp/out/t"), Ids(1001, 1001));
        EXPECT_EQ(IdsOf("/tmp/tree/ln"), Ids(0, 0));
        EXPECT_EQ(count, 2u);
        std::string after = ReadFile(kLog);
        EXPECT_NE(after.find("\n#/tmp/tree/ln:"), std::string::npos) << after;
        EXPECT_NE(after.find("\n#/tmp/tree/l2:"), std::string::npos) << after;
      }
    });
  }
}

TEST(FileUndo, NoLogOrHeaderOnly) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    FileLogger log(kLog);
    torvic::PasswdDB users(false, true);
    torvic::GroupDB groups(false, true);
    EXPECT_FALSE(log.Undo(users, groups, Options()));
    bool ok = false;
    std::string err = UndoLog(kHead, false, &ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(err, "");
    EXPECT_EQ(ReadFile(kLog), kHead);
  });
}

// A recorded path through a link is followed only where root owns the
// link (and so did not come from another user), its target by the same rule.
TEST(FileUndo, DirectoryOpenedThroughRootsLinksOnly) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    ASSERT_EQ(mkdir("/tmp/tree/sub", 0755), 0);
    ASSERT_EQ(symlink("/tmp/tree", "/tmp/ln"), 0);
    ASSERT_EQ(lchown("/tmp/ln", 1001, 1001), 0);
    ASSERT_EQ(symlink("tree/sub", "/tmp/rootln"), 0);
    ASSERT_EQ(symlink("/tmp/ln", "/tmp/rootToUser"), 0);
    ASSERT_EQ(symlink("../rootln", "/tmp/tree/rel"), 0);
    ASSERT_EQ(symlink("loop", "/tmp/loop"), 0);
    struct Case {
      const char* path;
      const char* reaches;  // null: refused with ELOOP
    } cases[] = {
        {"/tmp/tree", "/tmp/tree"},          {"/tmp/rootln", "/tmp/tree/sub"},
        {"/tmp/tree/rel", "/tmp/tree/sub"},  {"/tmp/ln", nullptr},
        {"/tmp/ln/sub", nullptr},            {"/tmp/rootToUser", nullptr},
        {"/tmp/loop", nullptr},
    };
    for (const Case& c : cases) {
      OwnedFd fd(OpenDirNoFollow(c.path));
      if (c.reaches == nullptr) {
        EXPECT_FALSE(fd.valid()) << c.path;
        EXPECT_EQ(errno, ELOOP) << c.path;
        continue;
      }
      ASSERT_TRUE(fd.valid()) << c.path;
      struct stat a, b;
      ASSERT_EQ(fstat(fd.get(), &a), 0);
      ASSERT_EQ(stat(c.reaches, &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino) << c.path;
    }
  });
}

TEST(FileUndo, DirectoryOpenedWithoutLinks) {
  ISOLATED_OR_SKIP();
  InTmp([] {
    ASSERT_EQ(symlink("/tmp/tree", "/tmp/ln"), 0);
    ASSERT_EQ(lchown("/tmp/ln", 1001, 1001), 0);
    OwnedFd root(OpenDirNoFollow(""));
    ASSERT_TRUE(root.valid());
    struct stat a, b;
    ASSERT_EQ(fstat(root.get(), &a), 0);
    ASSERT_EQ(stat("/", &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    OwnedFd tree(OpenDirNoFollow("/tmp/tree"));
    EXPECT_TRUE(tree.valid());
    OwnedFd viaLink(OpenDirNoFollow("/tmp/ln"));
    EXPECT_FALSE(viaLink.valid());
    OwnedFd below(OpenDirNoFollow("/tmp/ln/."));
    EXPECT_FALSE(below.valid());
  });
}

}  // namespace
