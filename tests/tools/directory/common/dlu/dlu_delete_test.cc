// The update engine's home directory removal and its confirmation question,
// on private directories of the test's own namespace.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness/isolated.h"
#include "tests/tools/directory/common/dlu/stderr_capture.h"
#include "tools/directory/common/dlu/dlu_delete.h"

std::string gProgramName = "dlu_tests";

namespace {

namespace DLU = torvic::DLU;
using dlutest::Stderr;

bool Exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void MakeDir(const std::string& p, uid_t owner) {
  ASSERT_EQ(mkdir(p.c_str(), 0755), 0) << p;
  ASSERT_EQ(chown(p.c_str(), owner, owner), 0) << p;
}

void MakeFile(const std::string& p, uid_t owner) {
  std::ofstream(p) << "x";
  ASSERT_EQ(chown(p.c_str(), owner, owner), 0) << p;
}

TEST(DluDelete, HomeRemovedOnlyWhenSafe) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/home").tmpfs("/srv");
  EXPECT_TRUE(iso.run([] {
    const uid_t u = 4242;
    // A home with files, a subdirectory and links out of it.
    MakeDir("/home/pat", u);
    MakeDir("/home/pat/sub", u);
    MakeFile("/home/pat/sub/f", u);
    MakeFile("/srv/keep", 0);
    MakeDir("/srv/keepdir", 0);
    MakeFile("/srv/keepdir/inside", 0);
    ASSERT_EQ(symlink("/srv/keep", "/home/pat/link"), 0);
    ASSERT_EQ(symlink("/srv/keepdir", "/home/pat/dirlink"), 0);
    EXPECT_EQ(Stderr([&] { EXPECT_TRUE(DLU::RemoveHome("/home/pat", u)); }), "");
    EXPECT_FALSE(Exists("/home/pat"));
    // Links were removed, not followed.
    EXPECT_TRUE(Exists("/srv/keep"));
    EXPECT_TRUE(Exists("/srv/keepdir/inside"));

    // Refusals: nothing is touched.
    MakeDir("/home/other", 5000);
    MakeFile("/home/other/f", 5000);
    MakeDir("/home/mine", u);
    ASSERT_EQ(symlink("/home/other", "/home/alias"), 0);
    MakeFile("/home/plain", u);
    struct Case {
      std::string path;
      uid_t uid;
    } refused[] = {
        {"/", u},                  // the root
        {"/home", u},              // a top-level directory
        {"/srv", 0},               // root's
        {"home/mine", u},          // not absolute
        {"/home/../home/mine", u}, // ".." parts
        {"/home/./mine", u},       // "." parts
        {"/home/other", u},        // someone else's
        {"/home/alias", 5000},     // a link, even to a home of that user
        {"/home/plain", u},        // not a directory
        {"/home/none", u},         // missing
        {"", u},
    };
    for (const Case& c : refused) {
      std::string err = Stderr([&] { EXPECT_FALSE(DLU::RemoveHome(c.path, c.uid)) << c.path; });
      EXPECT_EQ(err, "Error: Can't delete " + c.path + "\n");
    }
    EXPECT_TRUE(Exists("/home/other/f"));
    EXPECT_TRUE(Exists("/home/mine"));
    EXPECT_TRUE(Exists("/srv/keepdir/inside"));

    // A mount below the home is not entered: the home stays, reported.
    MakeDir("/home/mnt", u);
    MakeDir("/home/mnt/m", u);
    ASSERT_EQ(mount("tmpfs", "/home/mnt/m", "tmpfs", 0, nullptr), 0);
    MakeFile("/home/mnt/m/data", u);
    EXPECT_EQ(Stderr([&] { EXPECT_FALSE(DLU::RemoveHome("/home/mnt", u)); }),
              "Error: Can't delete /home/mnt\n");
    EXPECT_TRUE(Exists("/home/mnt/m/data"));
  }));
}

TEST(DluDelete, ConfirmationAnswers) {
  struct Case {
    std::string input;
    bool yes;
    int prompts;
  } cases[] = {
      {"yes\n", true, 1}, {"Y\n", true, 1},      {"YeS\n", true, 1},
      {"n\n", false, 1},  {"NO\n", false, 1},    {"maybe\nyes\n", true, 2},
      {"", false, 1},     {"maybe\n", false, 2}, {"x z n\n", false, 3},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    EXPECT_EQ(DLU::Confirm("Delete group ", "CN=g,DC=x", "Group ", " was not deleted", in, out),
              c.yes)
        << c.input;
    std::string text = out.str();
    int prompts = 0;
    for (size_t at = text.find("? (Yes/No) "); at != std::string::npos;
         at = text.find("? (Yes/No) ", at + 1))
      ++prompts;
    EXPECT_EQ(prompts, c.prompts) << c.input;
    EXPECT_EQ(text.find("  Delete group CN=g,DC=x ? (Yes/No) "), 0u) << text;
    EXPECT_EQ(text.find("  Group CN=g,DC=x was not deleted\n") != std::string::npos, !c.yes)
        << text;
  }
}

}  // namespace
