// The name-service module as the system loads it: getent and in-process
// lookups in a private namespace whose switch names it first, with the audit
// daemon's harness program up, stopped, stale or hung.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <nss.h>
#include <pwd.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "harness/tempdir.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_server.h"
#include "nss/nss_fixture.h"

namespace {

using namespace nsstest;

typedef enum nss_status (*ByName)(const char*, struct passwd*, char*, size_t, int*);
typedef enum nss_status (*ByUid)(uid_t, struct passwd*, char*, size_t, int*);

struct Module {
  void* handle = dlopen(kModuleTarget, RTLD_NOW | RTLD_LOCAL);
  ByName byName = handle ? reinterpret_cast<ByName>(dlsym(handle, "_nss_pellum_getpwnam_r")) : nullptr;
  ByUid byUid = handle ? reinterpret_cast<ByUid>(dlsym(handle, "_nss_pellum_getpwuid_r")) : nullptr;
};

// The number of threads of this process.
size_t Threads() {
  DIR* d = opendir("/proc/self/task");
  size_t n = 0;
  while (d && readdir(d)) ++n;
  if (d) closedir(d);
  return n - 2;  // "." and ".."
}

// A socket that the daemon never serves: listening with a full queue.
int HungSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 0) != 0) return -1;
  // Fill the queue so that the next connect waits.
  for (int i = 0; i < 4; ++i) {
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  return fd;
}

// A server that answers every request with a "found" reply holding only the
// first `items` of the user's seven fields, on a thread of the test body.
class CutServer {
 public:
  explicit CutServer(int items) : items_(items) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, kSocket);
    bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(listener_, 8);
    thread_ = std::thread([this] { serve(); });
  }
  ~CutServer() {
    shutdown(listener_, SHUT_RDWR);
    thread_.join();
    close(listener_);
  }

 private:
  void serve() {
    for (;;) {
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      MsgStatus st = 0;
      SessionServerData* s = SessionAccept(fd, fd, 5, QVMPrivGetMsgTable(), 0, &st, nullptr);
      MsgData* request = s ? SessionRecv(fd, s, 5, &st, nullptr) : nullptr;
      if (request) {
        MsgType type = 0;
        MsgReadMsgType(request, &type);
        MsgData* reply = MsgNew(type, 0, QVMPrivGetMsgTable(), 48, &st);
        MsgWriteBool(reply, 1);
        const char* strings[] = {"alice", "x", nullptr, nullptr, "Alice", "/home/alice", "/usr/bin/bash"};
        for (int i = 0; i < items_; ++i) {
          if (i == 2 || i == 3)
            MsgWriteUInt32(reply, 1001);
          else
            MsgWriteString(reply, strings[i]);
        }
        MsgComplete(reply);
        SessionServerSend(fd, s, reply, 5);
        MsgFree(reply);
        MsgFree(request);
      }
      if (s) SessionServerClose(s);
      close(fd);
    }
  }
  int items_;
  int listener_;
  std::thread thread_;
};

TEST(NssModule, ExportsOnlyTheTwoLookups) {
  EXPECT_EQ(ExportedSymbols(NSS_MODULE),
            (std::vector<std::string>{"_nss_pellum_getpwnam_r", "_nss_pellum_getpwuid_r"}));
}

// With the daemon up: the wrapper's copy for audited users, the real shell
// otherwise.
TEST(NssModule, ShellsWithTheDaemonUp) {
  ISOLATED_OR_SKIP();
  Host h;
  EXPECT_TRUE(h.iso.run([] {
    Daemon d;
    struct Case {
      const char* key;
      const char* line;
    } cases[] = {
        {"alice", "alice:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash"},
        {"1001", "alice:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash"},
        {"bob", "bob:x:1002:100:Bob:/home/bob:/usr/bin/bash"},
        {"carol", "carol:x:1003:100:Carol:/home/carol:/usr/bin/qvmx/bash"},
        {"nol", "nol:x:1004:100:No Login:/home/nol:/usr/sbin/nologin"},
        {"root", "root:x:0:0:root:/root:/bin/qvmx/bash"},
        // No /bin/qvmx/sh in this namespace: the wrapper itself.
        {"empty", "empty:x:1005:100:Empty:/home/empty:/bin/pellum"},
        {"nosuch", "status 2"},
        {"4294967295", "status 2"},
    };
    for (const Case& c : cases) EXPECT_EQ(Getent(c.key), c.line) << c.key;
  }));
}

