// The Debian package of this tree (scripts/package.sh, made once by the
// ctest fixture "package") installed with dpkg in a namespace whose "/" is a
// private overlay: every path of the table of installed paths with its mode,
// nothing enabled or started and no system file edited; the installed
// idlinkd, started by its service script with its watchdog, looks up a user
// of the test domain controller; an upgrade keeps the edited configuration;
// a removal stops the daemon and removes the programs but keeps the
// configuration and the state, and a purge removes those too.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/spawn.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "watchdogs/guard_run.h"

namespace {

using harness::Mirx2Item;
using harness::Mirx2Outcome;

const char* const kPackage = "ostrel-pellum";
// Files of the host that only the administrator and the system's own tools
// change: the package must leave them as they are.
const char* const kSystemFiles[] = {"/etc/nsswitch.conf", "/etc/shells", "/etc/pam.d/common-auth",
                                    "/etc/pam.d/common-account", "/etc/pam.d/common-session",
                                    "/etc/pam.d/common-password"};

struct Entry {
  std::string kind, source, path;
  mode_t mode = 0;
};

// The table of installed paths (install/paths.txt), the lines that install
// something.
std::vector<Entry> Table() {
  std::vector<Entry> out;
  std::ifstream in(OSTREL_SOURCE_DIR "/install/paths.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    Entry e;
    std::string mode, owner;
    if (!(words >> e.kind) || e.kind[0] == '#' || e.kind == "none") continue;
    words >> e.source >> e.path >> mode >> owner;
    e.mode = static_cast<mode_t>(std::stoul(mode, nullptr, 8));
    out.push_back(e);
  }
  return out;
}

std::string Slurp(const std::string& path) { return daemonrun::ReadAll(path); }

struct Ran {
  int status = -1;  // -1: killed at its deadline
  std::string out;
};

// Runs `argv` (entry 0 a path) with output and errors captured, for up to
// `seconds`.
Ran RunFor(const std::vector<std::string>& argv, int seconds = 300) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    setenv("PATH", "/usr/sbin:/usr/bin:/sbin:/bin", 1);
    setenv("DEBIAN_FRONTEND", "noninteractive", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    harness::ExecOrReport(args[0], args.data());
  }
  close(fds[1]);
  Ran r;
  // Read until the command and whatever it left holding the pipe are done,
  // or the deadline: a detached daemon keeps no copy (it closes its streams).
  int status = -1;
  for (int waited = 0; waited < seconds * 10; ++waited) {
    struct timeval tv = {0, 100000};
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fds[0], &set);
    if (select(fds[0] + 1, &set, nullptr, nullptr, &tv) > 0) {
      char buf[4096];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      r.out.append(buf, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  status = guard::WaitExit(pid, 5);
  if (status == -1) {
    guard::KillAndReap(pid);
  } else if (WIFEXITED(status)) {
    r.status = WEXITSTATUS(status);
  }
  return r;
}

std::string Deb() {
  std::string path = Slurp(OSTREL_PACKAGE_DIR "/deb");
  while (!path.empty() && path.back() == '\n') path.pop_back();
  return path;
}

std::string PackageStatus() {
  return RunFor({"/usr/bin/dpkg-query", "-W", "-f=${Status}", kPackage}).out;
}

std::map<std::string, std::string> SystemFiles() {
  std::map<std::string, std::string> out;
  for (const char* f : kSystemFiles) out[f] = Slurp(f);
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ISOLATED_OR_SKIP();
    TEST_DC_OR_SKIP(dc_);
    deb_ = Deb();
    ASSERT_FALSE(deb_.empty()) << "no package in " OSTREL_PACKAGE_DIR " (fixture \"package\")";
  }

  // The body in a namespace over an overlay of "/", with the test DC's
  // client files and a /run of its own (no systemd runs the host there): a
  // host without the package, whatever this machine has at the table's paths.
  void OnAHost(const std::function<void()>& body) {
    harness::Isolated iso;
    iso.rootOverlay().tmpfs("/var/run");
    dc_.isolate(iso);
    EXPECT_TRUE(iso.run([&] {
      std::vector<std::string> clear{"/bin/rm", "-rf"};
      for (const Entry& e : Table()) clear.push_back(e.path);
      ASSERT_EQ(0, RunFor(clear).status);
      body();
      daemonrun::KillDaemon();
    }));
  }

  void Install() {
    Ran r = RunFor({"/usr/bin/dpkg", "-i", deb_});
    ASSERT_EQ(0, r.status) << r.out;
    ASSERT_EQ("install ok installed", PackageStatus());
  }

  harness::TestDc dc_;
  std::string deb_;
};

TEST_F(PackageTest, InstallsTheTablesPathsAndNothingElse) {
  OnAHost([&] {
    std::map<std::string, std::string> before = SystemFiles();
    ASSERT_FALSE(Exists("/var/ostrel"));
    Install();
    std::string listed = RunFor({"/usr/bin/dpkg-query", "-L", kPackage}).out;
    std::set<std::string> owned;
    std::istringstream in(listed);
    for (std::string p; std::getline(in, p);) owned.insert(p == "/." ? "/" : p);
    std::set<std::string> wanted{"/"};
    for (const Entry& e : Table()) {
      SCOPED_TRACE(e.path);
      struct stat st;
      ASSERT_EQ(0, lstat(e.path.c_str(), &st));
      EXPECT_EQ(e.mode, st.st_mode & 07777);
      EXPECT_EQ(0u, st.st_uid);
      EXPECT_EQ(0u, st.st_gid);
      bool dir = e.kind == "dir" || e.kind == "state";
      EXPECT_EQ(dir, S_ISDIR(st.st_mode));
      // The state directories are the postinst's, never dpkg's.
      EXPECT_EQ(e.kind != "state", owned.count(e.path) == 1);
      if (e.kind == "state") continue;
      for (std::string d = e.path; d != "/";) {
        wanted.insert(d);
        size_t slash = d.rfind('/');
        d = slash == 0 ? "/" : d.substr(0, slash);
      }
    }
    for (const std::string& p : owned) EXPECT_EQ(1u, wanted.count(p)) << p << ": shipped, not in the table";
    std::string conffiles = RunFor({"/usr/bin/dpkg-query", "-W", "-f=${Conffiles}", kPackage}).out;
    for (const Entry& e : Table()) {
      if (e.kind == "conffile") {
        EXPECT_NE(std::string::npos, conffiles.find(" " + e.path + " ")) << conffiles;
      }
    }
    // Nothing enabled or started, no system file edited.
    EXPECT_FALSE(Exists("/etc/systemd/system/multi-user.target.wants/idlinkd.service"));
    EXPECT_FALSE(Exists("/etc/systemd/system/multi-user.target.wants/auditsvcd.service"));
    EXPECT_FALSE(Exists("/var/run/idlinkd.pid"));
    EXPECT_FALSE(Exists("/var/run/auditsvcd.pid"));
    EXPECT_EQ(before, SystemFiles());
    // The units as systemd reads them, with their programs in place.
    Ran verify = RunFor({"/usr/bin/systemd-analyze", "verify", "/usr/lib/systemd/system/idlinkd.service",
                      "/usr/lib/systemd/system/auditsvcd.service"},
                     120);
    EXPECT_EQ(0, verify.status) << verify.out;
    EXPECT_EQ("", verify.out);

    Ran purge = RunFor({"/usr/bin/dpkg", "--purge", kPackage});
    EXPECT_EQ(0, purge.status) << purge.out;
    for (const Entry& e : Table()) EXPECT_FALSE(Exists(e.path)) << e.path;
    EXPECT_EQ(before, SystemFiles());
  });
}

TEST_F(PackageTest, TheInstalledDaemonLooksAUserUpAndRemovalKeepsConfigurationAndState) {
  const harness::DcAccount* alice = dc_.user("alice");
  ASSERT_NE(nullptr, alice);
  OnAHost([&] {
    std::map<std::string, std::string> before = SystemFiles();
    Install();
    // The administrator's configuration: the host joined to the test DC.
    const std::string conf = daemonrun::Conf(dc_, "");
    std::ofstream("/etc/ostrel/ostrel.conf") << conf;

    Ran start = RunFor({"/usr/share/ostrel/bin/ostrel", "start"}, 60);
    ASSERT_EQ(0, start.status) << start.out;
    ASSERT_TRUE(daemonrun::WaitFor([] { return daemonrun::ControlPing(2) >= 0; }, 60000))
        << Slurp(daemonrun::kLog);
    pid_t daemon = daemonrun::DaemonPid();
    EXPECT_EQ("/usr/sbin/idlinkd", Slurp("/proc/" + std::to_string(daemon) + "/cmdline").substr(0, 17));
    // Its watchdog, the installed agentguard, watches it.
    EXPECT_TRUE(daemonrun::WaitFor([] { return guard::LockHolder("/var/run/agentguard.lock") > 0; }))
        << Slurp(daemonrun::kLog);
    pid_t watchdog = guard::LockHolder("/var/run/agentguard.lock");
    char exe[256] = {};
    ssize_t n = readlink(("/proc/" + std::to_string(watchdog) + "/exe").c_str(), exe, sizeof exe - 1);
    EXPECT_EQ("/usr/share/ostrel/sbin/agentguard", std::string(exe, n > 0 ? static_cast<size_t>(n) : 0));

    // The main job's look-up: getpwnam as the name-service module asks it.
    Mirx2Outcome pw = harness::Mirx2Request(daemonrun::kSocket2, 500, {Mirx2Item::String(alice->name)});
    harness::Mirx2Items expected = {Mirx2Item::Bool(true),           Mirx2Item::String(alice->name),
                                    Mirx2Item::String("x"),          Mirx2Item::UInt32(alice->uid),
                                    Mirx2Item::UInt32(alice->gid),   Mirx2Item::String(alice->name),
                                    Mirx2Item::String(alice->home),  Mirx2Item::String(alice->shell)};
    EXPECT_EQ(expected, pw.items) << pw;

    // An upgrade (the same package again) keeps the edited configuration
    // and leaves the daemon running.
    Ran again = RunFor({"/usr/bin/dpkg", "-i", "--force-confold", deb_});
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_EQ(conf, Slurp("/etc/ostrel/ostrel.conf"));
    EXPECT_TRUE(daemonrun::Alive(daemon));

    Ran remove = RunFor({"/usr/bin/dpkg", "-r", kPackage});
    EXPECT_EQ(0, remove.status) << remove.out;
    EXPECT_EQ("deinstall ok config-files", PackageStatus());
    EXPECT_TRUE(daemonrun::WaitFor([daemon, watchdog] {
      return !daemonrun::Alive(daemon) && !daemonrun::Alive(watchdog);
    }));
    for (const Entry& e : Table()) {
      SCOPED_TRACE(e.path);
      if (e.kind == "conffile" || e.kind == "state" || (e.kind == "dir" && e.path.compare(0, 5, "/etc/") == 0))
        EXPECT_TRUE(Exists(e.path));
      else
        EXPECT_FALSE(Exists(e.path));
    }
    EXPECT_EQ(conf, Slurp("/etc/ostrel/ostrel.conf"));
    // What the daemon kept in its state directory stays.
    EXPECT_NE(std::string::npos, Slurp(daemonrun::kLog).find("idlinkd starting"));
    EXPECT_EQ(before, SystemFiles());
  });
}

}  // namespace
