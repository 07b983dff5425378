// The auditing half's presence tests, on the system paths inside a private
// namespace: only a root-owned socket that accepts a connection is a running
// audit daemon.
#include "platform/libmirx/vn_presence.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "harness/isolated.h"
#include "ulmo/daemon_paths.h"

namespace {

// A Unix stream socket bound at `path`; listening when `listen` is true.
int BoundSocket(const char* path, bool listening) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, path);
  if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) return -1;
  if (listening && listen(fd, 4) != 0) return -1;
  return fd;
}

TEST(VnPresence, OnlyAListeningRootSocketIsARunningDaemon) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([] {
    const char* socketPath = torvic::AUDITSVCD_SOCKET;
    struct Case {
      const char* what;
      std::function<int()> make;  // returns a descriptor to close, or -1
      bool running;
    } cases[] = {
        {"nothing", [] { return -1; }, false},
        {"a plain file", [=] { close(creat(socketPath, 0600)); return -1; }, false},
        {"a directory", [=] { mkdir(socketPath, 0700); return -1; }, false},
        {"a socket nobody listens on", [=] { return BoundSocket(socketPath, false); }, false},
        {"a listening socket of another user",
         [=] {
           int fd = BoundSocket(socketPath, true);
           EXPECT_EQ(0, chown(socketPath, 65534, 65534));
           return fd;
         },
         false},
        {"a link to a listening root socket",
         [=] {
           int fd = BoundSocket("/var/pellum/real", true);
           EXPECT_EQ(0, symlink("/var/pellum/real", socketPath));
           return fd;
         },
         false},
        {"a listening root socket", [=] { return BoundSocket(socketPath, true); }, true},
    };
    for (const Case& c : cases) {
      int fd = c.make();
      EXPECT_EQ(c.running, torvic::IsAuditsvcdRunning()) << c.what;
      if (fd >= 0) close(fd);
      unlink("/var/pellum/real");
      if (unlink(socketPath) != 0) rmdir(socketPath);
    }
  }));
}

TEST(VnPresence, ProgramAndVersionFile) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel").tmpfs("/usr/sbin");
  EXPECT_TRUE(iso.run([] {
    EXPECT_FALSE(torvic::IsVNInstalled());
    EXPECT_FALSE(torvic::VNSupportsAuditRequired());
    close(creat(torvic::AUDITSVCD_PROGRAM, 0755));
    EXPECT_TRUE(torvic::IsVNInstalled());
    ASSERT_EQ(0, mkdir("/usr/share/ostrel/etc", 0755));
    close(creat(torvic::PELLUM_VERSION_FILE, 0644));
    EXPECT_TRUE(torvic::VNSupportsAuditRequired());
  }));
}

}  // namespace
