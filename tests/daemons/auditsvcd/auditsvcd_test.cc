// The audit daemon program: its command line, the refusals of a start, and a
// start in the foreground with its lock, pid file, socket, watchdog and
// shutdown. Each case runs in a private mount namespace with a stand-in
// watchdog at "/usr/sbin/auditguard" that records its arguments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness/isolated.h"
#include "ravlo/mirx2_client_session.h"
#include "harness/spawn.h"

namespace {

const char* const kSocket = "/var/pellum/audit";
const char* const kPidFile = "/var/run/auditsvcd.pid";
const char* const kGuardLog = "/var/pellum/auditguard.args";
const char* const kGuardPid = "/var/pellum/auditguard.pid";

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool Await(const std::function<bool()>& ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    usleep(10000);
  }
  return false;
}

// The daemon as a child: its output in `out`, its status from wait().
struct Daemon {
  explicit Daemon(const std::vector<std::string>& args, uid_t uid = 0) {
    int p[2];
    if (pipe(p) != 0) abort();
    pid = fork();
    if (pid == 0) {
      dup2(p[1], 1);
      dup2(p[1], 2);
      close(p[0]);
      if (uid != 0 && (setresgid(65534, 65534, 65534) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(126);
      std::vector<char*> av{const_cast<char*>(AUDITSVCD)};
      for (const std::string& a : args) av.push_back(const_cast<char*>(a.c_str()));
      av.push_back(nullptr);
      execv(AUDITSVCD, av.data());
      harness::ChildFailed("cannot run ", 127, AUDITSVCD);
    }
    close(p[1]);
    fd = p[0];
  }
  ~Daemon() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (fd >= 0) close(fd);
  }
  // Waits for the exit; its code, or minus the signal.
  // The watchdog may keep the output pipe open: what is in it is read once
  // the daemon has ended.
  // A daemon still running after 60 s is killed: -SIGKILL.
  int wait() {
    int status = 0;
    for (int i = 0; i < 6000 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(10000);
    if (kill(pid, 0) == 0 && waitpid(pid, &status, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
    }
    pid = -1;
    fcntl(fd, F_SETFL, O_NONBLOCK);
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) out.append(buf, n);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  pid_t pid = -1;
  int fd = -1;
  std::string out;
};

void Isolated(const std::function<void()>& body, const std::string& conf = "",
              const std::string& dataOptions = "") {
  harness::Isolated iso;
  iso.systemDirs();
  iso.tmpfs("/var/pellum", dataOptions);
  iso.tmpfs("/usr/sbin");
  iso.tmpfs("/usr/share/ostrel");
  iso.file("/etc/pellum/pellum.conf",
           "auditsvcd.start.retries=2\nlog=DEBUG\nlogger.destination=/var/pellum/daemon.log\n"
           "logger.file.flush.frequency=1\n" +
               conf,
           0644);
  // The stand-in watchdog records its arguments (a script: its name is its
  // path) and waits to be killed.
  iso.file("/usr/sbin/auditguard",
           std::string("#!/bin/sh\necho \"$*\" > ") + kGuardLog + ".tmp\necho $$ > " + kGuardPid +
               "\nmv " + kGuardLog + ".tmp " + kGuardLog + "\nexec sleep 600\n",
           0755);
  EXPECT_TRUE(iso.run(body));
}

TEST(AuditsvcdProgram, CommandLine) {
  ISOLATED_OR_SKIP();
  const std::string usage = "usage: " AUDITSVCD
                            " [options]\n\n"
                            "    -c, --nocore             don't allow core dumps\n"
                            "    -d, --debug              debug - don't fork\n"
                            "    -v, --version            display version\n\n";
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string out;
  } cases[] = {{{"-v"}, 0, "Pellum 3.7.0-172\n"},
               {{"--version"}, 0, "Pellum 3.7.0-172\n"},
               {{"-x"}, 1, usage},
               {{"--bogus"}, 1, usage},
               {{"-d", "extra"}, 1, usage}};
  Isolated([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.args[0]);
      Daemon d(c.args);
      EXPECT_EQ(d.wait(), c.code);
      EXPECT_EQ(d.out, c.out);
    }
    Daemon nobody({"-d"}, 65534);
    EXPECT_EQ(nobody.wait(), 1);
    EXPECT_NE(nobody.out.find(std::string(AUDITSVCD) + " must be run as root"), std::string::npos)
        << nobody.out;
  });
}

