// The directory-client daemon run for real: started as the administrator
// starts it, against the test domain controller, inside a private mount
// namespace with its own /etc/ostrel, /var/ostrel and /var/run, and a
// recording stand-in for its watchdog.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dc/test_dc.h"
#include "harness/isolated.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"

namespace {

using namespace daemonrun;

int RawConnect(const char* path) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  struct sockaddr_un a;
  memset(&a, 0, sizeof a);
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path, sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the peer closed the connection within `ms` (whatever it sent
// before is read and dropped).
bool ClosedByPeer(int fd, int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    end - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) return false;
    char buf[512];
    if (recv(fd, buf, sizeof buf, MSG_DONTWAIT) <= 0) return true;
  }
}

class DaemonTest : public DaemonFixture {};

TEST_F(DaemonTest, StartsWithPidFileSocketsAndWatchdogAndStopsInOrder) {
  InDaemonNamespace("", [] {
    // A stale socket left by a dead daemon is probed, found dead and removed.
    int stale = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, kSocket1);
    ASSERT_EQ(0, bind(stale, reinterpret_cast<sockaddr*>(&a), sizeof a));
    close(stale);

    pid_t pid = Start();
    std::string pidText = ReadAll("/var/run/idlinkd.pid");
    ASSERT_FALSE(pidText.empty());
    EXPECT_EQ(std::string::npos, pidText.find_first_not_of("0123456789")) << pidText;
    EXPECT_TRUE(Alive(pid));
    for (const char* path : {kSocket1, kSocket2}) {
      struct stat st;
      ASSERT_EQ(0, lstat(path, &st)) << path;
      EXPECT_TRUE(S_ISSOCK(st.st_mode)) << path;
      EXPECT_EQ(0777u, st.st_mode & 07777) << path;
    }
    ASSERT_TRUE(WaitFor([] { return WatchdogPid() > 0; }));
    std::string watchArgs = ReadAll(kWatchArgs);
    EXPECT_EQ(std::to_string(WatchdogPid()) + " " + std::to_string(pid) + " -F -M\n", watchArgs);
    pid_t watchdog = WatchdogPid();
    EXPECT_TRUE(Alive(watchdog));

    WaitFor([] {
      return ReadAll(kLog).find("System does not support SMF.") != std::string::npos;
    });
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos, log.find("mirx pipe exists and is not active.")) << log;
    EXPECT_NE(std::string::npos, log.find("Removed mirx pipe from file system.")) << log;
    EXPECT_NE(std::string::npos, log.find("System does not support SMF.")) << log;

    // A second start is refused by the lock and leaves the first alone.
    RunResult second = RunDaemon({"-d"});
    EXPECT_EQ(5, second.rc);
    EXPECT_EQ("idlinkd is already running, pid " + std::to_string(pid) + "\n", second.err);
    EXPECT_TRUE(Alive(pid));
    EXPECT_EQ(0, ControlPing());

    RunResult stop = RunDaemon({"-x"});
    EXPECT_EQ(0, stop.rc) << stop.err;
    EXPECT_EQ("idlinkd stopped\n", stop.out);
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); }));
    EXPECT_TRUE(WaitFor([watchdog] { return !Alive(watchdog); }));
    struct stat st;
    EXPECT_NE(0, stat("/var/run/idlinkd.pid", &st));
    EXPECT_NE(0, stat(kSocket1, &st));
    EXPECT_NE(0, stat(kSocket2, &st));

    log = ReadAll(kLog);
    const std::vector<std::string> steps = {
        "stopping server...",
        "IDLinkd shutdown: shutting down run queues",
        "IDLinkd shutdown: deleting agent",
        "IDLinkd shutdown: deleting zones",
        "IDLinkd shutdown: closing databases",
        "IDLinkd shutdown: killing watchdog",
        "Killing watchdog, pid = " + std::to_string(watchdog),
        "IDLinkd shutdown: closing client connections",
        "IDLinkd shutdown: deleting server",
        "Removing /var/run/idlinkd.pid",
        "IDLinkd shutdown: clearing system health history",
        "IDLinkd shutdown: stopping logger thread",
        "Idlinkd exiting gracefully...",
    };
    size_t at = 0;
    for (const std::string& s : steps) {
      size_t p = log.find(s, at);
      ASSERT_NE(std::string::npos, p) << "missing or out of order: " << s << "\n" << log;
      at = p + s.size();
    }

    // With nobody running and the lock free, the stop mode says so.
    RunResult again = RunDaemon({"-x"});
    EXPECT_EQ(1, again.rc);
    EXPECT_EQ("The idlinkd is already down, unable to shutdown again\n", again.err);
  });
}

