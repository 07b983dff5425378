// ktmanage --copy on a host whose settings name the test DC's domain (found
// through the DC's DNS): only the requested principals' keys reach the
// keytab, written beside it and renamed over with mode 0600; a keytab in a
// world-writable directory is refused unless --ignore is given.
#include <dirent.h>
#include <unistd.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::RunProgram;

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// The principals of the keytab's entries, each once.
std::set<std::string> Principals(const std::string& keytab) {
  torvictest::ToolOutput r = torvictest::RunToolOutput({"klist", "-k", keytab});
  std::set<std::string> out;
  size_t pos = 0;
  while ((pos = r.out.find('\n', pos)) != std::string::npos) {
    ++pos;
    size_t end = r.out.find('\n', pos);
    std::string line = r.out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    size_t sp = line.find_last_of(' ');
    if (line.find('@') != std::string::npos && sp != std::string::npos) out.insert(line.substr(sp + 1));
  }
  return out;
}

std::vector<std::string> Files(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.' || (e->d_name[1] != '\0' && e->d_name[1] != '.')) out.push_back(e->d_name);
  closedir(d);
  return out;
}

class KtmanageCopy : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!harness::CanIsolate()) GTEST_SKIP() << "needs root";
    TEST_DC_OR_SKIP(dc_);
  }

  void AsHost(const std::function<void(const std::string& realm)>& body) {
    const std::string domain = dc_.var("DC_DNS_DOMAIN");
    harness::Isolated iso;
    iso.systemDirs().tmpfs("/tmp", "mode=1777").tmpfs("/srv", "mode=0755").hostname("ktcopy01")
        .passable(OSTREL_BINARY_DIR);
    dc_.isolateEtc(iso, "127.0.0.2 ktcopy01." + domain + " ktcopy01\n");
    iso.file("/etc/ostrel/ostrel.conf", "");
    iso.file("/var/ostrel/kset.domain", domain);
    iso.file("/var/ostrel/kset.host", "ktcopy01." + domain);
    const std::string realm = Upper(domain);
    EXPECT_TRUE(iso.run([&] { body(realm); }));
  }

  // A source keytab of two principals made by ktutil.
  void Source(const std::string& path, const std::string& realm) {
    std::string script;
    for (const char* p : {"http/web1.example.test", "cifs/web1.example.test"})
      script += std::string("addent -password -p ") + p + "@" + realm +
                " -k 3 -e aes256-cts-hmac-sha1-96\nPw-1\n";
    script += "wkt " + path + "\nquit\n";
    ASSERT_EQ(0, torvictest::RunTool({"ktutil"}, script));
  }

  harness::TestDc dc_;
};

TEST_F(KtmanageCopy, CopiesOnlyTheRequestedPrincipal) {
  AsHost([&](const std::string& realm) {
    ASSERT_EQ(0, mkdir("/srv/kt", 0700));
    Source("/srv/kt/src.kt", realm);
    // An older keytab of another principal is replaced whole.
    std::string old = "addent -password -p old/x@" + realm + " -k 1 -e aes256-cts-hmac-sha1-96\nPw\nwkt /srv/kt/o.kt\nquit\n";
    ASSERT_EQ(0, torvictest::RunTool({"ktutil"}, old));
    ASSERT_EQ(0, chmod("/srv/kt/o.kt", 0644));
    programrun::Result r = RunProgram(
        KTMANAGE, {"-o", "-P", "http/web1.example.test", "-K", "/srv/kt/o.kt", "-b", "/srv/kt/src.kt"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "Success: Copy KeyTab: Default Key Tab\n");
    EXPECT_EQ(Principals("/srv/kt/o.kt"), (std::set<std::string>{"http/web1.example.test@" + realm}));
    EXPECT_EQ(Principals("/srv/kt/src.kt").size(), 2u);
    struct stat st;
    ASSERT_EQ(0, stat("/srv/kt/o.kt", &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(Files("/srv/kt").size(), 2u);
  });
}

TEST_F(KtmanageCopy, BareServiceAndRealmlessNames) {
  AsHost([&](const std::string& realm) {
    ASSERT_EQ(0, mkdir("/srv/kt", 0700));
    std::string script;
    for (const std::string p : {"http/ktcopy01", "http/ktcopy01.example.test", "nfs/other"})
      script += "addent -password -p " + p + "@" + realm + " -k 2 -e aes256-cts-hmac-sha1-96\nPw-2\n";
    script += "wkt /srv/kt/src.kt\nquit\n";
    ASSERT_EQ(0, torvictest::RunTool({"ktutil"}, script));
    programrun::Result r =
        RunProgram(KTMANAGE, {"-o", "-P", "http", "-K", "/srv/kt/o.kt", "-b", "/srv/kt/src.kt", "-V"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Principals("/srv/kt/o.kt"),
              (std::set<std::string>{"http/ktcopy01@" + realm, "http/ktcopy01.example.test@" + realm}));
    EXPECT_NE(r.err.find("Found key 2 http/ktcopy01@" + realm), std::string::npos) << r.err;
  });
}

TEST_F(KtmanageCopy, WorldWritableDirectoryIsRefused) {
  AsHost([&](const std::string& realm) {
    ASSERT_EQ(0, mkdir("/srv/kt", 0700));
    ASSERT_EQ(0, mkdir("/srv/open", 0777));
    ASSERT_EQ(0, chmod("/srv/open", 0777));
    Source("/srv/kt/src.kt", realm);
    const std::vector<std::string> args{"-o", "-P", "http/web1.example.test", "-K", "/srv/open/o.kt",
                                        "-b", "/srv/kt/src.kt"};
    programrun::Result r = RunProgram(KTMANAGE, args);
    EXPECT_EQ(r.status, 176) << r.out << r.err;
    EXPECT_NE(r.err.find("\n      Use --ignore to bypass this check.\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "Failed: Copy KeyTab: Default Key Tab\n");
    EXPECT_NE(access("/srv/open/o.kt", F_OK), 0);
    std::vector<std::string> ignore = args;
    ignore.push_back("--ignore");
    r = RunProgram(KTMANAGE, ignore);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Principals("/srv/open/o.kt").size(), 1u);
  });
}

TEST_F(KtmanageCopy, OrdinaryUserNeedsAKeytab) {
  AsHost([&](const std::string&) {
    programrun::Result r = RunProgram(KTMANAGE, {"-o", "-P", "http", "-b", "/srv/src.kt"}, "", 65534);
    EXPECT_EQ(r.status, 6) << r.out << r.err;
    r = RunProgram(KTMANAGE, {"-C", "websvc"}, "", 65534);
    EXPECT_EQ(r.status, 9) << r.out << r.err;
    EXPECT_EQ(r.err, "A writable keytab file is a required parameter for non-root users\n");
  });
}

}  // namespace
