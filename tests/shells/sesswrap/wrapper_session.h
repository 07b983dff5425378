// The wrapper run for real: the audit daemon's harness program as a process
// of its own, fixture users in a private mount namespace, the wrapper on the
// pty driver as one of them, and the session's spool read back.
#ifndef OSTREL_TESTS_SHELLS_SESSWRAP_WRAPPER_SESSION_H
#define OSTREL_TESTS_SHELLS_SESSWRAP_WRAPPER_SESSION_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "daemons/auditsvcd/decoded_records.h"
#include "harness/isolated.h"
#include "harness/pty_driver.h"
#include "harness/tempdir.h"
#include "ravlo/dbq.h"
#include "ravlo/session_queue.h"
#include "harness/spawn.h"

namespace sesswraptest {

constexpr const char* kSocket = "/var/pellum/audit";
constexpr const char* kSpool = "/var/pellum/spool-sessions";

// alice must be audited, bob is left to the system (use_sysrights: free to
// go on), carol is not audited; root is always allowed.
// dave is a non-blocking user left at audit_if_possible; eve's shell does not
// exist.
constexpr uid_t kAlice = 1001, kBob = 1002, kCarol = 1003, kDave = 1004, kEve = 1005;
constexpr const char* kPasswd =
    "root:x:0:0:root:/root:/bin/bash\n"
    "alice:x:1001:1001:Alice:/:/bin/bash\n"
    "bob:x:1002:1002:Bob:/:/bin/bash\n"
    "carol:x:1003:1003:Carol:/:/bin/bash\n"
    "dave:x:1004:1004:Dave:/:/bin/bash\n"
    "eve:x:1005:1005:Eve:/:/bin/nosuchshell\n"
    "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n";

// Settings every case starts from; `extra` lines are appended.
inline std::string Conf(const std::string& extra = "") {
  return "nss.user.override.userlist: alice:audit_required,carol:no_audit,dave:audit_if_possible\n"
         "user.ignore: dave\n"
         "auditsvcd.watch.check.frequency: 0\n"
         "swrap.reconnect.auditsvcd.retry.count: 1\n"
         "log: DEBUG\n" +
         extra;
}

// The namespace of a case: the system directories, the settings, the
// password file (bound over "/etc/passwd" by UsePasswd in the body).
// "/bin/qvmx" holds the per-shell copies of the wrapper, as installed.
inline harness::Isolated Namespace(const std::string& conf) {
  harness::Isolated iso;
  iso.systemDirs();
  iso.tmpfs("/usr/bin/qvmx");
  iso.file("/etc/pellum/pellum.conf", conf);
  iso.file("/etc/pellum/passwd.fixture", kPasswd);
  return iso;
}

// Binds the password file and installs the per-shell copies of bash and sh.
inline bool UsePasswd(const std::string& passwd = kPasswd) {
  FILE* f = fopen("/etc/pellum/passwd.fixture", "w");
  if (f == nullptr || fputs(passwd.c_str(), f) < 0 || fclose(f) != 0) return false;
  if (system("mount --bind /etc/pellum/passwd.fixture /etc/passwd") != 0) return false;
  try {
    harness::CopyFile(SESSWRAP_BIN, "/usr/bin/qvmx/bash");
    harness::CopyFile(SESSWRAP_BIN, "/usr/bin/qvmx/sh");
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return false;
  }
  return true;
}

// Whether a daemon accepts connections on its socket.
inline bool SocketAnswers() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un a = {};
  a.sun_family = AF_UNIX;
  strcpy(a.sun_path, kSocket);
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// The harness server as a child process, killed when the object goes.
class Daemon {
 public:
  Daemon() { start(); }
  ~Daemon() { kill(SIGKILL); }
  void start() {
    unlink(kSocket);
    pid_ = fork();
    if (pid_ == 0) {
      execl(AUDITSVCD_HARNESS, AUDITSVCD_HARNESS, static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, AUDITSVCD_HARNESS);
    }
    for (int i = 0; i < 3000 && !answers(); ++i) usleep(10000);
  }
  // Sends `sig` and, for a signal that ends it, collects it; SIGSTOP returns
  // once it is stopped.
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    if (sig == SIGSTOP) {
      int status = 0;
      waitpid(pid_, &status, WUNTRACED);
    }
    if (sig == SIGKILL || sig == SIGTERM) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  // Stops it cleanly, so that its spools are complete.
  void stop() { kill(SIGTERM); }