TEST_F(DaemonTest, SighupStopsTheDaemonButKeepsTheWatchdog) {
  InDaemonNamespace("", [] {
    pid_t pid = Start();
    ASSERT_TRUE(WaitFor([] { return WatchdogPid() > 0; }));
    pid_t watchdog = WatchdogPid();
    ASSERT_EQ(0, kill(pid, SIGHUP));
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); })) << ReadAll(kLog);
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos, log.find("idlinkd terminating")) << log;
    EXPECT_NE(std::string::npos, log.find("IDLinkd shutdown: killing watchdog")) << log;
    EXPECT_EQ(std::string::npos, log.find("Killing watchdog, pid")) << log;
    EXPECT_NE(std::string::npos, log.find("Idlinkd exiting gracefully...")) << log;
    EXPECT_TRUE(Alive(watchdog));
  });
}

TEST_F(DaemonTest, TwoHundredConcurrentPingsAndASilentConnectionDelaysNobody) {
  InDaemonNamespace("mirx.connect.timeout: 30\n", [] {
    Start();
    // Silent local processes: connected to the current socket, never a byte.
    std::vector<int> silent;
    for (int i = 0; i < 20; ++i) silent.push_back(RawConnect(kSocket2));
    usleep(200000);
    auto begin = std::chrono::steady_clock::now();
    std::atomic<int> ok{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 200; ++i) {
      clients.emplace_back([i, &ok] {
        bool good = (i % 4 == 0) ? LegacyPing() : ControlPing(20) == 0;
        if (good) ++ok;
      });
    }
    for (std::thread& t : clients) t.join();
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_EQ(200, ok.load());
    // The silent handshakes wait for 30 seconds; nobody waited for them.
    EXPECT_LT(seconds, 20.0);
    for (int fd : silent) close(fd);
    EXPECT_EQ(0, ControlPing());
  });
}

TEST_F(DaemonTest, IdleClientIsDroppedAfterTheConfiguredTime) {
  InDaemonNamespace("idlinkd.client.idle.timeout: 1\nidlinkd.clients.done.poll: 100\n", [] {
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.ping();
    EXPECT_TRUE(ClosedByPeer(s.fd(), 10000));
    EXPECT_TRUE(LegacyPing());
  });
}

TEST_F(DaemonTest, BrokenClientsCostOnlyTheirOwnConnection) {
  InDaemonNamespace("", [] {
    pid_t pid = Start();
    struct Case {
      const char* path;
      std::string bytes;
      bool closeAfter;
    };
    const std::string garbage = "GET / HTTP/1.0\r\n\r\n" + std::string(300, '\xff');
    const std::vector<Case> cases = {
        {kSocket1, garbage, false},
        {kSocket2, garbage, false},
        // A legacy frame announcing 100 bytes, then 10 of them and silence.
        {kSocket1, std::string("\0\0\0\x64", 4) + std::string(10, '\x30'), true},
        // The version-5 offer, then the client goes away mid-handshake.
        {kSocket2, std::string("\x05\0\0\0", 4), true},
        // A legacy frame whose length is absurd.
        {kSocket1, std::string("\x7f\xff\xff\xff", 4), false},
    };
    std::vector<int> open;
    for (const Case& c : cases) {
      int fd = RawConnect(c.path);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(static_cast<ssize_t>(c.bytes.size()),
                send(fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL));
      if (c.closeAfter) {
        close(fd);
      } else {
        open.push_back(fd);
      }
    }
    for (int fd : open) {
      EXPECT_TRUE(ClosedByPeer(fd, 10000));
      close(fd);
    }
    EXPECT_TRUE(Alive(pid));
    EXPECT_TRUE(LegacyPing());
    EXPECT_EQ(0, ControlPing());
  });
}