TEST(AuditsvcdProgram, TheCodepageComesFromItsTable) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* setting;
    const char* codepage;
    bool warned;
  } cases[] = {{"ISO_8859-1", "iso-8859-1", false},
               {"iso8859_1", "iso-8859-1", false},
               {"UTF-8", "utf8", false},
               {"en_US.utf8", "utf8", false},
               {"latin1", "utf8", true},
               {"", "utf8", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    Isolated(
        [&] {
          // An extra argument ends the start right after the codepage is logged.
          Daemon d({"-d", "extra"});
          EXPECT_EQ(d.wait(), 1);
          std::string log = ReadAll("/var/pellum/daemon.log");
          EXPECT_NE(log.find(std::string("arguments -d (codepage ") + c.codepage + ")"),
                    std::string::npos)
              << log;
          EXPECT_EQ(log.find("starting with unsupported codepage") != std::string::npos, c.warned);
        },
        std::string("lang_setting=") + c.setting + "\n");
  }
}

TEST(AuditsvcdProgram, AForegroundStartRunsUntilSigterm) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    // A stale socket file is removed.
    std::ofstream(kSocket) << "stale";
    Daemon d({"-d"});
    ASSERT_TRUE(Await([] { return access(kGuardLog, F_OK) == 0; }))
        << ReadAll("/var/pellum/daemon.log");
    struct stat st;
    ASSERT_EQ(stat(kSocket, &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0777u);
    ASSERT_EQ(stat(kPidFile, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(ReadAll(kPidFile), std::to_string(d.pid));
    EXPECT_EQ(ReadAll(kGuardLog), std::to_string(d.pid) + " -d\n");
    // A second start finds the lock held and gives up after its retries.
    Daemon second({"-d"});
    EXPECT_EQ(second.wait(), 5);
    EXPECT_NE(second.out.find("auditsvcd is already running, PID " + std::to_string(d.pid) +
                              ". Exiting..."),
              std::string::npos)
        << second.out;
    kill(d.pid, SIGTERM);
    EXPECT_EQ(d.wait(), 0);
    EXPECT_NE(access(kPidFile, F_OK), 0);
    std::string log = ReadAll("/var/pellum/daemon.log");
    EXPECT_NE(log.find("Varmont daemon is about to stop."), std::string::npos);
    EXPECT_NE(log.find("Killing watchdog"), std::string::npos);
  });
}

// The watchdog is started while the auditor's threads run: a failed exec
// of it comes back to the daemon, which logs it and serves on.
TEST(AuditsvcdProgram, AWatchdogThatCannotRunIsLogged) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    ASSERT_EQ(unlink("/usr/sbin/auditguard"), 0);
    Daemon d({"-d"});
    const std::string failed = "Unable to exec auditguard: No such file or directory";
    ASSERT_TRUE(Await([&] {
      return ReadAll("/var/pellum/daemon.log").find(failed) != std::string::npos;
    })) << ReadAll("/var/pellum/daemon.log");
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    EXPECT_TRUE(c.ping(5));
    kill(d.pid, SIGTERM);
    EXPECT_EQ(d.wait(), 0);
  });
}

TEST(AuditsvcdProgram, ARestartRequestLeavesTheWatchdog) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    Daemon d({"-d"});
    ASSERT_TRUE(Await([] { return access(kGuardLog, F_OK) == 0; }));
    pid_t guard = std::stoi(ReadAll(kGuardPid));
    MIRX2ClientSession c;
    ASSERT_TRUE(c.connect());
    c.stop(true);
    EXPECT_EQ(d.wait(), 0);
    EXPECT_NE(access(kPidFile, F_OK), 0);
    EXPECT_TRUE(harness::InOurNamespace(guard));
    if (harness::InOurNamespace(guard)) kill(guard, SIGKILL);
  });
}

