// The list and file helpers of settingsmigrate on a scratch directory: id
// ranges, list files written with their header, the fallbacks that keep
// the items when a list file cannot be carried, and the rule tables.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/tempdir.h"
#include "tools/directory/settingsmigrate/file_ops.h"
#include "tools/directory/settingsmigrate/list_settings.h"
#include "tools/directory/settingsmigrate/rules.h"

namespace settingsmigrate {
namespace {

TEST(ListSettings, ConvertIdToRange) {
  struct Case { const char* value; int rc; const char* file; } cases[] = {
      {"1", 0, "0 - 0\n"},
      {"0x10", 0, "0 - 15\n"},
      {"010", 0, "0 - 7\n"},
      {"  60000 trailing", 0, "0 - 59999\n"},
      {"+5", 0, "0 - 4\n"},
      {"2147483647", 0, "0 - 2147483646\n"},
      {"0", 1, nullptr},
      {"-3", 1, nullptr},
      {"4294967296", 1, nullptr},  // 0 as a 32-bit number
      {"abc", 1, nullptr},
      {"", 1, nullptr},
  };
  for (const Case& c : cases) {
    harness::TempDir dir;
    std::ostringstream progress;
    std::string file = dir.sub("range");
    EXPECT_EQ(c.rc, convertIdToRange(progress, c.value, file)) << c.value;
    if (c.file == nullptr) {
      EXPECT_FALSE(exists(file)) << c.value;
      EXPECT_EQ("", progress.str()) << c.value;
    } else {
      EXPECT_EQ(c.file, harness::ReadFile(file)) << c.value;
      EXPECT_NE(std::string::npos, progress.str().find("Range saved into file " + file))
          << progress.str();
    }
  }
  // An unwritable range file is reported, not fatal.
  std::ostringstream progress;
  EXPECT_EQ(1, convertIdToRange(progress, "10", "/nonexistent/dir/range"));
}

class ListFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* d : {"src", "alt", "out"}) ASSERT_EQ(mkdir(dir_.sub(d).c_str(), 0755), 0);
  }
  // writeListProperty of "users" into the output file; its text.
  std::string write(const StringList& list, const std::string& value, bool rewrite, bool retain,
                    const std::string& altValue, bool* result = nullptr) {
    std::string outPath = dir_.sub("out/ostrel.conf");
    {
      std::ofstream out(outPath, std::ios::trunc);
      bool ok = writeListProperty(progress_, restore_, out, "users", list, dir_.sub("out"), value,
                                  dir_.sub("src"), rewrite, retain, altValue, dir_.sub("alt"));
      if (result != nullptr) *result = ok;
    }
    return harness::ReadFile(outPath);
  }
  harness::TempDir dir_;
  std::ostringstream progress_;
  RestoreTable restore_;
};

TEST_F(ListFiles, InlineListsAreWrittenInline) {
  bool ok = false;
  EXPECT_EQ("users: alice, bob\n", write({"alice", "bob"}, "root", true, true, "x", &ok));
  EXPECT_TRUE(ok);
}

TEST_F(ListFiles, RewriteKeepsTheHeaderAndReplacesTheItems) {
  dir_.write("src/users.allow", "# allowed users\n\n! keep me\nroot\n# not header\nold\n");
  bool ok = false;
  EXPECT_EQ("users: file:/etc/ostrel/users.allow\n",
            write({"root", "alice"}, "file:/etc/ostrel/users.allow", true, false, "", &ok));
  EXPECT_TRUE(ok);
  EXPECT_EQ("# allowed users\n\n! keep me\nroot\nalice\n",
            harness::ReadFile(dir_.sub("out/users.allow")));
  // The source is left as it was.
  EXPECT_EQ("# allowed users\n\n! keep me\nroot\n# not header\nold\n",
            harness::ReadFile(dir_.sub("src/users.allow")));
}

TEST_F(ListFiles, WithoutRewriteTheFileIsCopiedAsItIs) {
  dir_.write("src/users.allow", "root\n");
  EXPECT_EQ("users: file:/x/users.allow\n", write({"other"}, "file:/x/users.allow", false, false, ""));
  EXPECT_EQ("root\n", harness::ReadFile(dir_.sub("out/users.allow")));
}

TEST_F(ListFiles, RetainTakesTheAlternativeReferenceAndDirectory) {
  dir_.write("src/users.allow", "root\n");
  dir_.write("alt/site.users", "# site\nalice\n");
  EXPECT_EQ("users: file:/site/site.users\n",
            write({"root", "alice"}, "file:/x/users.allow", true, true, "file:/site/site.users"));
  EXPECT_EQ("# site\nroot\nalice\n", harness::ReadFile(dir_.sub("out/site.users")));
  EXPECT_FALSE(exists(dir_.sub("out/users.allow")));
}