 private:
  static bool answers() { return SocketAnswers(); }
  pid_t pid_ = -1;
};

#ifdef AUDITSVCD
// The audit daemon program itself in the foreground (no watchdog, no
// scheduler), its log in "/var/pellum/auditsvcd.log"; stopped when the
// object goes. Its settings are the case's (add ProgramDaemonConf()).
class ProgramDaemon {
 public:
  ProgramDaemon() { start(); }
  ~ProgramDaemon() { stop(); }
  // Starts it (again) and returns once it answers on its socket; a socket
  // file left behind is the daemon's to find.
  void start() {
    pid_ = fork();
    if (pid_ == 0) {
      execl(AUDITSVCD, AUDITSVCD, "-d", "-S", static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, AUDITSVCD);
    }
    for (int i = 0; i < 6000 && !ready(); ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {  // it gave up
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      usleep(10000);
    }
  }
  // Sends `sig`: SIGSTOP returns once it is stopped, SIGKILL once it is
  // collected (its socket and pid files stay where it left them).
  void signal(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int st = 0;
    if (sig == SIGSTOP) waitpid(pid_, &st, WUNTRACED);
    if (sig == SIGKILL) {
      waitpid(pid_, &st, 0);
      pid_ = -1;
    }
  }
  pid_t pid() const { return pid_; }
  // Stops it cleanly (SIGTERM) and collects it: its exit status.
  int stop() {
    if (pid_ <= 0) return status_;
    ::kill(pid_, SIGCONT);
    ::kill(pid_, SIGTERM);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return status_;
  }
  bool ready() const { return SocketAnswers(); }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

inline std::string ProgramDaemonConf() {
  return "auditsvcd.watch.enabled: false\nlogger.destination: /var/pellum/auditsvcd.log\n"
         "logger.file.flush.frequency: 1\n";
}
#endif

// The wrapper as `uid` (its password entry's gid) under the name `argv0`.
inline harness::PtySpawn Wrapper(uid_t uid, const std::vector<std::string>& argv = {"-bash"}) {
  harness::PtySpawn s;
  s.program = SESSWRAP_BIN;
  s.argv = argv;
  s.env = {"PATH=/usr/bin:/bin", "TERM=xterm", "SHELL=/bin/pellum", "HOME=/", "LANG=C"};
  s.uid = uid;
  s.gid = uid;
  return s;
}

// Every record of the session `guid` in the spool (the daemon stopped).
inline std::vector<auditsvcdtest::Decoded> SpoolRecords(const zolt::Guid& guid) {
  std::vector<auditsvcdtest::Decoded> out;
  ravlo::SessionQueueCollection spool(zolt::Path(kSpool), 10240 * 1024, zolt::DBQReadWrite);
  std::shared_ptr<zolt::DBQ> q = spool.getDBQ(guid, 512);
  while (q && !q->empty()) {
    zolt::ByteArray data;
    unsigned int length = 0;
    q->dequeue(data, length);
    auditsvcdtest::Decoded d;
    if (auditsvcdtest::Decode(std::string(reinterpret_cast<const char*>(data.get()), length), d)) out.push_back(d);
  }
  return out;
}

// The GUIDs of the sessions in the spool.
inline std::vector<zolt::Guid> SpooledSessions() {
  std::vector<zolt::Guid> out;
  ravlo::SessionQueueCollection spool(zolt::Path(kSpool), 10240 * 1024, zolt::DBQReadWrite);
  for (auto it = spool.begin(); it != spool.end(); ++it) out.push_back((*it)->getSessionGuid());
  return out;
}

// The data of stream `stream` of the records, in order; `skip` records of
// that stream left out first (the banner).
inline std::string StreamData(const std::vector<auditsvcdtest::Decoded>& records, int stream, size_t skip = 0) {
  std::string out;
  for (const auditsvcdtest::Decoded& d : records) {
    if (d.type != 'D' || d.fields.at("stream") != std::to_string(stream)) continue;
    if (skip > 0) {
      --skip;
      continue;
    }
    out += d.fields.at("data");
  }
  return out;
}

// `text` with every `from` replaced by `to`.
inline std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// At the shell's prompt: resizes the terminal to 132x50, asking until the
// shell shows the new size (the window change comes as a signal, input as
// data: input typed at once may reach the shell first), then answers a
// silent "Password: " prompt with a six-letter secret. Ends at the prompt.
inline void ResizeAndTypeASecret(harness::PtyDriver& w) {
  w.resize(50, 132);
  bool resized = false;
  for (int i = 0; i < 20 && !resized; ++i) {
    w.type("stty size\r");
    resized = w.expect("50 132", 300);
  }
  ASSERT_TRUE(resized) << w.output();
  ASSERT_TRUE(w.expect("$ "));
  // The prompt is not in the command line, so its echo is not taken for it.
  w.type("read -s -p \"Pass\"\"word: \" pw; echo; echo \"len=${#pw}\"\r");
  ASSERT_TRUE(w.expect("Password: ")) << w.output();
  w.type("s3cr3t\r");
  ASSERT_TRUE(w.expect("len=6")) << w.output();
  ASSERT_TRUE(w.expect("$ "));
}

// The value after `key` in `text`, up to the next blank or line end.
inline std::string ValueAfter(const std::string& text, const std::string& key) {
  size_t at = text.find(key);
  if (at == std::string::npos) return "";
  at += key.size();
  size_t end = text.find_first_of(" \r\n", at);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The session's id as the shell on `w` sees it. The key is split in the
// command line, so only the answer holds it.
inline zolt::Guid SessionOf(harness::PtyDriver& w) {
  w.type("echo \"I\"\"D=$VN_SESSION_ID\"\r");
  EXPECT_TRUE(w.expect("ID=")) << w.output();
  EXPECT_TRUE(w.expect("$ "));
  zolt::Guid g;
  g.fromSwappedString(ValueAfter(w.output(), "ID="));
  return g;
}

}  // namespace sesswraptest

#endif
