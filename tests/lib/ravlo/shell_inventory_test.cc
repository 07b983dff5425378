#include "ravlo/shell_inventory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ravlo/host_paths.h"
#include "tests/lib/ravlo/ravlo_fixture.h"

namespace {

using ravlotest::Slurp;
using ravlotest::Spit;

TEST(ShellInventory, BaseCommentEscapeAndPaths) {
  EXPECT_EQ(ravlo::base("sh"), "");
  EXPECT_EQ(ravlo::base("/bin/"), "");
  EXPECT_EQ(ravlo::base("/bin/sh"), "sh");
  EXPECT_TRUE(ravlo::IsCommentLine("   # x"));
  EXPECT_FALSE(ravlo::IsCommentLine("x # y"));
  EXPECT_FALSE(ravlo::IsCommentLine(""));
  EXPECT_FALSE(ravlo::IsCommentLine("   "));
  EXPECT_EQ(ravlo::escape("a b$c", " $"), "a\\ b\\$c");
  EXPECT_EQ(ravlo::perUserShellPath("/bin/bash"), "/usr/bin/swrap_bin_bash");
  EXPECT_EQ(ravlo::perUserShellPath("/usr/bin/ksh"), "/usr/bin/swrap_usR_bin_ksh");
  EXPECT_EQ(ravlo::perUserShellPath("/bin/ksh"), "/usr/bin/swrap_bin_ksh");
  EXPECT_TRUE(ravlo::possiblePerUserShellByPath("/usr/bin/swrap_bin_sh"));
  EXPECT_FALSE(ravlo::possiblePerUserShellByPath("/usr/bin/swrap"));
}

TEST(ShellInventory, PrettyPrintNumber) {
  const struct {
    uint64_t n;
    const char* text;
  } cases[] = {{0, "0.00 Bytes"},       {1023, "1023.00 Bytes"},     {1536, "1.50 KB"},
               {1048575, "1023.99 KB"}, {1073741824, "1.00 GB"},     {5ULL << 40, "5120.00 GB"}};
  for (const auto& c : cases) {
    std::string out;
    ravlo::prettyPrintNumber(out, c.n);
    EXPECT_EQ(out, c.text) << c.n;
  }
  EXPECT_STREQ(ravlo::UnitToString(static_cast<ravlo::BaseUnit>(9)), " ");
  EXPECT_EQ(ravlo::freeSpaceOnFS("/does/not/exist"), 0u);
  EXPECT_GT(ravlo::totalSpaceOnFS("/"), 0u);
}

TEST(ShellInventory, DoFilesDiffer) {
  harness::TempDir d;
  std::string a = d.write("a", std::string(4096, 'x'));
  std::string b = d.write("b", std::string(8192, 'x'));
  std::string e1 = d.write("e1", ""), e2 = d.write("e2", "");
  EXPECT_FALSE(ravlo::DoFilesDiffer(a, a));
  EXPECT_FALSE(ravlo::DoFilesDiffer(e1, e2));
  EXPECT_TRUE(ravlo::DoFilesDiffer(d.sub("missing"), a));
  EXPECT_TRUE(ravlo::DoFilesDiffer(a, b));
  std::string c = d.write("c", std::string(4095, 'x') + "y");
  EXPECT_TRUE(ravlo::DoFilesDiffer(a, c));
}

TEST(ShellInventory, LinksAndSortByLinkNature) {
  harness::TempDir d;
  std::string f1 = d.write("f1", ""), f2 = d.write("f2", "");
  ASSERT_EQ(symlink(f1.c_str(), d.sub("l1").c_str()), 0);
  ASSERT_EQ(symlink(f2.c_str(), d.sub("l2").c_str()), 0);
  EXPECT_TRUE(ravlo::IsLink(d.sub("l1")));
  EXPECT_EQ(ravlo::ReadLink(d.sub("l1")), f1);
  EXPECT_EQ(ravlo::ReadLink(f1), "");
  EXPECT_EQ(ravlo::RealPath(d.sub("l2")), f2);
  EXPECT_EQ(ravlo::RealPath(d.sub("nothing")), "");
  ravlo::ShellList l = {d.sub("l1"), f1, d.sub("l2"), f2};
  ravlo::sortShellsByLinkNature(l);
  EXPECT_EQ(l, (ravlo::ShellList{f1, f2, d.sub("l2"), d.sub("l1")}));
}

// The wrapper is recognised by name, identity and content.
TEST(ShellInventory, IsReallySwrap) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/usr/share/ostrel/bin/sesswrap", "#!wrapper binary\n", 0755);
  iso.file("/usr/share/ostrel/t/copy", "#!wrapper binary\n", 0755);
  iso.file("/usr/share/ostrel/t/other", "#!wrapper binarz\n", 0755);
  iso.file("/usr/share/ostrel/t/swrappre", "anything", 0755);
  EXPECT_TRUE(iso.run([] {
    const std::string t = "/usr/share/ostrel/t/";
    EXPECT_TRUE(ravlo::IsReallySwrap(ravlo::INSTALLED_WRAPPER, true));
    ASSERT_EQ(link(ravlo::INSTALLED_WRAPPER, (t + "hard").c_str()), 0);
    EXPECT_TRUE(ravlo::IsReallySwrap(t + "hard", false));
    EXPECT_TRUE(ravlo::IsReallySwrap(t + "copy", false));
    EXPECT_FALSE(ravlo::IsReallySwrap(t + "other", false));
    EXPECT_FALSE(ravlo::IsReallySwrap(t + "missing", false));
    EXPECT_TRUE(ravlo::IsReallySwrap(t + "sesswrap", false));  // by name alone
    EXPECT_TRUE(ravlo::IsReallySwrap(t + "swrappre", false));
    // A link to a link is judged false without comparing files.
    ASSERT_EQ(symlink((t + "copy").c_str(), (t + "l1").c_str()), 0);
    ASSERT_EQ(symlink((t + "l1").c_str(), (t + "l2").c_str()), 0);
    EXPECT_FALSE(ravlo::IsReallySwrap(t + "l2", false));
    // A relative link is judged on the path beside it.
    ASSERT_EQ(symlink("sesswrap", (t + "rel").c_str()), 0);
    EXPECT_TRUE(ravlo::IsReallySwrap(t + "rel", false));
  }));
}

