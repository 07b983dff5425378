// The daemon's state without a daemon answering: the lock-file probe
// against a lock really held by another process, a stale socket, a lock
// file that cannot be tested; the words and the running test of every
// state; the join test.
#include "tools/directory/common/idlinkd_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "harness/isolated.h"

namespace {

const char kLock[] = "/var/run/idlinkd.lock";

harness::Isolated DaemonDirs() {
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/var/run").tmpfs("/etc/ostrel");
  return iso;
}

// A child that holds the daemon's lock file with fcntl, as the daemon does;
// killed with the object.
class LockHolder {
 public:
  LockHolder() {
    int ready[2];
    if (pipe(ready) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(kLock, O_RDWR | O_CREAT, 0600);
      struct flock fl = {};
      fl.l_type = F_WRLCK;
      fl.l_whence = SEEK_SET;
      char ok = fcntl(fd, F_SETLK, &fl) == 0 ? 'y' : 'n';
      if (write(ready[1], &ok, 1) != 1) _exit(1);
      pause();
      _exit(0);
    }
    close(ready[1]);
    char ok = 0;
    locked_ = read(ready[0], &ok, 1) == 1 && ok == 'y';
    close(ready[0]);
  }
  ~LockHolder() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool locked() const { return locked_; }

 private:
  pid_t pid_ = -1;
  bool locked_ = false;
};

// Whether another process can take the lock now (it is free).
bool LockIsFree() {
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(kLock, O_RDWR);
    struct flock fl = {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    _exit(fd >= 0 && fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(IdlinkdStatus, WordsAndRunningTest) {
  struct Case {
    IdlinkdStatus status;
    const char* word;
    bool running;
  } cases[] = {
      {IDLINKD_CONNECTED, "connected", true},
      {IDLINKD_DISCONNECTED, "disconnected", true},
      {IDLINKD_STARTING, "starting", false},
      {IDLINKD_DOWN, "down", false},
      {IDLINKD_UNAVAILABLE, "<unavailable>", false},
      {IDLINKD_ACCOUNT_NOT_FOUND, "disconnected", true},
      {IDLINKD_ACCOUNT_DISABLED, "disconnected", true},
      {IDLINKD_LOCK_FAILED, "<unavailable>", false},
      {static_cast<IdlinkdStatus>(42), "<unavailable>", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IdlinkdStatusToString(c.status), c.word) << c.status;
    EXPECT_EQ(idlinkdIsRunning(c.status), c.running) << c.status;
  }
}

TEST(IdlinkdStatus, LockProbeWithoutAnswer) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(DaemonDirs().run([] {
    // Nothing at all: down.
    EXPECT_EQ(GetIdlinkdStatus(), IDLINKD_DOWN);
    {
      LockHolder holder;
      ASSERT_TRUE(holder.locked());
      EXPECT_EQ(GetIdlinkdStatus(), IDLINKD_STARTING);
    }
    // The file left behind, held by nobody: down, and the probe leaves the
    // lock free for a daemon that starts now.
    EXPECT_EQ(GetIdlinkdStatus(), IDLINKD_DOWN);
    EXPECT_TRUE(LockIsFree());
    // A socket file nobody listens on is no daemon either.
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, "/var/ostrel/daemon");
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    close(s);
    EXPECT_EQ(GetIdlinkdStatus(), IDLINKD_DOWN);
    {
      LockHolder holder;
      ASSERT_TRUE(holder.locked());
      EXPECT_EQ(GetIdlinkdStatus(), IDLINKD_STARTING);
    }
    // A lock file that is a link cannot be tested.
    unlink(kLock);
    ASSERT_EQ(symlink("/var/run/elsewhere", kLock), 0);
    EXPECT_EQ(GetIdlinkdStatus(), IDLINKD_LOCK_FAILED);
  }));
}

TEST(MachineJoined, NotJoinedSaysSoOnlyWhereAsked) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(DaemonDirs().run([] {
    std::ostringstream out;
    EXPECT_FALSE(machineJoined(torvic::LoggerPtr(), &out));
    EXPECT_EQ(out.str(), "Machine is not joined to any domain.\n");
    EXPECT_FALSE(machineJoined(torvic::getLogger("cli.test"), nullptr));
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(machineJoined(torvic::LoggerPtr(), &failed));
  }));
  // The join leaves the domain and host names behind.
  harness::Isolated joined = DaemonDirs();
  joined.file("/var/ostrel/kset.domain", "example.test\n").file("/var/ostrel/kset.host", "h1\n");
  EXPECT_TRUE(joined.run([] {
    std::ostringstream quiet;
    EXPECT_TRUE(machineJoined(torvic::LoggerPtr(), &quiet));
    EXPECT_EQ(quiet.str(), "");
  }));
  // Or the configuration file holds them.
  harness::Isolated configured = DaemonDirs();
  configured.file("/etc/ostrel/ostrel.conf", "kset.domain: example.test\nkset.host: h1\n");
  EXPECT_TRUE(configured.run([] {
    EXPECT_TRUE(machineJoined(torvic::LoggerPtr(), nullptr));
  }));
}

}  // namespace