TEST_F(ListFiles, RestoreTableNamesTheBackupFile) {
  restore_["/opt/lists/users.allow"] = "users.allow.2";
  dir_.write("src/users.allow.2", "carol\n");
  dir_.write("src/users.allow", "wrong\n");
  EXPECT_EQ("users: file:/opt/lists/users.allow\n",
            write({"carol", "dave"}, "file:/opt/lists/users.allow", true, false, ""));
  EXPECT_EQ("carol\ndave\n", harness::ReadFile(dir_.sub("out/users.allow.2")));
  EXPECT_FALSE(exists(dir_.sub("out/users.allow")));
}

TEST_F(ListFiles, AMissingListFileLeavesTheReferenceAlone) {
  bool ok = true;
  EXPECT_EQ("users: file:/x/users.allow\n", write({"a"}, "file:/x/users.allow", true, false, "", &ok));
  EXPECT_FALSE(ok);
}

TEST_F(ListFiles, AFailedCopyKeepsTheItemsInTheFallbackLines) {
  // A directory in the list file's place: the copy command refuses it.
  ASSERT_EQ(mkdir(dir_.sub("src/users.allow").c_str(), 0755), 0);
  bool ok = true;
  EXPECT_EQ(
      "# The following line is commented out because the referenced file users.allow can't be "
      "opened.\n"
      "# users: file:/x/users.allow\n"
      "users: alice, bob\n",
      write({"alice", "bob"}, "file:/x/users.allow", true, false, "", &ok));
  EXPECT_FALSE(ok);
}

TEST(Rules, TablesFromTheRuleFile) {
  harness::TempDir dir;
  torvic::Properties conf(
      dir.write("rules.conf",
                "properties.list: a.list, nss.group.*, a.list\n"
                "properties.obsolete: old.one/Gone since 5.0, old.two, \"old.three/first\\nsecond\"\n"
                "properties.ignore: x.ignored\n"
                "properties.pairs.map: new.name/old.name, new.name/other.old\n"
                "properties.id2range.map: max.uid/" + dir.sub("uid.range") + "\n"),
      true, false);
  ASSERT_TRUE(conf.isLoaded());
  Rules rules;
  rules.load(conf);
  struct Case { const char* name; bool list; } lists[] = {
      {"a.list", true}, {"nss.group.ignore", true}, {"nss.group.", true}, {"nss.group", false},
      {"A.list", false}, {"a.list.more", false},
  };
  for (const Case& c : lists) EXPECT_EQ(c.list, rules.isListProperty(c.name)) << c.name;
  EXPECT_EQ("Gone", rules.obsolete.at("old.one"));  // the list splits at blanks
  EXPECT_EQ("", rules.obsolete.at("old.two"));
  EXPECT_EQ("first\nsecond", rules.obsolete.at("old.three"));
  EXPECT_EQ(1u, rules.ignore.count("x.ignored"));
  EXPECT_EQ("old.name", rules.newToOld.at("new.name"));  // the first entry wins
  EXPECT_EQ("new.name", rules.oldToNew.at("old.name"));
  EXPECT_EQ("new.name", rules.oldToNew.at("other.old"));
  EXPECT_EQ(dir.sub("uid.range"), rules.idToRange.at("max.uid"));
}

TEST(FileOps, SplitPath) {
  char cwd[1024];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string here = cwd;
  struct Case { const char* path; std::string dir; const char* base; } cases[] = {
      {"/etc/ostrel/ostrel.conf", "/etc/ostrel", "ostrel.conf"},
      {"/etc/ostrel/", "/etc", "ostrel"},
      {"ostrel.conf", here + "/.", "ostrel.conf"},
      {"sub/x.conf", here + "/sub", "x.conf"},
      {"/x.conf", "/", "x.conf"},
  };
  for (const Case& c : cases) {
    std::string dir, base;
    splitPath(c.path, dir, base);
    EXPECT_EQ(c.dir, dir) << c.path;
    EXPECT_EQ(c.base, base) << c.path;
    EXPECT_EQ(c.base, getBaseName(c.path)) << c.path;
  }
}

TEST(FileOps, CopyFileRunsTheCopyCommandOnlyForAnExistingSource) {
  harness::TempDir dir;
  std::ostringstream progress;
  EXPECT_FALSE(copyFile(progress, dir.sub("missing"), dir.sub("to")));
  EXPECT_EQ("", progress.str());
  std::string from = dir.write("from", "data\n", 0640);
  EXPECT_TRUE(copyFile(progress, from, dir.sub("to")));
  EXPECT_EQ("Executing command ( \"/bin/cp\" \"-p\" \"" + from + "\" \"" + dir.sub("to") +
                "\" )...\n",
            progress.str());
  EXPECT_EQ("data\n", harness::ReadFile(dir.sub("to")));
  struct stat st;
  ASSERT_EQ(stat(dir.sub("to").c_str(), &st), 0);
  EXPECT_EQ(0640u, st.st_mode & 0777);  // -p keeps the mode
  EXPECT_FALSE(copyFile(progress, from, dir.sub("no/such/dir")));
}

}  // namespace
}  // namespace settingsmigrate