// Without the daemon: the Part's emergency rules for audited local users.
TEST(NssModule, ShellsWithTheDaemonAbsent) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* what;
    bool joined, emergency, ostrelConf;
    const char* aliceShell;
  } cases[] = {
      // Not joined: audit_if_possible, the module steps aside for "files".
      {"not joined", false, false, true, "/usr/bin/bash"},
      {"joined", true, false, true, "/bin/false"},
      {"joined, emergency shell", true, true, true, "/usr/bin/rescueshell"},
      {"joined, no ostrel.conf", true, true, false, "/bin/false"},
  };
  for (const Case& c : cases) {
    Host h;
    if (c.joined) h.joined();
    if (c.ostrelConf)
      h.iso.file("/etc/ostrel/ostrel.conf",
                 c.emergency ? "nss.shell.emergency.enabled: true\n" : "nss.shell.nologin: /bin/false\n");
    EXPECT_TRUE(h.iso.run([&c] {
      EXPECT_EQ(Shell(Getent("alice")), c.aliceShell) << c.what;
      EXPECT_EQ(Shell(Getent("bob")), "/usr/bin/bash") << c.what;
      // Required and impossible: even a no-login shell gives way.
      EXPECT_EQ(Shell(Getent("nol")), c.joined ? c.aliceShell : "/usr/sbin/nologin") << c.what;
    })) << c.what;
  }
}

// A socket file without a daemon, and a daemon that never answers: the
// lookup falls back to "/etc/passwd" as if the daemon were absent.
TEST(NssModule, StaleAndHungSockets) {
  ISOLATED_OR_SKIP();
  Host h("nss.user.override.userlist: bob:no_audit\nmirx.connect.timeout: 1\n");
  h.joined();
  EXPECT_TRUE(h.iso.run([] {
    {
      int fd = HungSocket();
      ASSERT_GE(fd, 0);
      EXPECT_EQ(Getent("alice"), "alice:x:1001:100:Alice:/home/alice:/bin/false");
      close(fd);
    }
    // The listener is gone; its socket file stays.
    EXPECT_EQ(Getent("alice"), "alice:x:1001:100:Alice:/home/alice:/bin/false");
    EXPECT_EQ(Getent("1002"), "bob:x:1002:100:Bob:/home/bob:/usr/bin/bash");
  }));
}

// A daemon that timed out (a full queue) or gave no session (a socket file
// without a listener) is not asked again at once: the same process's next
// lookups answer as without the daemon even when one serves the socket by
// then, while a new process asks it.
TEST(NssModule, RemembersAFailedDaemonBriefly) {
  ISOLATED_OR_SKIP();
  for (bool hung : {true, false}) {
    Host h("nss.user.override.userlist: bob:no_audit\nmirx.connect.timeout: 1\n");
    h.joined();
    EXPECT_TRUE(h.iso.run([hung] {
      Module m;
      ASSERT_TRUE(m.byName && m.byUid) << dlerror();
      struct passwd pw;
      char buf[1024];
      int err = 0;
      int fd = HungSocket();
      ASSERT_GE(fd, 0);
      if (!hung) close(fd);
      ASSERT_EQ(m.byName("alice", &pw, buf, sizeof buf, &err), NSS_STATUS_SUCCESS) << hung;
      EXPECT_STREQ(pw.pw_shell, "/bin/false") << hung;
      if (hung) close(fd);
      unlink(kSocket);
      Daemon d;
      EXPECT_EQ(Shell(Getent("alice")), "/usr/bin/qvmx/bash") << hung;
      ASSERT_EQ(m.byName("alice", &pw, buf, sizeof buf, &err), NSS_STATUS_SUCCESS) << hung;
      EXPECT_STREQ(pw.pw_shell, "/bin/false") << hung;
      ASSERT_EQ(m.byUid(1001, &pw, buf, sizeof buf, &err), NSS_STATUS_SUCCESS) << hung;
      EXPECT_STREQ(pw.pw_shell, "/bin/false") << hung;
    })) << hung;
  }
}

