// The change-log line kinds as they are read, with garbage and missing
// fields, and every writer's line read back.
#include "tools/directory/idrepair/change_log_record.h"

#include <gtest/gtest.h>

namespace {

using namespace idrepair;

TEST(ParseLine, Kinds) {
  struct Case {
    const char* line;
    LineKind kind;
    const char* path;
    uint64_t dev, ino;
    int32_t uid, gid, uidNew, gidNew;
  } cases[] = {
      {"#/a:1:2:3:4:5:6", LINE_IGNORED, "", 0, 0, 0, 0, 0, 0},
      {"!Mon Dec 28 08:00:00 2026", LINE_TIMESTAMP, "", 0, 0, 0, 0, 0, 0},
      {"/a/b:64769:1234:1001:1001:10001:10000", LINE_FILE, "/a/b", 64769, 1234, 1001, 1001, 10001, 10000},
      {">/a/l:1:2:3:4:5:6", LINE_FOLLOWED, "/a/l", 1, 2, 3, 4, 5, 6},
      {"/a/b:1:2:3:4:5:6:extra", LINE_FILE, "/a/b", 1, 2, 3, 4, 5, 6},
      {"/a/b:1:2:3:4:", LINE_PARTIAL, "/a/b", 1, 2, 3, 4, 0, 0},
      {">/a/b:1:2:3:4:", LINE_PARTIAL, "/a/b", 1, 2, 3, 4, 0, 0},
      {"/a/b:1:2:3:4", LINE_IGNORED, "", 0, 0, 0, 0, 0, 0},  // unsuccessful
      {"+/a/h:1:2", LINE_LINK, "/a/h", 1, 2, 0, 0, 0, 0},
      {"+/a/h:1", LINE_IGNORED, "", 0, 0, 0, 0, 0, 0},
      {"garbage", LINE_IGNORED, "", 0, 0, 0, 0, 0, 0},
      {"", LINE_IGNORED, "", 0, 0, 0, 0, 0, 0},
      {"/x:zz:18446744073709551615:-5:abc:1:2", LINE_FILE, "/x", 0, UINT64_MAX, -5, 0, 1, 2},
      {"/we%3Aird%0Apath%25:1:2:3:4:5:6", LINE_FILE, "/we:ird\npath%", 1, 2, 3, 4, 5, 6},
      {"/old%zz%41:1:2:3:4:5:6", LINE_FILE, "/old%zz%41", 1, 2, 3, 4, 5, 6},
  };
  for (const Case& c : cases) {
    FileID f(9, 9, "stale");
    AccountUpdate u;
    EXPECT_EQ(parseLine(c.line, f, u), c.kind) << c.line;
    EXPECT_EQ(f.GetFile(), c.path) << c.line;
    EXPECT_EQ(f.GetDev(), c.dev) << c.line;
    EXPECT_EQ(f.GetIno(), c.ino) << c.line;
    EXPECT_EQ(f.GetUid(), c.uid) << c.line;
    EXPECT_EQ(f.GetGid(), c.gid) << c.line;
    EXPECT_EQ(f.GetUidNew(), c.uidNew) << c.line;
    EXPECT_EQ(f.GetGidNew(), c.gidNew) << c.line;
  }
}

TEST(ParseLine, AccountUpdates) {
  FileID f;
  AccountUpdate u;
  EXPECT_EQ(parseLine("=alice:1001:1001:10001:10000", f, u), LINE_PASSWD);
  EXPECT_EQ(u.name, "alice");
  EXPECT_EQ(u.oldId, 1001);
  EXPECT_EQ(u.newGid, 10000);
  EXPECT_EQ(parseLine("=alice:1001:1001:10001", f, u), LINE_IGNORED);
  EXPECT_EQ(parseLine("@unixusers:1001:10000", f, u), LINE_GROUP);
  EXPECT_EQ(u.name, "unixusers");
  EXPECT_EQ(u.oldGid, 1001);
  EXPECT_EQ(u.newGid, 10000);
  EXPECT_EQ(parseLine("@unixusers:1001", f, u), LINE_IGNORED);
}

TEST(Records, WritersReadBack) {
  FileID f(64769, 77, "/odd:name\n100%");
  f.SetIDs(1001, 1001);
  AccountUpdate u;
  FileID back;
  std::string line = FileRecordStart(f, false) + FileRecordEnd(10001, 10000);
  ASSERT_EQ(parseLine(line, back, u), LINE_FILE) << line;
  EXPECT_EQ(back.GetFile(), f.GetFile());
  EXPECT_EQ(back.GetUidNew(), 10001);
  EXPECT_EQ(parseLine(FileRecordStart(f, true) + FileRecordEnd(5, 6), back, u), LINE_FOLLOWED);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(parseLine(LinkRecord(f), back, u), LINE_LINK);
  EXPECT_EQ(back.GetFile(), f.GetFile());
  EXPECT_EQ(parseLine(PasswdRecord("a:b", 1, 2, 3, 4), back, u), LINE_PASSWD);
  EXPECT_EQ(u.name, "a:b");
  EXPECT_EQ(parseLine(GroupRecord("g%", 1, 2), back, u), LINE_GROUP);
  EXPECT_EQ(u.name, "g%");
}

TEST(FileIDOrder, HardLinksAreEquivalent) {
  FileID a(1, 2, "/x"), b(1, 2, "/y"), c(1, 3, "/x");
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a < c);
  a.SetIDs(1, 1);
  EXPECT_FALSE(a.IsFull());
  a.SetNewIDs(2, 2);
  EXPECT_TRUE(a.IsFull());
}

}  // namespace
