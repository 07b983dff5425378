// linkstat's host diagnostics: the /etc/hosts syntax rules as a table, the
// system identity against uname and nproc, the FQDN line of a host without
// addresses, and the environment script given to the shell without a file.
#include "tools/directory/linkstat/host_report.h"

#include <dirent.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"
#include "tests/tools/directory/common/std_capture.h"

namespace {

std::string Check(const std::string& hosts, bool stream = true) {
  harness::TempDir dir;
  const std::string path = dir.path() + "/hosts";
  std::ofstream(path) << hosts;
  std::ostringstream out;
  validateEtcHosts(stream ? &out : nullptr, path.c_str());
  return out.str();
}

const char kAt[] = "    /etc/hosts, line ";

TEST(ValidateEtcHosts, RulesPerLine) {
  struct Case {
    const char* what;
    std::string hosts;
    std::string out;
  } cases[] = {
      {"canonical name first", "127.0.0.1 host.example.test host\n", "    /etc/hosts: Syntax OK\n"},
      {"short names only", "10.0.0.1 host alias\n", std::string(kAt) + "1: Canonical name missing\n"},
      {"canonical second", "10.0.0.1 host host.example.test\n",
       std::string(kAt) + "1: Canonical name in wrong position (should be first)\n"},
      {"address alone", "10.0.0.1\n", std::string(kAt) + "1: Name after IP address expected\n"},
      {"address and blanks", "10.0.0.1   \t\n", std::string(kAt) + "1: Name expected\n"},
      {"comments and empty lines count", "# a comment\n\n   \n  # indented\n10.0.0.1 host\n",
       std::string(kAt) + "5: Canonical name missing\n"},
      {"a point after # counts", "10.0.0.1 host # host.example.test\n",
       std::string(kAt) + "1: Canonical name in wrong position (should be first)\n"},
      {"IPv6 is no address", "::1 localhost ip6-localhost\n", std::string(kAt) + "1: Canonical name missing\n"},
      // The address is taken for the first name, so the canonical one is second.
      {"IPv6 with a point", "::1 localhost.localdomain\n",
       std::string(kAt) + "1: Canonical name in wrong position (should be first)\n"},
      {"each finding", "10.0.0.1\n10.0.0.2 a.b\n10.0.0.3 c\n",
       std::string(kAt) + "1: Name after IP address expected\n" + kAt + "3: Canonical name missing\n"},
      {"no final newline", "10.0.0.1", std::string(kAt) + "1: Name after IP address expected\n"},
      // Tested up to 1023 characters, then the run ends.
      {"over 1023 characters", "10.0.0.1 " + std::string(1100, 'a') + " b.c\n10.0.0.2\n",
       std::string(kAt) + "1: Canonical name missing\n"},
      {"1023 characters and the line end", "10.0.0.1 " + std::string(1013, 'a') + "\n10.0.0.2\n",
       std::string(kAt) + "1: Canonical name missing\n" + kAt + "2: Name after IP address expected\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Check(c.hosts), c.out) << c.what;
}

TEST(ValidateEtcHosts, NullStreamAndMissingFile) {
  EXPECT_EQ(Check("10.0.0.1\n", false), "");
  std::ostringstream out;
  validateEtcHosts(&out, "/nonexistent/hosts");
  EXPECT_EQ(out.str(), "    /etc/hosts: Syntax OK\n");
}

std::string Line(const std::string& text, const std::string& start) {
  size_t at = text.find(start);
  if (at == std::string::npos) return "";
  return text.substr(at + start.size(), text.find('\n', at) - at - start.size());
}

TEST(ShowDiagsHost, MatchesUnameAndNproc) {
  dircli_test::Captured got = dircli_test::Capture([] { ShowDiagsHost(nullptr); });
  EXPECT_EQ(got.out.substr(0, 17), "Host Diagnostics\n");
  programrun::Result uname = programrun::RunProgram("/bin/uname", {"-snrvm"});
  programrun::Result nproc = programrun::RunProgram("/usr/bin/nproc", {});
  EXPECT_EQ(Line(got.out, "  uname: ") + "\n", uname.out);
  EXPECT_EQ(Line(got.out, "  Number of CPUs: ") + "\n", nproc.out);
  EXPECT_NE(got.out.find("\n  OS: "), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("\n  Version: "), std::string::npos) << got.out;
}

TEST(DumpDiagsEnv, ScriptRunsFromStandardInputWithoutAFile) {
  harness::TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  setenv("LINKSTAT_TEST_MARK", "mark 'quoted' $HOME", 1);
  dircli_test::Captured got = dircli_test::Capture([] { DumpDiagsEnv(); });
  unsetenv("LINKSTAT_TEST_MARK");
  unsetenv("TMPDIR");
  EXPECT_EQ(got.out.substr(0, 59), "Environment variables and idlinkd reference information:\n  ");
  EXPECT_NE(got.out.find("Environment Variables:\n--------------------------------------------\n"),
            std::string::npos)
      << got.out;
  // The environment's values come through unchanged, indented.
  EXPECT_NE(got.out.find("\n    LINKSTAT_TEST_MARK=mark 'quoted' $HOME\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("Print /usr/sbin/idlinkd reference information\n"), std::string::npos) << got.out;
  EXPECT_NE(got.out.find("ldd /usr/sbin/idlinkd\n"), std::string::npos) << got.out;
  // Nothing was written to the temporary directory.
  DIR* d = opendir(tmp.path().c_str());
  ASSERT_NE(d, nullptr);
  std::vector<std::string> names;
  for (dirent* e; (e = readdir(d)) != nullptr;)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  closedir(d);
  EXPECT_TRUE(names.empty()) << names[0];
}

TEST(ShowDiagsIP, HeadingNameAndFqdnLine) {
  ISOLATED_OR_SKIP();
  // DNS where nothing answers: every address has no PTR record, and the
  // FQDN line falls back to the host's own long name.
  harness::Isolated iso;
  iso.hostname("lsip01");
  iso.file("/etc/resolv.conf", "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n");
  iso.file("/etc/hosts", "127.0.0.1 localhost\n");
  EXPECT_TRUE(iso.run([] {
    dircli_test::Captured got = dircli_test::Capture([] { ShowDiagsIP(nullptr); });
    EXPECT_EQ(got.out.substr(0, 15), "IP Diagnostics\n");
    EXPECT_NE(got.out.find("  Local host name: lsip01\n"), std::string::npos) << got.out;
    EXPECT_NE(got.out.find("  FQDN host name:lsip01 (domain missing?)\n"), std::string::npos) << got.out;
  }));
}

}  // namespace