// The module answers nothing for programs on the ignore list, nor without the
// directory client: "files" answers, or nobody with [NOTFOUND=return].
TEST(NssModule, IgnoredProgramsAndNoDirectoryClient) {
  ISOLATED_OR_SKIP();
  for (bool returnOnNotFound : {false, true}) {
    Host h(kConf, returnOnNotFound ? "passwd: pellum [NOTFOUND=return] files\n" : "passwd: pellum files\n");
    EXPECT_TRUE(h.iso.run([returnOnNotFound] {
      Daemon d;
      // A copy of getent named crond.
      ASSERT_EQ(RunProgram({"/bin/cp", "/usr/bin/getent", "/var/pellum/crond"}).status, 0);
      EXPECT_EQ(Getent("alice", {}, "/var/pellum/crond"),
                returnOnNotFound ? "status 2" : "alice:x:1001:100:Alice:/home/alice:/usr/bin/bash");
      EXPECT_EQ(Shell(Getent("alice")), "/usr/bin/qvmx/bash");
      ASSERT_EQ(umount("/usr/sbin/idlinkd"), 0);
      ASSERT_EQ(unlink("/usr/sbin/idlinkd"), 0);
      EXPECT_EQ(Getent("alice"),
                returnOnNotFound ? "status 2" : "alice:x:1001:100:Alice:/home/alice:/usr/bin/bash");
    }));
  }
}

// Override mode asks for the local account; set-id programs ignore the
// variable.
TEST(NssModule, OverrideModeAndSetIdCallers) {
  ISOLATED_OR_SKIP();
  Host h;
  EXPECT_TRUE(h.iso.run([] {
    Daemon d;
    const std::vector<std::string> mode = {"QHN_OVERRIDE_MODE=1"};
    EXPECT_EQ(Getent("alice", mode), "alice@localhost:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash");
    EXPECT_EQ(Getent("alice@localhost", mode),
              "alice@localhost:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash");
    EXPECT_EQ(Getent("alice", {"QHN_OVERRIDE_MODE=yes"}),
              "alice:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash");
    if (*SANITIZER_PRELOAD) return;  // the runtime is not preloaded into set-id programs
    ASSERT_EQ(RunProgram({"/bin/cp", "/usr/bin/getent", "/var/pellum/getent"}).status, 0);
    ASSERT_EQ(chown("/var/pellum/getent", 0, 65534), 0);
    ASSERT_EQ(chmod("/var/pellum/getent", 02755), 0);
    EXPECT_EQ(Getent("alice", mode, "/var/pellum/getent"),
              "alice:x:1001:100:Alice:/home/alice:/usr/bin/qvmx/bash");
  }));
}