TEST_F(DaemonTest, WithoutBackgroundThreadsTheShutdownHasNoRunQueueStep) {
  InDaemonNamespace("", [] {
    pid_t pid = Start({"-S"});
    RunResult stop = RunDaemon({"-x"});
    EXPECT_EQ(0, stop.rc) << stop.err;
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); }));
    std::string log = ReadAll(kLog);
    EXPECT_EQ(std::string::npos, log.find("IDLinkd shutdown: shutting down run queues")) << log;
    EXPECT_NE(std::string::npos, log.find("IDLinkd shutdown: deleting agent")) << log;
  });
}

TEST_F(DaemonTest, TheStartRemovesUserKeytabsOfUsersNoLongerListed) {
  InDaemonNamespace("krb5.infinite.renewal.users: alice\n", [] {
    const std::string dir = "/var/ostrel/userkeytabs";
    ASSERT_EQ(0, mkdir(dir.c_str(), 0700));
    for (const char* u : {"alice", "bob"}) {
      std::ofstream(dir + "/" + u + ".keytab") << "keytab of " << u;
      ASSERT_EQ(0, chmod((dir + "/" + u + ".keytab").c_str(), 0600));
    }
    pid_t pid = Start({"-S"});
    struct stat st;
    EXPECT_EQ(0, stat((dir + "/alice.keytab").c_str(), &st));
    EXPECT_TRUE(WaitFor([&] { return stat((dir + "/bob.keytab").c_str(), &st) != 0; }));
    EXPECT_EQ(std::string::npos, ReadAll(kLog).find("Failed to clean up unused user keytab"));
    EXPECT_EQ(0, RunDaemon({"-x"}).rc);
    EXPECT_TRUE(WaitFor([pid] { return !Alive(pid); }));
  });
}

TEST_F(DaemonTest, FipsModeEncryptedCachesAndTheStartUpHousekeeping) {
  // The test domain's functional level is above Windows Server 2008, so FIPS
  // mode does not refuse the start; it forces AES for the encrypted caches.
  InDaemonNamespace(
      "idlinkd.cache.encrypt: true\n"
      "fips.mode.enable: true\n"
      "krb5.infinite.renewal.users: alice\n",
      [] {
        ASSERT_EQ(0, mkdir("/var/ostrel/userkeytabs", 0700));
        for (const char* f : {"alice.keytab", "bob.keytab"}) {
          std::string path = std::string("/var/ostrel/userkeytabs/") + f;
          std::ofstream(path) << "x";
          ASSERT_EQ(0, chmod(path.c_str(), 0600));
        }
        // A plain cache left by an earlier run is not read: it is flushed.
        std::ofstream("/var/ostrel/dc.cache") << "left over";
        pid_t pid = Start();
        ASSERT_GT(pid, 0);
        std::string log = ReadAll(kLog);
        EXPECT_NE(std::string::npos,
                  log.find("arcfour-hmac-md5 is not allowed in fips mode, forcing enctype to "
                           "aes256-cts-hmac-sha1-96"))
            << log;
        EXPECT_NE(std::string::npos, log.find("Flushing cache")) << log;
        EXPECT_EQ(std::string::npos, log.find("Error caught in idlinkd cache")) << log;
        EXPECT_EQ(std::string::npos, log.find("check GC cache")) << log;
        for (const char* cache : {"/var/ostrel/gc.cache", "/var/ostrel/dc.cache"}) {
          struct stat st;
          ASSERT_EQ(0, stat(cache, &st)) << cache;
          EXPECT_EQ(0600u, st.st_mode & 07777) << cache;
          EXPECT_EQ(std::string::npos, ReadAll(cache).find("left over")) << cache;
        }
        struct stat st;
        EXPECT_EQ(0, stat("/etc/ostrel/share/apu.lst", &st));
        EXPECT_EQ(0, stat("/var/ostrel/userkeytabs/alice.keytab", &st));
        EXPECT_TRUE(WaitFor([&] { return stat("/var/ostrel/userkeytabs/bob.keytab", &st) != 0; }));
        EXPECT_EQ(std::string::npos, log.find("Failure while initializing APU list file")) << log;
        EXPECT_EQ(0, ControlPing());
      });
}