TEST(ShellInventory, AvailableShellsFilters) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/shells",
           "# comment\n/bin/sh\n/usr/sbin/nologin\n/bin/false\n/usr/bin/swrap_bin_bash\n"
           "/usr/bin/swrap_\n/usr/bin/qvmx/sh\n/no/such/shell\n/bin/sh\n/usr/bin\n");
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(ravlo::getAvailableShells(false, true, true, true), (ravlo::ShellList{"/bin/sh"}));
    ravlo::ShellList all = ravlo::getAvailableShells(true, false, false, false);
    EXPECT_EQ(all, (ravlo::ShellList{"/bin/false", "/bin/sh", "/no/such/shell",
                                     "/usr/bin/qvmx/sh", "/usr/bin/swrap_", "/usr/bin/swrap_bin_bash",
                                     "/usr/sbin/nologin"}));
    EXPECT_TRUE(ravlo::IsShell("/bin/sh"));
    EXPECT_FALSE(ravlo::IsShell("/bin/false"));
    Spit("/etc/shells", "");
    ravlo::ShellList builtIn = ravlo::getAvailableShells(true, false, false, false);
    EXPECT_EQ(builtIn.size(), 22u);
    EXPECT_TRUE(std::is_sorted(builtIn.begin(), builtIn.end()));
  }));
}

TEST(ShellInventory, TrackedFileAndMarker) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = ravlotest::Host();
  iso.file("/etc/pellum/audited.lst", "/usr/bin/vi\n\n/bin/ed\n/usr/bin/vi\n");
  EXPECT_TRUE(iso.run([] {
    std::vector<std::string> l = {"/z", "/bin/ed"};
    ravlo::vectorizeTrackedFile(l);
    EXPECT_EQ(l, (std::vector<std::string>{"/bin/ed", "/usr/bin/vi", "/z"}));
    EXPECT_FALSE(ravlo::IsAuditsvcdStoppedByAdmin());
    Spit(ravlo::GetNoAutoStartPath(), "");
    EXPECT_TRUE(ravlo::IsAuditsvcdStoppedByAdmin());
  }));
}

}  // namespace