// The entry points called directly: buffer sizes, long names, odd keys.
TEST(NssModule, BadInput) {
  ISOLATED_OR_SKIP();
  Host h;
  EXPECT_TRUE(h.iso.run([] {
    Daemon d;
    Module m;
    ASSERT_TRUE(m.byName && m.byUid) << dlerror();
    const size_t threads = Threads();
    struct passwd pw;
    int err = 0;
    // "alice", "x", "Alice", "/home/alice", "/usr/bin/qvmx/bash" and their zeros.
    const size_t need = 6 + 2 + 6 + 12 + 19;
    std::vector<char> buf(need);
    EXPECT_EQ(m.byName("alice", &pw, buf.data(), need, &err), NSS_STATUS_SUCCESS);
    EXPECT_STREQ(pw.pw_shell, "/usr/bin/qvmx/bash");
    EXPECT_EQ(pw.pw_uid, 1001u);
    err = 0;
    EXPECT_EQ(m.byName("alice", &pw, buf.data(), need - 1, &err), NSS_STATUS_TRYAGAIN);
    EXPECT_EQ(err, ERANGE);
    err = 0;
    EXPECT_EQ(m.byUid(1001, &pw, buf.data(), need - 1, &err), NSS_STATUS_TRYAGAIN);
    EXPECT_EQ(err, ERANGE);
    EXPECT_EQ(m.byName("alice", &pw, buf.data(), 0, &err), NSS_STATUS_NOTFOUND);
    EXPECT_EQ(m.byName("alice", &pw, nullptr, need, &err), NSS_STATUS_NOTFOUND);
    char big[1024];
    err = 0;
    EXPECT_EQ(m.byUid(4294967295u, &pw, big, sizeof big, &err), NSS_STATUS_NOTFOUND);
    EXPECT_EQ(err, ENOENT);
    // Override mode: 501 characters and the suffix fit 512 bytes, 502 do not.
    setenv("QHN_OVERRIDE_MODE", "1", 1);
    err = 0;
    EXPECT_EQ(m.byName(std::string(501, 'a').c_str(), &pw, big, sizeof big, &err), NSS_STATUS_NOTFOUND);
    EXPECT_EQ(err, ENOENT);
    err = 0;
    EXPECT_EQ(m.byName(std::string(502, 'a').c_str(), &pw, big, sizeof big, &err), NSS_STATUS_UNAVAIL);
    EXPECT_EQ(err, ENOBUFS);
    unsetenv("QHN_OVERRIDE_MODE");
    // The module starts no thread of its own.
    EXPECT_EQ(Threads(), threads);
  }));
}

// A reply that ends before the user's last field is no user (its empty
// fields would make uid 0); a whole one is.
TEST(NssModule, CutReplies) {
  ISOLATED_OR_SKIP();
  Host h;
  EXPECT_TRUE(h.iso.run([] {
    Module m;
    ASSERT_TRUE(m.byName && m.byUid) << dlerror();
    for (int items : {0, 1, 3, 6, 7}) {
      CutServer server(items);
      struct passwd pw;
      char buf[1024];
      int err = 0;
      enum nss_status want = items == 7 ? NSS_STATUS_SUCCESS : NSS_STATUS_NOTFOUND;
      EXPECT_EQ(m.byName("alice", &pw, buf, sizeof buf, &err), want) << items;
      if (items == 7) {
        EXPECT_STREQ(pw.pw_shell, "/usr/bin/qvmx/bash");
      } else {
        EXPECT_EQ(err, ENOENT) << items;
      }
      err = 0;
      EXPECT_EQ(m.byUid(1001, &pw, buf, sizeof buf, &err), want) << items;
      unlink(kSocket);
    }
  }));
}

// 64 threads look users up at once through the system's switch.
TEST(NssModule, SixtyFourThreads) {
  ISOLATED_OR_SKIP();
  Host h;
  EXPECT_TRUE(h.iso.run([] {
    Daemon d;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 64; ++t) {
      threads.emplace_back([t, &wrong] {
        for (int i = 0; i < 5; ++i) {
          struct passwd pw, *found = nullptr;
          char buf[1024];
          int rc = (t + i) % 2 ? getpwnam_r("alice", &pw, buf, sizeof buf, &found)
                               : getpwuid_r(1002, &pw, buf, sizeof buf, &found);
          const char* want = (t + i) % 2 ? "/usr/bin/qvmx/bash" : "/usr/bin/bash";
          if (rc != 0 || !found || strcmp(found->pw_shell, want) != 0) ++wrong;
        }
      });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
  }));
}

}  // namespace