TEST_F(DaemonTest, AZoneThatCannotBeLoadedLeavesTheDaemonServing) {
  InDaemonNamespace(
      "kset.schema: QHN_V2_0\nkset.zonename: lab\nkset.zone: 00112233445566778899aabbccddeeff\n",
      [] {
    // An always-permitted list that others may write is refused, not used.
    ASSERT_EQ(0, mkdir("/etc/ostrel/share", 0755));
    std::ofstream("/etc/ostrel/share/apu.lst") << "root:x:0:0:::\n";
    ASSERT_EQ(0, chmod("/etc/ostrel/share/apu.lst", 0666));
    pid_t pid = Start();
    ASSERT_GT(pid, 0);
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos, log.find("Failure do load zone hierarchy, will retry in later:"))
        << log;
    EXPECT_NE(std::string::npos, log.find("no system configuration edits defined for zone lab"))
        << log;
    EXPECT_NE(std::string::npos, log.find("Failure while initializing APU list file")) << log;
    EXPECT_EQ(0, ControlPing());
    EXPECT_TRUE(LegacyPing());
  });
}

TEST_F(DaemonTest, ADirectoryInPlaceOfTheSocketEndsTheStartAfterFourAttempts) {
  InDaemonNamespace("", [] {
    ASSERT_EQ(0, mkdir(kSocket2, 0755));
    ASSERT_EQ(0, mkdir((std::string(kSocket2) + "/keep").c_str(), 0755));
    RunResult r = RunDaemon({"-d"});
    EXPECT_EQ(1, r.rc);
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos, log.find("mirx2 pipe already exists - remove it (attempt 4)")) << log;
    EXPECT_NE(std::string::npos,
              log.find("Failed to remove mirx2 pipe after 4 attempts: Is a directory.  Terminating."))
        << log;
    struct stat st;
    EXPECT_NE(0, stat("/var/run/idlinkd.pid", &st));
  });
}

TEST_F(DaemonTest, RequestsOfCategoriesNotServedYetCloseTheirConnection) {
  InDaemonNamespace("", [] {
    Start();
    // A PAM request not served yet and a session type.
    for (MsgType type : {MsgType{733}, MsgType{2}}) {
      MsgStatus st = 0;
      SessionClientData* s = SessionConnectWithTimeout(kSocket2, GetMsgTable(), 10, 10, 5,
                                                       MIRX2_SIGN_ALLOWED, &st);
      ASSERT_NE(nullptr, s) << st;
      MsgData* req = MsgNew(type, 0, GetMsgTable(), 48, &st);
      ASSERT_NE(nullptr, req) << type;
      MsgComplete(req);
      MsgData* reply = SessionSendWithTimeout(s, req, 10, &st);
      MsgFree(req);
      EXPECT_EQ(nullptr, reply) << type;
      EXPECT_NE(0, st) << type;
      MsgFree(reply);
      SessionClientClose(s);
    }
    // The daemon's writer thread may not have written the lines yet.
    WaitFor([] {
      std::string l = ReadAll(kLog);
      return l.find("Don't know how to process this message yet.. Msgtype: 733") !=
                 std::string::npos &&
             l.find("MsgType 2 has unknown msg category 1048576") != std::string::npos;
    });
    std::string log = ReadAll(kLog);
    EXPECT_NE(std::string::npos,
              log.find("Don't know how to process this message yet.. Msgtype: 733")) << log;
    EXPECT_NE(std::string::npos, log.find("MsgType 2 has unknown msg category 1048576")) << log;
    EXPECT_EQ(0, ControlPing());
  });
}

}  // namespace
