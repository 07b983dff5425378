// Command lines split without a shell, and the trust check of a command's
// program.
#include "platform/libmirx/file_security.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "platform/libmirx/argv.h"

namespace {

TEST(ArgV, SplitsLikeAShellWithoutExpanding) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"", {}},
      {"   ", {}},
      {"/bin/true", {"/bin/true"}},
      {" /bin/echo  a\tb ", {"/bin/echo", "a", "b"}},
      {"/bin/echo 'a b' \"c d\" e\\ f", {"/bin/echo", "a b", "c d", "e f"}},
      {"/bin/echo '' \"\"", {"/bin/echo", "", ""}},
      {"/bin/echo $HOME `x` ;|>", {"/bin/echo", "$HOME", "`x`", ";|>"}},
      {"/bin/echo \"it's\" 'say \"hi\"'", {"/bin/echo", "it's", "say \"hi\""}},
      {"/bin/echo 'open", {"/bin/echo", "open"}},
  };
  for (const Case& c : cases) {
    torvic::ArgV args(c.line);
    EXPECT_EQ(args.words(), c.words) << c.line;
    EXPECT_EQ(args.cmd(), c.words.empty() ? "" : c.words[0]) << c.line;
    char** v = *args;
    size_t n = 0;
    while (v[n] != nullptr) {
      EXPECT_EQ(v[n], c.words[n]);
      ++n;
    }
    EXPECT_EQ(n, c.words.size());
  }
}

void Program(const char* path, mode_t mode) {
  int fd = open(path, O_CREAT | O_WRONLY | O_TRUNC, mode);
  ASSERT_GE(fd, 0);
  close(fd);
  chmod(path, mode);
}

TEST(FileSecurityCheck, ProgramAndEveryDirectoryAbove) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel");
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/bin", 0755);
    Program("/var/ostrel/bin/good", 0755);
    Program("/var/ostrel/bin/open", 0757);
    Program("/var/ostrel/bin/plain", 0644);
    Program("/var/ostrel/bin/theirs", 0755);
    ASSERT_EQ(chown("/var/ostrel/bin/theirs", 65534, 65534), 0);
    symlink("/var/ostrel/bin/good", "/var/ostrel/bin/link");
    struct Case {
      const char* line;
      bool links, root, parents;
      bool passes;
    } cases[] = {
        {"/var/ostrel/bin/good -x 'a b'", false, true, true, true},
        {"/var/ostrel/bin/open", false, true, true, false},
        {"/var/ostrel/bin/plain", false, true, true, false},
        {"/var/ostrel/bin/theirs", false, true, true, false},
        {"/var/ostrel/bin/theirs", false, false, true, true},
        {"/var/ostrel/bin/link", false, true, true, false},
        {"/var/ostrel/bin/link", true, true, true, true},
        {"bin/good", false, true, true, false},
        {"/var/ostrel/bin/missing", false, true, true, false},
        {"", false, true, true, false},
    };
    for (const Case& c : cases) {
      std::string got = torvic::FileSecurityCheck(c.line, c.links, c.root, c.parents);
      EXPECT_EQ(got, c.passes ? c.line : "") << c.line << c.links << c.root;
    }
    ASSERT_EQ(chmod("/var/ostrel/bin", 0777), 0);
    EXPECT_EQ(torvic::FileSecurityCheck("/var/ostrel/bin/good", false, true, true), "");
    EXPECT_EQ(torvic::FileSecurityCheck("/var/ostrel/bin/good", false, true, false),
              "/var/ostrel/bin/good");
  }));
}

}  // namespace

namespace {

TEST(DoFileSecChk, RootOwnedRegularFileInRootOwnedDirectories) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel");
  EXPECT_TRUE(iso.run([] {
    mkdir("/var/ostrel/bin", 0755);
    mkdir("/var/ostrel/open", 0755);
    chmod("/var/ostrel/open", 0775);
    Program("/var/ostrel/bin/good", 0755);
    Program("/var/ostrel/bin/readonly", 0500);
    Program("/var/ostrel/bin/group", 0775);
    Program("/var/ostrel/bin/world", 0757);
    Program("/var/ostrel/bin/theirs", 0755);
    ASSERT_EQ(chown("/var/ostrel/bin/theirs", 65534, 65534), 0);
    Program("/var/ostrel/open/good", 0755);
    symlink("/var/ostrel/bin/good", "/var/ostrel/bin/link");
    mkdir("/var/ostrel/bin/dir", 0755);
    struct Case {
      const char* path;
      bool parents;
      bool passes;
    } cases[] = {
        {"/var/ostrel/bin/good", true, true},
        {"/var/ostrel/bin/readonly", true, true},
        {"/var/ostrel/bin/group", true, false},
        {"/var/ostrel/bin/world", true, false},
        {"/var/ostrel/bin/theirs", true, false},
        {"/var/ostrel/bin/link", true, false},
        {"/var/ostrel/bin/dir", true, false},
        {"/var/ostrel/bin/missing", true, false},
        {"/var/ostrel/open/good", true, false},
        {"/var/ostrel/open/good", false, true},
        {"var/ostrel/bin/good", true, false},
        {"", true, false},
    };
    for (const Case& c : cases)
      EXPECT_EQ(torvic::DoFileSecChk(c.path, c.parents), c.passes ? c.path : "") << c.path << c.parents;
  }));
}

}  // namespace
