#include "zolt/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "harness/tempdir.h"
#include "zolt/error_util.h"

namespace {

bool IsLink(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST(FileUtilTest, TempFiles) {
  harness::TempDir dir;
  std::string tmpl = dir.sub("t.XXXXXX");
  int fd = mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  EXPECT_NE(tmpl, dir.sub("t.XXXXXX"));
  EXPECT_EQ(GetPerms(tmpl), 0600);
  close(fd);
  std::string bad = dir.sub("missing/t.XXXXXX");
  EXPECT_EQ(mkstemp(bad), -1);
  EXPECT_EQ(bad, dir.sub("missing/t.XXXXXX"));

  std::string t2 = dir.sub("m.XXXXXX");
  fd = mkstemp(t2, 0640, 0, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(GetPerms(t2), 0640);
  close(fd);

  std::string t3 = dir.sub("o.XXXXXX");
  std::vector<char> buf(t3.begin(), t3.end());
  buf.push_back('\0');
  std::ofstream out;
  OpenTempFile(buf.data(), 0604, out);
  out << "hello";
  out.close();
  EXPECT_EQ(harness::ReadFile(buf.data()), "hello");
  EXPECT_EQ(GetPerms(buf.data()), 0604);
  std::vector<char> none(bad.begin(), bad.end());
  none.push_back('\0');
  EXPECT_THROW(OpenTempFile(none.data(), 0600, out), zolt::SystemException);
}

TEST(FileUtilTest, RenameMoveAndSizes) {
  harness::TempDir dir;
  std::string a = dir.write("a", "12345", 04755);
  EXPECT_EQ(renameFile(a, a), 0);
  EXPECT_EQ(renameFile(dir.sub("nope"), dir.sub("x")), -1);
  EXPECT_EQ(GetPerms(a), 0755);
  EXPECT_EQ(GetFileSize(a), 5);
  EXPECT_THROW(GetFileSize(dir.sub("nope")), zolt::SystemException);
  MoveFile(a, dir.sub("b"));
  EXPECT_EQ(harness::ReadFile(dir.sub("b")), "12345");
  EXPECT_THROW(MoveFile(a, dir.sub("c")), zolt::IOException);
  unsigned long long kb = 77;
  EXPECT_EQ(GetFreeSpaceSize(dir.path(), kb), 0);
  EXPECT_GT(kb, 0u);
  kb = 77;
  EXPECT_EQ(GetFreeSpaceSize(dir.sub("nope/x"), kb), -1);
  EXPECT_EQ(kb, 77u);
}

TEST(FileUtilTest, SymLinkChains) {
  harness::TempDir dir;
  std::string plain = dir.write("plain", "x");
  std::string out;
  EXPECT_TRUE(GetSymLinkPath(plain.c_str(), out));
  EXPECT_EQ(out, plain);
  ASSERT_EQ(symlink("plain", dir.sub("rel").c_str()), 0);
  EXPECT_TRUE(GetSymLinkPath(dir.sub("rel").c_str(), out));
  EXPECT_EQ(out, dir.path() + "/plain");
  ASSERT_EQ(symlink(dir.sub("l2").c_str(), dir.sub("l1").c_str()), 0);
  ASSERT_EQ(symlink(dir.sub("l1").c_str(), dir.sub("l2").c_str()), 0);
  EXPECT_FALSE(GetSymLinkPath(dir.sub("l1").c_str(), out));
  ASSERT_EQ(symlink("gone", dir.sub("dangling").c_str()), 0);
  EXPECT_FALSE(GetSymLinkPath(dir.sub("dangling").c_str(), out));
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_TRUE(GetSymLinkPath("rel", out));
  EXPECT_EQ(out, "plain");
}

TEST(FileUtilTest, ReadWriteCopyCompare) {
  harness::TempDir dir;
  std::string f = dir.sub("f");
  int mode = 0640;
  WriteFile(f, std::string("a\0b", 3), &mode);
  int got = 0;
  EXPECT_EQ(ReadFile(f, &got), std::string("a\0b", 3));
  EXPECT_EQ(got & 07777, 0640);
  EXPECT_TRUE(S_ISREG(got));
  EXPECT_EQ(ReadFile(dir.sub("missing")), "");
  EXPECT_THROW(ReadFile(dir.sub("missing"), &got), zolt::SystemException);

  // Copying onto a link replaces the link and leaves its target alone.
  std::string target = dir.write("target", "untouched", 0600);
  std::string dest = dir.sub("dest");
  ASSERT_EQ(symlink(target.c_str(), dest.c_str()), 0);
  std::string src = dir.write("src", "new content", 0751);
  ASSERT_EQ(symlink(src.c_str(), dir.sub("srclink").c_str()), 0);
  CopyFile(dir.sub("srclink"), dest);
  EXPECT_FALSE(IsLink(dest));
  EXPECT_EQ(harness::ReadFile(dest), "new content");
  EXPECT_EQ(GetPerms(dest), 0751);
  EXPECT_EQ(harness::ReadFile(target), "untouched");
  EXPECT_THROW(CopyFile(dir.sub("missing"), dir.sub("d2")), zolt::IOException);

  std::string e1 = dir.write("e1", ""), e2 = dir.write("e2", "");
  EXPECT_TRUE(FileCompare(e1, e2));
  EXPECT_TRUE(FileCompare(src, dest));
  std::string d1 = dir.write("d1", "abcd"), d2 = dir.write("d2", "abce");
  EXPECT_FALSE(FileCompare(d1, d2));
  EXPECT_FALSE(FileCompare(d1, dir.sub("missing")));
  EXPECT_FALSE(FileCompare(d1, e1));
}

TEST(FileUtilTest, CopyFilesByPattern) {
  harness::TempDir from, to;
  from.write("a.conf", "1");
  from.write("b.conf.old", "2");
  from.write("c.txt", "3");
  CopyFiles(from.path(), to.path(), "\\.conf");
  EXPECT_EQ(harness::ReadFile(to.sub("a.conf")), "1");
  EXPECT_EQ(harness::ReadFile(to.sub("b.conf.old")), "2");
  EXPECT_THROW(harness::ReadFile(to.sub("c.txt")), std::runtime_error);
  EXPECT_THROW(CopyFiles(from.path(), to.path(), "("), zolt::BadDataException);
  EXPECT_THROW(CopyFiles(from.sub("none"), to.path(), "x"), zolt::NotFoundException);
}

// One file name per text: separators, dot names, the escape character
// itself and bytes outside ASCII never pass through.
TEST(FileUtilTest, EscapeFileName) {
  struct Case {
    std::string in, out;
  } cases[] = {{"Machine2", "Machine2"},     {"a-b_c.d", "a-b_c.d"},
               {"../x", "%2E.%2Fx"},         {".", "%2E"},
               {"a/b", "a%2Fb"},             {"a%2Fb", "a%252Fb"},
               {"Odd(2)*", "Odd%282%29%2A"}, {"sp ace", "sp%20ace"},
               {std::string("n\0l", 3), "n%00l"}, {"\xc3\xa9", "%C3%A9"},
               {"", ""}};
  for (const Case& c : cases) EXPECT_EQ(EscapeFileName(c.in), c.out) << c.in;
}

TEST(FileUtilTest, NamesAndWrappers) {
  struct Case {
    const char* in;
    const char* base;
    const char* slashed;
  } cases[] = {{"", ".", ""},       {"///", "/", "///"},      {"a", "a", "a/"},
               {"/a/b//", "b", "/a/b//"}, {"/usr/lib/", "lib", "/usr/lib/"}, {"/tmp", "tmp", "/tmp/"}};
  for (const auto& c : cases) {
    EXPECT_EQ(GetBaseName(c.in), c.base) << c.in;
    EXPECT_EQ(GetDirPathWithEndSlash(c.in), c.slashed) << c.in;
  }
  harness::TempDir dir;
  std::string f = dir.write("del", "x");
  { AutoFileDelete d(f); }
  EXPECT_NE(access(f.c_str(), F_OK), 0);
  f = dir.write("keep", "x");
  {
    AutoFileDelete d(f);
    d.release();
  }
  EXPECT_EQ(access(f.c_str(), F_OK), 0);
  { AutoFileDelete d(""); }
  mauto_ptr<char> p(strdup("abc"));
  EXPECT_STREQ(p.get(), "abc");
  FileDescriptor fd(dup(0));
  EXPECT_GE(static_cast<int>(fd), 0);
  fd.close();
  EXPECT_EQ(static_cast<int>(fd), -1);
}

}  // namespace
