#include "zolt/path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "harness/tempdir.h"
#include "zolt/error_util.h"

namespace {

using zolt::Path;

TEST(PathTest, ParsingAndPrinting) {
  struct Case {
    const char* in;
    const char* display;
    const char* file;
    const char* parent;
    bool empty;
  } cases[] = {
      {"/", "/", "", "/", false},
      {"", "", "", "", true},
      {"a/b/", "a/b", "b", "a", false},
      {"/usr/share/doc", "/usr/share/doc", "doc", "/usr/share", false},
      {"//a", "/a", "a", "/", false},
      {"a\\b", "a/b", "b", "a", false},
      {"./x/../y", "./x/../y", "y", "./x/..", false},
      {"my dir/f", "my_dir/f", "f", "my_dir", false},
  };
  for (const auto& c : cases) {
    Path p(c.in);
    EXPECT_EQ(p.string(), c.display) << c.in;
    EXPECT_EQ(p.getFileName(), c.file) << c.in;
    EXPECT_EQ(p.getParent().string(), c.parent) << c.in;
    EXPECT_EQ(p.empty(), c.empty) << c.in;
  }
  EXPECT_EQ(Path("/").winString(), "/");
  EXPECT_EQ(Path("my dir/f").realString(), "my dir/f");
  EXPECT_EQ(Path("/a b/c").winString(), "/a b\\c");
  std::ostringstream os;
  os << Path("x y");
  EXPECT_EQ(os.str(), "x_y");
  EXPECT_FALSE(Path("a b") < Path("a_b"));
  EXPECT_FALSE(Path("a_b") < Path("a b"));
}

TEST(PathTest, Extensions) {
  struct Case {
    const char* in;
    const char* ext;
    const char* stem;
  } cases[] = {{"/tmp/x.log", ".log", "x"}, {"README", "", ""}, {".profile", ".profile", ""},
               {"a.tar.gz", ".gz", "a.tar"}};
  for (const auto& c : cases) {
    EXPECT_EQ(Path(c.in).getExtension(), c.ext) << c.in;
    EXPECT_EQ(Path(c.in).getFileNameWithoutExtension(), c.stem) << c.in;
  }
}

TEST(PathTest, Joining) {
  EXPECT_EQ((Path("/a") / Path("b/c")).string(), "/a/b/c");
  EXPECT_EQ((Path("a/") / Path("b")).string(), "a/b");
  EXPECT_THROW(Path("x") / Path("/b"), zolt::BadDataException);
  Path p("/a");
  p /= Path("b");
  EXPECT_EQ(p.string(), "/a/b");
  try {
    p /= Path("/b");
  } catch (const zolt::BadDataException& e) {
    EXPECT_STREQ(e.what(), "Attempt to append root path");
  }
}

TEST(PathTest, FileSystemOperations) {
  harness::TempDir dir;
  EXPECT_FALSE(Path::exists(Path()));
  EXPECT_THROW(Path::is_directory(Path()), zolt::BadDataException);
  Path spaced(dir.sub("my dir"));
  Path::createDirectories(spaced, 0755);
  EXPECT_TRUE(Path::exists(spaced));
  EXPECT_TRUE(Path::is_directory(spaced));
  struct stat st;
  ASSERT_EQ(stat(dir.sub("my dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(chmod(dir.sub("my dir").c_str(), 0700), 0);
  EXPECT_THROW(Path::createDirectories(spaced, 0750), zolt::IOException);
  ASSERT_EQ(stat(dir.sub("my dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  Path::createDirectories(Path(dir.sub("deep/er/est")), 0700);
  EXPECT_TRUE(Path::is_directory(Path(dir.sub("deep/er/est"))));

  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  try {
    Path::createDirectories(Path("x/y"), 0755);
    ADD_FAILURE();
  } catch (const zolt::BadDataException& e) {
    EXPECT_STREQ(e.what(), "Empty path");
  }

  try {
    Path::isWritable(Path(dir.sub("missing")));
    ADD_FAILURE();
  } catch (const zolt::NotFoundException& e) {
    std::string w = e.what();
    EXPECT_NE(w.find("No such file or directory"), std::string::npos) << w;
  }
  EXPECT_TRUE(Path::isWritable(spaced));

  Path f(dir.sub("my dir/file"));
  harness::TempDir other;
  other.write("precious", "x");
  ASSERT_EQ(symlink(other.path().c_str(), dir.sub("my dir/link").c_str()), 0);
  FILE* fp = fopen(f.realString().c_str(), "w");
  fclose(fp);
  f.chmod(0640);
  f.chown(0, 0);
  EXPECT_THROW(Path(dir.sub("missing")).chmod(0600), zolt::IOException);
  Path::rename(f, Path(dir.sub("my dir/file2")));
  EXPECT_THROW(Path::rename(f, Path(dir.sub("x"))), zolt::IOException);
  EXPECT_THROW(Path::remove(spaced, false), zolt::IOException);
  Path::remove(Path(dir.sub("nothing")), false);
  Path::remove(spaced, true);
  EXPECT_FALSE(Path::exists(spaced));
  EXPECT_EQ(harness::ReadFile(other.sub("precious")), "x");
}

TEST(PathTest, DirectoryIteration) {
  harness::TempDir dir;
  {
    zolt::directory_iterator it{Path(dir.path())};
    EXPECT_FALSE(it != zolt::directory_iterator::end());
  }
  EXPECT_THROW(zolt::directory_iterator{Path(dir.sub("none"))}, zolt::NotFoundException);
  dir.write("a", "");
  dir.write("b\\c", "");
  std::set<std::string> seen;
  for (zolt::directory_iterator it{Path(dir.path())}; it != zolt::directory_iterator::end(); ++it)
    seen.insert((*it).string());
  EXPECT_EQ(seen, (std::set<std::string>{dir.sub("a"), dir.sub("b/c")}));
}

}  // namespace
