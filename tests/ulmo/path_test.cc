#include "ulmo/torvic_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "harness/tempdir.h"
#include "ulmo/torvic_exception.h"

namespace {

using torvic::Path;

TEST(TorvicPath, ParseAndTextForms) {
  struct Case {
    const char* text;
    const char* shown;
    const char* front;
    const char* back;
    bool absolute;
  } cases[] = {
      {"/var/ostrel/cache.db", "/var/ostrel/cache.db", "var", "cache.db", true},
      {"a/b/", "a/b", "a", "b", false},
      {"a\\b\\c", "a/b/c", "a", "c", false},
      {"/", "/", "", "", true},
      {"", "", "", "", false},
      {"file", "file", "", "file", false},
      {"//x//y", "/x/y", "x", "y", true},
      {"my dir/f g", "my_dir/f_g", "my dir", "f g", false},
  };
  for (const Case& c : cases) {
    Path p(c.text);
    EXPECT_EQ(c.shown, p.string()) << c.text;
    EXPECT_EQ(c.front, p.front()) << c.text;
    EXPECT_EQ(c.back, p.back()) << c.text;
    EXPECT_EQ(c.absolute, p.isAbsolute()) << c.text;
  }
  EXPECT_EQ("my dir/f g", Path("my dir/f g").realString());
  EXPECT_EQ("a\\b\\f", Path("a/b/f").winString());
}

TEST(TorvicPath, BackPopBackAndFront) {
  Path p("a/b/f");
  EXPECT_EQ("f", p.back());
  p.pop_back();
  EXPECT_EQ("b", p.back());
  p.pop_back();
  EXPECT_EQ("a", p.back());
  p.pop_back();
  EXPECT_EQ("", p.back());
  p.pop_back();  // nothing left: no-op
  EXPECT_TRUE(p.empty());
  Path q("/a/b/f");
  q.pop_front();
  EXPECT_EQ("b", q.front());
  EXPECT_EQ("/b/f", q.string());
  q.pop_front();
  q.pop_front();
  EXPECT_EQ("/f", q.string());
}

TEST(TorvicPath, RootIsNotEmptyUntilCleared) {
  Path root("/");
  EXPECT_FALSE(root.empty());
  root.clear();
  EXPECT_TRUE(root.empty());
  EXPECT_TRUE(Path().empty());
}

TEST(TorvicPath, Join) {
  EXPECT_EQ("/var/ostrel/x/y", (Path("/var/ostrel") / Path("x/y")).string());
  EXPECT_EQ("/var/f/x", (Path("/var/f") / Path("x")).string());
  Path p("a");
  p /= Path("b/");
  EXPECT_EQ("a/b", p.string());
  EXPECT_THROW(Path("a") / Path("/b"), torvic::BadDataException);
  EXPECT_TRUE(Path("a/b") < Path("a/c"));
  EXPECT_EQ(Path("a/b"), Path("a\\b"));
}

TEST(TorvicPath, FileSystemOperationsReportThisFamily) {
  harness::TempDir dir;
  Path base(dir.path());
  Path deep = base / Path("x/y/z");
  Path::createDirectories(deep, 0750);
  EXPECT_TRUE(Path::is_directory(deep));
  EXPECT_THROW(Path::is_directory(base / Path("missing")), torvic::NotFoundException);
  dir.write("x/f", "data");
  Path::rename(base / Path("x/f"), base / Path("x/g"));
  EXPECT_TRUE(Path::exists(base / Path("x/g")));
  EXPECT_THROW(Path::rename(base / Path("x/f"), base / Path("x/h")), torvic::IOException);
  Path::remove(base / Path("x"), true);
  EXPECT_FALSE(Path::exists(base / Path("x")));
}

TEST(TorvicDirectoryIterator, EmptyMissingAndEntries) {
  harness::TempDir dir;
  Path base(dir.path());
  Path::createDirectories(base / Path("empty"), 0700);
  {
    torvic::directory_iterator it(base / Path("empty"));
    EXPECT_FALSE(it != torvic::directory_iterator::end());
  }
  try {
    torvic::directory_iterator it(base / Path("nothere"));
    FAIL();
  } catch (const torvic::NotFoundException& e) {
    std::string m = e.what();
    EXPECT_EQ(dir.path() + "/nothere: No such directory", m);
    EXPECT_EQ(0, e.rc());
  }
  dir.write("f", "1");
  EXPECT_THROW(torvic::directory_iterator(base / Path("f")), torvic::SystemException);
  dir.write("a b", "1");
  dir.write("back\\slash", "1");
  std::set<std::string> seen;
  for (torvic::directory_iterator it(base); it != torvic::directory_iterator::end(); ++it) {
    seen.insert(it->back());
    EXPECT_EQ(0, access(it->realString().c_str(), F_OK)) << it->realString();
  }
  EXPECT_EQ((std::set<std::string>{"empty", "f", "a b", "back\\slash"}), seen);
}

mode_t ModeOf(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(SecureOfstream, SymlinkIsRefusedBeforeAnyByte) {
  harness::TempDir dir;
  std::string target = dir.write("target", "keep\n");
  std::string link = dir.sub("link");
  ASSERT_EQ(0, symlink(target.c_str(), link.c_str()));
  for (int mode : {0, 1}) {
    try {
      torvic::secure_ofstream out(link.c_str(), 0600, mode);
      FAIL() << mode;
    } catch (const torvic::FileSecurityException& e) {
      EXPECT_EQ(link + " is a symlink.", e.what());
      EXPECT_EQ(SEC_SYMLINK, e.status());
    }
    // Not even the unchecked stream follows it.
    EXPECT_THROW(torvic::base_ofstream(link.c_str(), 0600, mode, false),
                 torvic::FileSecurityException);
  }
  EXPECT_EQ("keep\n", harness::ReadFile(target));
}

TEST(SecureOfstream, AppendsTruncatesAndCreatesPrivately) {
  harness::TempDir dir;
  std::string existing = dir.write("log", "one\n", 0600);
  {
    torvic::secure_ofstream out(existing.c_str(), 0600, 1);
    out << "two\n";
  }
  EXPECT_EQ("one\ntwo\n", harness::ReadFile(existing));
  {
    torvic::secure_ofstream out(existing.c_str(), 0600, 0);
    out << "three\n";
  }
  EXPECT_EQ("three\n", harness::ReadFile(existing));
  mode_t old = umask(0);
  std::string fresh = dir.sub("fresh");
  {
    torvic::secure_ofstream out(fresh.c_str(), 0666, 0);
    out << "x";
  }
  umask(old);
  EXPECT_EQ(0640u, ModeOf(fresh));
  std::string shared = dir.write("shared", "s", 0666);
  chmod(shared.c_str(), 0666);
  try {
    torvic::secure_ofstream out(shared.c_str(), 0600, 1);
    FAIL();
  } catch (const torvic::FileSecurityException& e) {
    EXPECT_EQ(shared + " is world writable.", e.what());
  }
  EXPECT_THROW(torvic::secure_ofstream(dir.sub("no/such/dir").c_str(), 0600, 0),
               torvic::FileSecurityException);
}

}  // namespace