TEST(AuditsvcdProgram, StartsThatCannotServeExitOneWithoutAPidFile) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* name;
    std::string conf;
    std::function<void()> setUp;
  } cases[] = {
      // The common spool cannot be made below a file.
      {"auditor", "auditsvcd.spool=file/spool\n", [] { std::ofstream("/var/pellum/file") << "x"; }},
      // A directory at the socket path is no stale socket: it stays.
      {"socket", "",
       [] {
         mkdir(kSocket, 0755);
         mkdir((std::string(kSocket) + "/x").c_str(), 0755);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Isolated(
        [&] {
          c.setUp();
          Daemon d({"-d"});
          EXPECT_EQ(d.wait(), 1);
          EXPECT_NE(access(kPidFile, F_OK), 0);
          EXPECT_NE(access(kGuardLog, F_OK), 0);
        },
        c.conf);
  }
}

// With the directory client installed the client library must load with its
// core entry points.
TEST(AuditsvcdProgram, TheDirectoryClientsLibraryMustLoad) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* library;  // contents, or null for none
    int code;
    const char* text;
  } cases[] = {{nullptr, 6,
                "Components connecting to QHN could not be initialized. Please check whether QHN "
                "is installed. Exiting...\n"},
               {"not a library", 7,
                "Components connecting to QHN was not completely initialized. Please check "
                "whether QHN is properly installed. Exiting...\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    Isolated([&c] {
      std::ofstream("/usr/sbin/idlinkd") << "";
      if (c.library) {
        mkdir("/usr/share/ostrel/lib", 0755);
        std::ofstream("/usr/share/ostrel/lib/libquil.so") << c.library;
      }
      Daemon d({"-d"});
      EXPECT_EQ(d.wait(), c.code);
      EXPECT_NE(d.out.find(c.text), std::string::npos) << d.out;
      EXPECT_NE(access(kPidFile, F_OK), 0);
      EXPECT_NE(access(kSocket, F_OK), 0);
    });
  }
}

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; ++at) ++n;
  return n;
}

// The disk check of the running daemon on a small spool file system that is
// nearly full: the disk-full warning once, however often it checks.
TEST(AuditsvcdProgram, ANearlyFullSpoolDiskIsReportedOnce) {
  ISOLATED_OR_SKIP();
  const char* log = "/var/run/daemon.log";
  Isolated(
      [log] {
        struct statvfs fs;
        ASSERT_EQ(statvfs("/var/pellum", &fs), 0);
        uint64_t total = uint64_t(fs.f_blocks) * fs.f_frsize;
        uint64_t avail = uint64_t(fs.f_bavail) * fs.f_frsize;
        std::ofstream("/var/pellum/filler") << std::string(avail - total * 7 / 100, 'x');
        Daemon d({"-d"});
        ASSERT_TRUE(Await([log] { return Count(ReadAll(log), "Database filesystem usage") >= 3; }))
            << ReadAll(log);
        std::string text = ReadAll(log);
        EXPECT_EQ(Count(text, "AUDITING HAS BEEN STOPPED because the partition that contains the "
                              "Varmont spool is too full."),
                  1)
            << text;
        kill(d.pid, SIGTERM);
        EXPECT_EQ(d.wait(), 0);
      },
      std::string("logger.destination=") + log + "\nauditsvcd.timer.diskspace=1\n", "size=8m");
}

// A resource limit reached in the running daemon (descriptors: the heap
// figures read zero under a sanitizer's allocator): a restart, the watchdog
// staying, only when the watchdog runs.
TEST(AuditsvcdProgram, AResourceLimitRestartsOnlyWithTheWatchdog) {
  ISOLATED_OR_SKIP();
  const std::string limits =
      "auditsvcd.resource.timer=1\nauditsvcd.resource.fdlimit=1\nauditsvcd.resource.restart=true\n";
  Isolated(
      [] {
        Daemon d({"-d"});
        ASSERT_TRUE(Await([] { return access(kGuardPid, F_OK) == 0; }));
        EXPECT_EQ(d.wait(), 0);  // stopped by itself
        std::string text = ReadAll("/var/pellum/daemon.log");
        EXPECT_NE(text.find("hit upper limit (1). Restart to recover"), std::string::npos)
            << text;
        pid_t guard = std::stoi(ReadAll(kGuardPid));
        EXPECT_TRUE(harness::InOurNamespace(guard));
        if (harness::InOurNamespace(guard)) kill(guard, SIGKILL);
      },
      limits);
  Isolated(
      [] {
        Daemon d({"-d"});
        const char* forced =
            "Pellum resource checker action set to restart but watchdog is not enabled. Force "
            "action to nothing.";
        ASSERT_TRUE(Await([forced] {
          return Count(ReadAll("/var/pellum/daemon.log"), forced) >= 2;
        })) << ReadAll("/var/pellum/daemon.log");
        EXPECT_EQ(waitpid(d.pid, nullptr, WNOHANG), 0);  // still running
        kill(d.pid, SIGTERM);
        EXPECT_EQ(d.wait(), 0);
      },
      limits + "auditsvcd.watch.enabled=false\n");
}

TEST(AuditsvcdProgram, NoLockNoStart) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    // A directory where the lock file belongs cannot be locked.
    mkdir("/var/run/auditsvcd.lock", 0700);
    mkdir("/var/run/auditsvcd.lock/x", 0700);
    Daemon d({"-d"});
    EXPECT_EQ(d.wait(), 5);
    EXPECT_NE(access(kSocket, F_OK), 0);
  });
}

}  // namespace
