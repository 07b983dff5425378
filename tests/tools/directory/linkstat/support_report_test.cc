// linkstat's support bundle and cache collection with stand-in scripts and
// klist in the case's namespace: the report file (new, 0400, its sections),
// the scripts' arguments each as given (nothing a shell would run), the
// report on standard output without scripts, the warnings, and the cache
// script of --debugcache.
#include "tools/directory/linkstat/support_report.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "mirx/secrets/secret_files.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::RunProgram;

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Records its arguments, one a line, in `log`.
std::string Recorder(const std::string& log, const std::string& say) {
  return "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " + log + "\necho '" + say + "'\n";
}

// A joined host that asks no network: DNS points where nothing answers.
harness::Isolated SupportHost() {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/tmp", "mode=1777").passable(OSTREL_BINARY_DIR);
  iso.hostname("lssup01");
  iso.file("/etc/resolv.conf", "nameserver 127.0.0.9\noptions timeout:1 attempts:1\n");
  iso.file("/etc/ostrel/ostrel.conf", "");
  iso.file("/var/ostrel/kset.domain", "example.test");
  iso.file("/var/ostrel/kset.host", "lssup01.example.test");
  iso.file("/var/ostrel/kset.schema", "NULL_AUTO");
  iso.file("/var/ostrel/kset.zonename", "Zonefree");
  iso.file("/var/ostrel/kset.prew2k.host", "LSSUP01");
  iso.file("/var/ostrel/kset.zone", "00112233445566778899aabbccddeeff");
  iso.file("/usr/share/ostrel/bin/linkstat_extra.sh", Recorder("/tmp/extra.args", "bundle made"), 0755);
  iso.file("/usr/share/ostrel/bin/stacktrace.pl", Recorder("/tmp/stack.args", "traces taken"), 0755);
  iso.file("/usr/share/ostrel/bin/linkstat_debugcache.sh", Recorder("/tmp/cache.args", "cache collected"), 0755);
  iso.file("/usr/bin/klist", "#!/bin/sh\necho \"klist $*\"\nexit 1\n", 0755);
  return iso;
}

const std::vector<std::string> kSections = {"Join Status:\n", "Diagnostics:\n", "Installation Integrity:\n",
                                            "Configuration:\n", "/etc/hosts:\n"};

TEST(SupportBundle, ReportFileAndScriptArguments) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(SupportHost().run([] {
    char tmp[256] = {0};
    ASSERT_EQ(GetQuorvaneTempDirForCurrentUser(tmp, sizeof tmp), 0);
    const std::string report = std::string(tmp) + "/linkstat_support.txt";
    std::ofstream(report) << "an older report\n";
    programrun::Result r = RunProgram(LINKSTAT, {"-t", "--paths", "a b;touch /tmp/planted"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    struct stat st;
    ASSERT_EQ(stat(report.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0400u);
    const std::string text = Read(report);
    EXPECT_FALSE(Has(text, "an older report"));
    size_t at = 0;
    for (const std::string& s : kSections) {
      size_t found = text.find(s, at);
      EXPECT_NE(found, std::string::npos) << s << text.substr(0, 2000);
      if (found != std::string::npos) at = found;
    }
    EXPECT_TRUE(Has(text, "klist -ket /etc/krb5.keytab\nError: klist exited with status 1\n")) << text;
    // Each word of --paths and the report path reach the script unchanged,
    // and nothing of them is run.
    EXPECT_EQ(Read("/tmp/extra.args"), "a\nb;touch\n/tmp/planted\n" + report + "\n");
    EXPECT_NE(access("/tmp/planted", F_OK), 0) << "a word of --paths ran";
    EXPECT_EQ(Read("/tmp/stack.args"), std::string(tmp) + "/stacktrace.txt\n");
    EXPECT_TRUE(Has(r.out, "\nCollecting support information via linkstat_extra.sh:\n  bundle made\n")) << r.out;
    EXPECT_TRUE(Has(r.out, "\nCollecting stack trace information via stacktrace.pl:\n  traces taken\n")) << r.out;
    EXPECT_TRUE(Has(r.err, "WARNING: /var/log/ostrel.log does not exist\n")) << r.err;
    std::ofstream("/var/log/ostrel.log").close();
    r = RunProgram(LINKSTAT, {"-t"});
    EXPECT_TRUE(Has(r.err, "WARNING: /var/log/ostrel.log is empty\n")) << r.err;
    EXPECT_EQ(Read("/tmp/extra.args"), report + "\n");
  }));
}

TEST(SupportBundle, StandardOutputRunsNoScriptAndCacheTask) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(SupportHost().run([] {
    programrun::Result r = RunProgram(LINKSTAT, {"-t", "-o", "-"});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const std::string& s : kSections) EXPECT_TRUE(Has(r.out, s)) << s << r.out.substr(0, 2000);
    EXPECT_NE(access("/tmp/extra.args", F_OK), 0) << "the bundle script ran";
    EXPECT_NE(access("/tmp/stack.args", F_OK), 0) << "the stack trace script ran";
    EXPECT_FALSE(Has(r.err, "WARNING: ")) << r.err;

    r = RunProgram(LINKSTAT, {"-D"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "\nCollecting support information via linkstat_debugcache.sh:\n  cache collected\n\n");
    EXPECT_EQ(Read("/tmp/cache.args"), "");
    for (const char* task : {"-t", "-D"}) {
      r = RunProgram(LINKSTAT, {task}, "", 65534);
      EXPECT_EQ(r.status, 9) << task;
    }
  }));
}

TEST(SupportBundle, BundleCommandWords) {
  struct Case {
    const char* paths;
    std::vector<std::string> argv;
  } cases[] = {
      {nullptr, {"/usr/share/ostrel/bin/linkstat_extra.sh", "/r"}},
      {"/opt/app/logs /var/adm/messages",
       {"/usr/share/ostrel/bin/linkstat_extra.sh", "/opt/app/logs", "/var/adm/messages", "/r"}},
      {"  a\tb  $(id) `id` 'q' ", {"/usr/share/ostrel/bin/linkstat_extra.sh", "a", "b", "$(id)", "`id`", "'q'", "/r"}},
      {"", {"/usr/share/ostrel/bin/linkstat_extra.sh", "/r"}},
  };
  for (const Case& c : cases) EXPECT_EQ(BundleCommand(c.paths, "/r"), c.argv) << (c.paths ? c.paths : "null");
}

}  // namespace
