// Fake login-shell wrappers for the session tests: a process that is the
// leader of its own session with a fresh pseudo-terminal as its controlling
// terminal, optionally as another user, and the start request it sends.
#ifndef OSTREL_TESTS_AUDITSVCD_WRAPPER_FIXTURE_H
#define OSTREL_TESTS_AUDITSVCD_WRAPPER_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <stdio.h>
#include <unistd.h>

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "daemons/auditsvcd/server/server_fixture.h"

namespace auditsvcdtest {

// Forks a wrapper that runs `body` with its terminal's path and exits with
// its result (0 for success). `uid` 0 keeps root. Fork it before any thread
// of a server runs in this process (or use HeldWrapper): a child forked
// beside them may find a lock one of them held at the fork taken for ever.
inline pid_t StartWrapper(uid_t uid, const std::function<int(const std::string& tty)>& body) {
  fflush(stdout);
  fflush(stderr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  int master = -1, slave = -1;
  char name[128];
  if (setsid() < 0 || openpty(&master, &slave, name, nullptr, nullptr) != 0 || ioctl(slave, TIOCSCTTY, 0) != 0) {
    _exit(90);
  }
  if (uid != 0 && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) _exit(91);
  // Nothing may leave the forked child: an exception would carry it back
  // into the test's own code, where it waits for threads it does not have.
  int code = 98;
  try {
    code = body(name);
  } catch (const std::exception& e) {
    fprintf(stderr, "wrapper: uncaught exception: %s\n", e.what());
  } catch (...) {
    fprintf(stderr, "wrapper: uncaught exception\n");
  }
  _exit(code);
}

// Waits for a wrapper (see ReapWithin); its exit status, or -1 when it did
// not exit.
inline int WaitWrapper(pid_t pid) {
  int status = 0;
  if (!ReapWithin(pid, status) || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A wrapper forked when built, before the server's threads start, that runs
// `body` once go() lets it (so it connects to a server that is up). A
// wrapper never let go exits 97.
class HeldWrapper {
 public:
  HeldWrapper(uid_t uid, const std::function<int(const std::string& tty)>& body) {
    int p[2];
    if (pipe(p) != 0) return;
    pid_ = StartWrapper(uid, [&](const std::string& tty) {
      close(p[1]);
      char go = 0;
      ssize_t got;
      while ((got = read(p[0], &go, 1)) < 0 && errno == EINTR) {
      }
      close(p[0]);
      return got == 1 ? body(tty) : 97;
    });
    close(p[0]);
    if (pid_ > 0) {
      go_ = p[1];
    } else {
      close(p[1]);
    }
  }
  ~HeldWrapper() { wait(); }
  HeldWrapper(const HeldWrapper&) = delete;
  HeldWrapper& operator=(const HeldWrapper&) = delete;

  pid_t pid() const { return pid_; }
  // Lets the wrapper run `body`.
  void go() {
    if (go_ < 0) return;
    if (write(go_, "g", 1) != 1) fprintf(stderr, "wrapper %d: cannot let it go\n", static_cast<int>(pid_));
    close(go_);
    go_ = -1;
  }
  // Waits for the wrapper; its exit status as WaitWrapper gives it (-1 when
  // it could not be forked). Once.
  int wait() {
    if (go_ >= 0) close(go_);
    go_ = -1;
    if (pid_ <= 0) return -1;
    int code = WaitWrapper(pid_);
    pid_ = -1;
    return code;
  }

 private:
  pid_t pid_ = -1;
  int go_ = -1;
};

// The items of a session start of type 207 (version 17).
struct Start {
  int wrapper = 0, parent = 0, shell = 0, psid = -1;
  bool inContainer = false;
  std::string user = "claimed-user";
  std::string tty, slave;
  std::string remote = "10.1.2.3", host = "client.example", term = "xterm-256color";
  bool auditCommand = false, interactive = true;
  std::string actualUser, clientGuid;
  std::string startTime;  // the blob as sent; empty: a 16-byte timeval of now
  std::vector<std::string> args = {"-bash", "-l"};
};

// A start describing the calling process on terminal `tty`.
inline Start Self(const std::string& tty) {
  Start s;
  s.wrapper = getpid();
  s.parent = getppid();
  s.shell = getpid();
  s.psid = getsid(0);
  s.tty = tty;
  return s;
}

inline std::string TimeBlob(const struct timeval& tv) {
  int64_t parts[2] = {tv.tv_sec, tv.tv_usec};
  return std::string(reinterpret_cast<const char*>(parts), sizeof parts);
}

inline void WriteStart(RequestMsg& q, const Start& s) {
  q.writeInt32(s.wrapper);
  q.writeInt32(s.parent);
  q.writeInt32(s.shell);
  q.writeInt32(s.psid);
  q.writeBool(s.inContainer);
  q.writeString(s.user);
  q.writeString(s.tty);
  q.writeString(s.slave);
  q.writeString(s.remote);
  q.writeString(s.host);
  q.writeString(s.term);
  q.writeBool(s.auditCommand);
  q.writeBool(s.interactive);
  q.writeString(s.actualUser);
  q.writeString(s.clientGuid);
  std::string blob = s.startTime;
  if (blob.empty()) {
    struct timeval now;
    gettimeofday(&now, nullptr);
    blob = TimeBlob(now);
  }
  q.writeBlob(blob.data(), static_cast<uint32_t>(blob.size()));
  q.writeInt32(static_cast<int32_t>(s.args.size()));
  for (const std::string& a : s.args) q.writeString(a);
}

struct Started {
  bool started = false;
  int status = -1;
  std::string guid, record, existingId;
};

// Sends a type-207 start; the reply's items.
inline Started SendStart(MIRX2ClientSession& c, const Start& s) {
  ReplyMsg a;
  Ask(c, 207, a, [&](RequestMsg& q) { WriteStart(q, s); });
  Started r;
  r.started = a.readBool();
  r.status = a.readInt32();
  if (r.started) {
    r.guid = a.readBlob();
    r.record = a.readBlob();
  } else if (r.status == 4) {
    r.existingId = a.readString();
  }
  return r;
}

// The calling process resumes the session `st` on terminal `tty` (type 44);
// the reply's status.
inline int SendResume(MIRX2ClientSession& c, const Started& st, const std::string& tty) {
  ReplyMsg a;
  Ask(c, 44, a, [&](RequestMsg& q) {
    q.writeBlob(st.guid.data(), 16);
    q.writeString(tty);
    q.writeInt32(getsid(0));
    q.writeBlob(st.record.data(), static_cast<uint32_t>(st.record.size()));
    q.writeInt32(getpid());
    q.writeInt32(getpgrp());
  });
  return a.readInt32();
}

}  // namespace auditsvcdtest

#endif
