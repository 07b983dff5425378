// The local clean-up after a leave, in a namespace of its own where
// "/var" is a private overlay (so the data directory may really be
// removed), with a stand-in service script: the setting files kept, taken
// safely out of and put safely into the world-writable "/tmp", the saved
// configuration copies restored, and the answers to a failing script and a
// daemon that never stops.
#include "tools/directory/hostdelist/local_cleanup.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "tests/tools/directory/common/std_capture.h"
#include "tests/tools/directory/hostdelist/dir_names.h"
#include "ulmo/daemon_paths.h"

namespace {

using hostdelisttest::Names;

const char kScript[] = "/usr/share/ostrel/bin/ostrel";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Write(const std::string& path, const std::string& text, mode_t mode = 0600, uid_t owner = 0) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
  if (chown(path.c_str(), owner, owner) != 0) ADD_FAILURE() << "chown " << path;
}

bool IsLink(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A host whose data directory is a plain directory of a private "/var".
bool InHost(const std::function<void()>& body, const std::string& script = "#!/bin/sh\nexit 0\n") {
  harness::Isolated iso;
  iso.overlay("/var").tmpfs("/var/run").tmpfs("/var/quorvane").tmpfs("/etc/ostrel").tmpfs("/usr/share/ostrel");
  iso.tmpfs("/tmp", "mode=1777").passable(OSTREL_BINARY_DIR);
  iso.file("/etc/ostrel/ostrel.conf", "krb5.conffile.name: /etc/ostrel/krb5.conf\n");
  iso.file(kScript, script, 0755);
  return iso.run([&] {
    // The overlay shows the host's directory, if any: start empty.
    if (system("rm -rf /var/ostrel && mkdir -m 0755 /var/ostrel") != 0) ADD_FAILURE() << "no data directory";
    body();
  });
}

TEST(LocalCleanup, SettingFilesAreKeptAndTmpIsHandledSafely) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(InHost([] {
    mkdir("/var/ostrel/previous", 0755);
    Write("/var/ostrel/previous/kset.old", "previous");
    Write("/var/ostrel/kset.domain", "example.test");
    Write("/var/ostrel/kset.both", "data");
    Write("/var/ostrel/kset.dc.server", "dc1", 0644);
    Write("/var/ostrel/kset.domaincontroller", "dc2");
    Write("/var/ostrel/kset.dc.planted", "new");
    Write("/var/ostrel/kset.dc.kept", "new");
    Write("/var/ostrel/dc.cache", "cache");
    mkdir("/var/ostrel/sub", 0755);
    Write("/var/ostrel/sub/kset.deep", "deep");
    Write("/tmp/kset.fromtmp", "tmp");
    Write("/tmp/kset.both", "tmp");
    Write("/tmp/kset.dc.kept", "old");
    Write("/tmp/kset.byuser", "user's", 0644, 65534);
    Write("/etc/ostrel/secret", "root only");
    Write("/etc/ostrel/victim", "untouched");
    ASSERT_EQ(symlink("/etc/ostrel/secret", "/tmp/kset.link"), 0);
    ASSERT_EQ(symlink("/etc/ostrel/victim", "/tmp/kset.dc.planted"), 0);
    ASSERT_EQ(mkfifo("/tmp/kset.fifo", 0600), 0);

    const std::string err = dircli_test::Stderr([] { BackupKsetFiles(); });

    EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
    EXPECT_EQ(Names("/var/ostrel/previous"),
              (std::set<std::string>{"kset.old", "kset.domain", "kset.both", "kset.dc.server",
                                     "kset.domaincontroller", "kset.dc.planted", "kset.dc.kept",
                                     "kset.fromtmp"}));
    struct Kept {
      const char* path;
      const char* text;
    } kept[] = {
        {"/var/ostrel/previous/kset.old", "previous"},
        // Found in both places: the data directory's copy wins.
        {"/var/ostrel/previous/kset.both", "data"},
        {"/var/ostrel/previous/kset.fromtmp", "tmp"},
        {"/var/ostrel/previous/kset.dc.kept", "new"},
        {"/var/ostrel/previous/kset.domain", "example.test"},
        // The domain controller files are also put into /tmp.
        {"/tmp/kset.dc.server", "dc1"},
        {"/tmp/kset.domaincontroller", "dc2"},
        // A name that exists in /tmp is not replaced, nor written through.
        {"/tmp/kset.dc.kept", "old"},
        {"/etc/ostrel/victim", "untouched"},
    };
    for (const Kept& k : kept) EXPECT_EQ(ReadAll(k.path), k.text) << k.path;
    EXPECT_TRUE(IsLink("/tmp/kset.dc.planted"));
    struct stat st;
    ASSERT_EQ(stat("/tmp/kset.dc.server", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, 0u);
    ASSERT_EQ(stat("/tmp/kset.domaincontroller", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_NE(err.find("Warning: /tmp/kset.dc.kept already exists and is not replaced."), std::string::npos)
        << err;
    EXPECT_NE(err.find("Warning: /tmp/kset.dc.planted already exists and is not replaced."), std::string::npos)
        << err;
    // Nothing else is said: links, other owners' files and the pipe are
    // passed over quietly.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 2) << err;
    EXPECT_EQ(Names("/var/quorvane/tmp"), std::set<std::string>{}) << "the backup directory is gone";

    // Once more, as after a later leave: previous is taken in again.
    Write("/var/ostrel/kset.domain", "second");
    const std::string again = dircli_test::Stderr([] { BackupKsetFiles(); });
    for (const char* n : {"kset.dc.server", "kset.dc.planted", "kset.dc.kept", "kset.domaincontroller"})
      EXPECT_NE(again.find(std::string("Warning: /tmp/") + n + " already exists and is not replaced."),
                std::string::npos)
          << again;
    EXPECT_EQ(ReadAll("/var/ostrel/previous/kset.domain"), "second");
    EXPECT_EQ(ReadAll("/var/ostrel/previous/kset.old"), "previous");
  }));
}

TEST(LocalCleanup, MakeBackupDirStartsEmpty) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(InHost([] {
    MakeBackupDir("/var/quorvane/a/b");
    Write("/var/quorvane/a/b/x", "x");
    MakeBackupDir("/var/quorvane/a/b");
    EXPECT_EQ(Names("/var/quorvane/a/b"), std::set<std::string>{});
    struct stat st;
    ASSERT_EQ(stat("/var/quorvane/a/b", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }));
}

// The script records its argument and where its standard streams lead.
const char kRecordingScript[] =
    "#!/bin/sh\n"
    "echo \"$#:$1\" >> /var/quorvane/verbs\n"
    "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2); echo \"$fds\" >> /var/quorvane/fds\n"
    "echo stopped\n"
    "exit ${STOP_STATUS:-0}\n";

TEST(LocalCleanup, StopsTheDaemonAndRestoresTheSavedFiles) {
  ISOLATED_OR_SKIP();
  struct Case {
    bool force, noConf, fails;
    int status;
  } cases[] = {
      {false, false, false, 0},
      {true, false, false, 0},
      {false, true, false, 0},
      {false, false, true, 156},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.force) + std::to_string(c.noConf) + std::to_string(c.fails));
    auto body = [&] {
          mkdir("/etc/ostrel/openldap", 0755);
          Write("/etc/ostrel/ostrel.conf.pre_qhn", "krb5.conffile.name: /etc/ostrel/krb5.conf\nsaved: 1\n", 0644);
          Write("/etc/ostrel/openldap/ldap.conf.pre_qhn", "BASE saved\n", 0644);
          Write("/etc/ostrel/openldap/ldap.conf", "BASE joined\n", 0644);
          Write("/etc/ostrel/krb5.conf", "joined\n", 0644);
          Write("/etc/ostrel/krb5.conf.pre_qhn", "before\n", 0644);
          Write("/var/ostrel/kset.domain", "example.test");
          if (c.fails) setenv("STOP_STATUS", "3", 1);
          HostdelistOptions o;
          o.force = c.force;
          o.noConf = c.noConf;
          int status = -1;
          dircli_test::Captured out = dircli_test::Capture([&] { status = LocalLeaveCleanup(o); });
          EXPECT_EQ(status, c.status) << out.err;
          EXPECT_EQ(ReadAll("/var/quorvane/verbs"), "1:leave\n");
          const std::string fds = ReadAll("/var/quorvane/fds");
          if (c.force) {
            EXPECT_EQ(fds, "/dev/null\n/dev/null\n/dev/null\n");
            EXPECT_EQ(out.out, "");
          } else {
            EXPECT_EQ(fds.find("/dev/null\n/dev/null"), std::string::npos) << fds;
            EXPECT_EQ(out.out, "stopped\n");
          }
          if (c.fails) {
            EXPECT_NE(out.err.find("Error: could not stop /usr/share/ostrel/bin/ostrel ("), std::string::npos)
                << out.err;
          } else {
            EXPECT_EQ(out.err, "");
          }
          // Whatever the script did, the saved copies are back and the
          // setting files kept.
          EXPECT_EQ(ReadAll("/etc/ostrel/ostrel.conf"), "krb5.conffile.name: /etc/ostrel/krb5.conf\nsaved: 1\n");
          EXPECT_EQ(ReadAll("/etc/ostrel/openldap/ldap.conf"), "BASE saved\n");
          EXPECT_NE(access("/etc/ostrel/ostrel.conf.pre_qhn", F_OK), 0);
          EXPECT_NE(access("/etc/ostrel/openldap/ldap.conf.pre_qhn", F_OK), 0);
          // -C leaves the system configuration as it is.
          EXPECT_EQ(ReadAll("/etc/ostrel/krb5.conf"), c.noConf ? "joined\n" : "before\n");
          EXPECT_EQ(Names("/var/ostrel"), std::set<std::string>{"previous"});
          EXPECT_EQ(ReadAll("/var/ostrel/previous/kset.domain"), "example.test");
        };
    EXPECT_TRUE(InHost(body, kRecordingScript));
  }
}

TEST(LocalCleanup, ADaemonThatNeverStopsIsAwaitedThirtySeconds) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(InHost([] {
    // Another process holds the daemon's lock file: it is starting.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      int fd = open(torvic::LOCK_FILE, O_RDWR | O_CREAT, 0644);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &fl) != 0) _exit(1);
      (void)!write(ready[1], "x", 1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char b;
    ASSERT_EQ(read(ready[0], &b, 1), 1);
    close(ready[0]);
    Write("/var/ostrel/kset.domain", "example.test");
    HostdelistOptions o;
    o.verbose = true;
    int status = -1;
    const auto start = std::chrono::steady_clock::now();
    dircli_test::Captured out = dircli_test::Capture([&] { status = LocalLeaveCleanup(o); });
    const auto took = std::chrono::steady_clock::now() - start;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(status, 156);
    std::string waits;
    for (int i = 30; i >= 1; --i) waits += "Waiting " + std::to_string(i) + " seconds for idlinkd to exit...\n";
    EXPECT_EQ(out.out, "Stopping daemon\nWaiting for idlinkd to exit...\n" + waits +
                           "Backup related kset files for next hostenlist.\n");
    EXPECT_EQ(out.err, "Idlinkd still running after 30 second wait. You may need to kill the process manually\n");
    EXPECT_GE(took, std::chrono::seconds(29));
    EXPECT_EQ(ReadAll("/var/ostrel/previous/kset.domain"), "example.test");
  }));
}

}  // namespace
