// credchange without the daemon program: its refusals of bad input, its
// prompts on a terminal, a daemon stand-in that closes the connection in the
// middle of a request, and a set-user-ID identity that cannot be dropped.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/pty_driver.h"
#include "harness/spawn.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_server.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using harness::Mirx2Item;
using harness::Mirx2Items;
using programrun::Result;
using programrun::RunProgram;

const char kUsage[] =
    "usage: credchange [options] [user[@domain]]\n"
    "options:\n"
    "  -a, --adminuser user[@domain] administrator account\n"
    "  -p, --adminpass pw       administrator password\n"
    "  -V, --validate           validate user password\n"
    "  -o, --oldpass pw         current user password\n"
    "  -n, --newpass pw         new user password\n"
    "  -v, --version            print version information\n"
    "  -h, --help               print this help information and exit.\n";

// A joined host without a daemon (nothing listens on its sockets).
harness::Isolated JoinedHost() {
  harness::Isolated iso;
  iso.tmpfs("/etc/ostrel")
      .tmpfs("/var/ostrel")
      .tmpfs("/var/log")
      .file("/etc/ostrel/ostrel.conf", "kset.domain: example.test\nkset.host: h1\n")
      .passable(OSTREL_BINARY_DIR);
  return iso;
}

struct Seen {
  MsgType type;
  Mirx2Items items;
  std::string peerCmdline;  // the client's argument vector when it sent
};

// A daemon stand-in on the current-protocol socket: a password request
// (1400 to 1403) is recorded and its connection closed without a reply;
// audit events (1200) are recorded and answered, the rest (the client's log
// lines) only answered.
class ClosingDaemon {
 public:
  // With `answer`, a password request is answered with these items instead.
  explicit ClosingDaemon(std::optional<Mirx2Items> answer = std::nullopt) : answer_(answer) {
    listener_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    strncpy(a.sun_path, "/var/ostrel/daemon2", sizeof a.sun_path - 1);
    unlink(a.sun_path);
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(listener_, 8) == 0)
      thread_ = std::thread([this] { serve(); });
  }
  ~ClosingDaemon() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> l(m_);
    return seen_;
  }
  // The requests once `n` have arrived (or after `ms`): an audit event is
  // one-way, so its sender may be gone before it is read here.
  std::vector<Seen> seen(size_t n, int ms = 5000) {
    for (int i = 0; i < ms / 20 && seen().size() < n; ++i) usleep(20000);
    return seen();
  }

 private:
  static std::string Cmdline(int fd) {
    struct ucred cred = {};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return "";
    std::ifstream in("/proc/" + std::to_string(cred.pid) + "/cmdline");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void serve() {
    while (!stop_) {
      struct pollfd p = {listener_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      int fd = accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      // A connection of its own each: the client's log forwarding holds one
      // open beside its request.
      serving_.emplace_back([this, fd] {
        connection(fd);
        close(fd);
      });
    }
    for (std::thread& t : serving_) t.join();
  }
  void connection(int fd) {
    MsgStatus st = 0;
    SessionServerData* s = SessionAccept(fd, fd, 5, GetMsgTable(), 0, &st, nullptr);
    if (s == nullptr) return;
    for (;;) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, 20) == 0) {
        if (stop_) break;
        continue;
      }
      MsgData* request = SessionRecv(fd, s, 5, &st, nullptr);
      if (request == nullptr) break;
      Seen seen;
      MsgReadMsgType(request, &seen.type);
      harness::Mirx2ReadItems(request, &seen.items);
      MsgFree(request);
      const bool password = seen.type >= 1400 && seen.type <= 1403;
      if (password) seen.peerCmdline = Cmdline(fd);
      if (password || seen.type == 1200) {
        std::lock_guard<std::mutex> l(m_);
        seen_.push_back(seen);
      }
      if (password && !answer_) break;  // mid-request: no reply, the connection goes
      MsgData* reply = MsgNew(seen.type, 0, GetMsgTable(), 48, &st);
      bool sent = reply != nullptr && (!password || harness::Mirx2WriteItems(reply, *answer_) == 0) &&
                  MsgComplete(reply) == 0 && SessionServerSend(fd, s, reply, 5) == 0;
      MsgFree(reply);
      if (!sent) break;
    }
    SessionServerClose(s);
  }

  std::optional<Mirx2Items> answer_;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<std::thread> serving_;
  std::mutex m_;
  std::vector<Seen> seen_;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The texts of an audit event's parameters (after its fixed items).
std::vector<std::string> EventTexts(const Mirx2Items& items) {
  std::vector<std::string> texts;
  for (size_t i = 9; i + 2 < items.size(); i += 3)
    if (items[i + 2].text) texts.push_back(*items[i + 2].text);
  return texts;
}

// The argument vector as the process shows it once its passwords are wiped:
// each password's characters zeroed, its first one "*".
std::string Wiped(const std::vector<std::string>& args) {
  std::string out = std::string(CREDCHANGE) + std::string(1, '\0');
  bool next = false;
  for (const std::string& a : args) {
    std::string shown = a;
    size_t from = std::string::npos;
    if (next) from = 0;
    else if (a.rfind("--newpass=", 0) == 0) from = 10;
    else if (a.size() > 2 && (a.rfind("-o", 0) == 0 || a.rfind("-p", 0) == 0 || a.rfind("-n", 0) == 0)) from = 2;
    if (from != std::string::npos && from < a.size()) {
      for (size_t i = from; i < a.size(); ++i) shown[i] = '\0';
      shown[from] = '*';
    }
    next = a == "-o" || a == "-p" || a == "-n";
    out += shown + std::string(1, '\0');
  }
  return out;
}

TEST(Credchange, RefusesBadInputWithoutAskingTheDaemon) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    ClosingDaemon daemon;
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string out, err;
    } cases[] = {
        {{"-V", "-o", "pw", "alice", "bob"}, 7, kUsage, "Error: too many non-option arguments.\n"},
        {{"-V", "-o", "pw"}, 7, kUsage, "user account required for validate password\n"},
        {{"-p", "secret"}, 7, kUsage, "user account required for administrator set password\n"},
        {{"-a", "Administrator"}, 7, kUsage,
         "user account required for administrator set password\n"},
        {{"-a", "Administrator", "-p", "x", "-o", "old", "bob"}, 7, kUsage,
         "old password should not be used when setting the password of another user\n"},
        {{"-x"}, 7, kUsage, ""},
        {{"-o"}, 7, kUsage, ""},
        {{"-V", "-h", "-o", "pw"}, 0, kUsage, ""},
        {{"--version", "-x"}, 0, "Ostrel 5.7.0-209\n", ""},
        {{"-version"}, 0, "Ostrel 5.7.0-209\n", ""},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(CREDCHANGE, c.args);
      std::string what = c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_EQ(r.out, c.out) << what;
      EXPECT_EQ(r.err, c.err) << what;
    }
    // No request and no event for any of them.
    EXPECT_TRUE(daemon.seen(1, 1000).empty());
  }));
}

TEST(Credchange, NotJoinedIsRefusedWithAnEvent) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = programrun::UnjoinedHost();
  EXPECT_TRUE(iso.run([] {
    ClosingDaemon daemon;
    Result r = RunProgram(CREDCHANGE, {"-V", "-o", "pw", "alice"});
    EXPECT_EQ(r.status, 10) << r.err;
    EXPECT_EQ(r.err, "Machine is not joined to any domain.\n");
    std::vector<Seen> seen = daemon.seen(1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].type, 1200);
    EXPECT_EQ(EventTexts(seen[0].items),
              (std::vector<std::string>{"-V -o * alice", "alice",
                                        "Machine is not joined to any domain"}));
  }));
}

// The daemon going away while it holds the request is a failure (exit 6 and
// a failure event), never a success; by then the passwords are gone from
// the argument vector and travelled only as protected blobs.
TEST(Credchange, DaemonClosingMidRequestFails) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    struct Case {
      std::vector<std::string> args;
      MsgType type;
      std::string mode, user;
    } cases[] = {
        {{"-V", "-o", "Old-Pw.1", "alice"}, 1400, "validate", "alice"},
        {{"-a", "Administrator", "-p", "Adm-Pw", "-n", "New-Pw.2", "bob"}, 1401, "change", "bob"},
        {{"-o", "Old-Pw.3", "--newpass=New-Pw.4"}, 1403, "change", "root"},
        {{"-nNew-Pw.6", "--", "-bob"}, 1402, "change", "-bob"},
    };
    // With a credential cache named, setting another user's password uses it.
    setenv("KRB5CCNAME", "FILE:/tmp/krb5cc_test", 1);
    for (const Case& c : cases) {
      ClosingDaemon daemon;
      Result r = RunProgram(CREDCHANGE, c.args);
      std::string what = c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, 6) << what << r.err << ReadFile("/var/log/quorvane_client.log");
      EXPECT_EQ(r.out, "") << what;
      EXPECT_NE(r.err.find("Password " + c.mode + " failed for user " + c.user + "\n"),
                std::string::npos)
          << what << r.err;
      std::vector<Seen> seen = daemon.seen(2);
      ASSERT_EQ(seen.size(), 2u) << what;
      EXPECT_EQ(seen[0].type, c.type) << what;
      EXPECT_EQ(seen[0].peerCmdline, Wiped(c.args)) << what;
      for (const Mirx2Item& item : seen[0].items) {
        if (item.kind == Mirx2Item::kString && item.text) {
          EXPECT_EQ(item.text->find("Pw."), std::string::npos) << what << ": " << item;
        }
      }
      EXPECT_EQ(seen[1].type, 1200) << what;
      std::vector<std::string> texts = EventTexts(seen[1].items);
      ASSERT_EQ(texts.size(), 3u) << what;
      EXPECT_EQ(texts[2], "Other misc errors") << what;
      EXPECT_EQ(texts[0].find("Pw."), std::string::npos) << what << texts[0];
    }
  }));
}

// The daemon's answers as the user sees them: message, exit code and the
// failure event's text; a Kerberos failure by its code.
TEST(Credchange, AnswersBecomeMessagesAndExitCodes) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    const std::string later =
        "Account cannot be accessed at this time.\nPlease contact your system administrator.\n";
    const std::string perm =
        "You do not have permission to change this users password.\n"
        "Please contact your system administrator.\n";
    const std::string invalid = "Invalid username or password\n";
    auto krb = [](int32_t code) {
      return Mirx2Items{Mirx2Item::Int32(9), Mirx2Item::Int32(code),
                        Mirx2Item::String(std::string("kdc says no"))};
    };
    auto status = [](int32_t s) { return Mirx2Items{Mirx2Item::Int32(s)}; };
    struct Case {
      Mirx2Items answer;
      int exit;
      std::string err, event;
    } cases[] = {
        {status(0), 0, "", ""},
        {status(1), 19, invalid, "Username or password is incorrect"},
        {status(2), 19, invalid, "Username or password is incorrect"},
        {status(3), 20, later, "Account has been disabled"},
        {status(4), 24, "Password expired - access denied\n", "Account password has expired"},
        {status(5), 32,
         "The password change operation failed due to a policy restriction set by\n"
         "the Active Directory administrator. This may be due to the new password\n"
         "length, lack of complexity or a minimum age for the current password.\n",
         "Policy not matched"},
        {status(6), 33, "Password change for this user has been rejected from Active Directory\n",
         "Password change rejected"},
        {status(7), 21, later, "Account has expired"},
        {status(8), 34, later, "Workstation denied"},
        {status(10), 27, perm, "Permission denied"},
        {status(17), 35, "Account does not exist in Active Directory.\n",
         "Active Directory user not found"},
        {status(32), 35, "Account does not exist in Active Directory.\n",
         "Active Directory user not found"},
        {status(11), 6, "", "Other misc errors"},
        {krb(5), 27, "Error: kdc says no (5)\n" + perm, "Permission denied"},
        {krb(-1765328378), 19, "Error: kdc says no (-1765328378)\n" + invalid,
         "Username or password is incorrect"},
        {krb(-1765328360), 19, "Error: kdc says no (-1765328360)\n" + invalid,
         "Username or password is incorrect"},
        {krb(-1765328353), 19, "Error: kdc says no (-1765328353)\n" + invalid,
         "Username or password is incorrect"},
        {krb(-1765328366), 20, "Error: kdc says no (-1765328366)\n" + later,
         "Account has been disabled"},
        {krb(-1765328364), 20, "Error: kdc says no (-1765328364)\n" + later,
         "Account has been disabled"},
        // Any other code is a rejected change.
        {krb(42), 33,
         "Error: kdc says no (42)\n"
         "Password change for this user has been rejected from Active Directory\n",
         "Password change rejected"},
        // A Kerberos failure whose code is missing is no answer at all.
        {status(9), 6, "", "Other misc errors"},
    };
    for (const Case& c : cases) {
      ClosingDaemon daemon(c.answer);
      Result r = RunProgram(CREDCHANGE, {"-a", "Administrator", "-p", "x", "-n", "New-Pw.1", "bob"});
      std::string what = "status " + std::to_string(c.answer[0].number) +
                         (c.answer.size() > 1 ? " code " + std::to_string(c.answer[1].number) : "");
      EXPECT_EQ(r.status, c.exit) << what << r.err;
      EXPECT_EQ(r.out, "") << what;
      EXPECT_EQ(r.err, c.err + (c.exit == 0 ? "" : "Password change failed for user bob\n")) << what;
      std::vector<Seen> seen = daemon.seen(2);
      std::string types;
      for (const Seen& s : seen) types += std::to_string(s.type) + " ";
      ASSERT_EQ(seen.size(), 2u) << what << ": " << types;
      std::vector<std::string> texts = EventTexts(seen[1].items);
      if (c.exit == 0) {
        EXPECT_EQ(texts, (std::vector<std::string>{"-a Administrator -p * -n * bob", "bob"}))
            << what;
      } else {
        ASSERT_EQ(texts.size(), 3u) << what;
        EXPECT_EQ(texts[2], c.event) << what;
      }
    }
  }));
}

// With password changes switched off, changes and sets are refused before
// any prompt or request; validation still asks the daemon.
TEST(Credchange, ChangesSwitchedOff) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = JoinedHost();
  iso.file("/etc/ostrel/ostrel.conf",
           "kset.domain: example.test\nkset.host: h1\npam.allow.pw.change: false\n"
           "pam.allow.pw.change.msg: Ask the help desk\n");
  EXPECT_TRUE(iso.run([] {
    ClosingDaemon daemon(Mirx2Items{Mirx2Item::Int32(0)});
    Result r = RunProgram(CREDCHANGE, {"-o", "Old-Pw.1"});
    EXPECT_EQ(r.status, 27) << r.err;
    EXPECT_EQ(r.err, "Ask the help desk\n");
    r = RunProgram(CREDCHANGE, {"-a", "Administrator", "-p", "x", "bob"});
    EXPECT_EQ(r.status, 27) << r.err;
    r = RunProgram(CREDCHANGE, {"-V", "-o", "Old-Pw.1", "alice"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Password validate with credchange successful for user alice\n");
    std::vector<MsgType> types;
    for (const Seen& s : daemon.seen(4)) types.push_back(s.type);
    EXPECT_EQ(types, (std::vector<MsgType>{1200, 1200, 1400, 1200}));
  }));
}

TEST(Credchange, PasswordsTravelAsProtectedBlobsWithTheirEnd) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    ClosingDaemon daemon;
    RunProgram(CREDCHANGE, {"-o", "Old-Pw.3", "-n", "New-Pw.4"});
    std::vector<Seen> seen = daemon.seen(1);
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen[0].type, 1403);
    const Mirx2Items& items = seen[0].items;
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0], Mirx2Item::String(std::string("root")));
    EXPECT_EQ(items[1], Mirx2Item::ProtectedBlob(std::string("New-Pw.4\0", 9)));
    EXPECT_EQ(items[2], Mirx2Item::ProtectedBlob(std::string("Old-Pw.3\0", 9)));
    EXPECT_EQ(items[3], Mirx2Item::Bool(false));
  }));
}

// The prompts go to the terminal without echo; an empty or unconfirmed new
// password ends the run before any request.
TEST(Credchange, PromptsOnTheTerminal) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    ClosingDaemon daemon;
    struct Case {
      std::vector<std::string> args;
      std::vector<std::pair<std::string, std::string>> dialogue;  // prompt, answer
      std::string error;
    } cases[] = {
        {{}, {{"(current) password: ", "Old-Pw.5"}, {"Enter new password: ", ""}},
         "Error: passwords can not be empty"},
        {{"-n", ""},
         {{"(current) password: ", "Old-Pw.5"},
          {"Enter new password: ", "New-Pw.6"},
          {"Confirm new password: ", "New-Pw.7"}},
         "Error: passwords do not match"},
        {{"-o", ""}, {{"Enter new password: ", ""}}, "Error: passwords can not be empty"},
    };
    for (const Case& c : cases) {
      harness::PtySpawn spawn;
      spawn.program = CREDCHANGE;
      spawn.argv = {"credchange"};
      for (const std::string& a : c.args) spawn.argv.push_back(a);
      spawn.env = {"PATH=/usr/bin:/bin"};
      harness::PtyDriver pty(spawn);
      ASSERT_TRUE(pty.started());
      for (const auto& [prompt, answer] : c.dialogue) {
        ASSERT_TRUE(pty.expect(prompt)) << pty.output();
        pty.type(answer + "\n");
      }
      EXPECT_TRUE(pty.expect(c.error)) << pty.output();
      EXPECT_EQ(pty.wait(), 19) << pty.output();
      for (const auto& step : c.dialogue) {
        if (!step.second.empty()) {
          EXPECT_EQ(pty.output().find(step.second), std::string::npos) << "echoed: " << pty.output();
        }
      }
    }
    // Each run recorded its failure; none sent a request.
    std::vector<Seen> seen = daemon.seen(3);
    ASSERT_EQ(seen.size(), 3u);
    for (const Seen& s : seen) {
      EXPECT_EQ(s.type, 1200);
      std::vector<std::string> texts = EventTexts(s.items);
      ASSERT_EQ(texts.size(), 3u);
      EXPECT_EQ(texts[1], "root");
      EXPECT_EQ(texts[2], "Username or password is incorrect");
    }
  }));
}

// Without a terminal a needed prompt fails at once rather than waiting.
TEST(Credchange, NoTerminalNoPrompt) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    ClosingDaemon daemon;
    pid_t pid = fork();
    if (pid == 0) {
      setsid();  // no controlling terminal
      int devnull = open("/dev/null", O_RDWR);
      dup2(devnull, 0);
      dup2(devnull, 1);
      dup2(devnull, 2);
      const char* argv[] = {CREDCHANGE, "-V", "alice", nullptr};
      harness::ExecOrReport(CREDCHANGE, const_cast<char**>(argv));
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6);
    EXPECT_TRUE(daemon.seen(1, 1000).empty());
  }));
}

// A process whose setuid() is refused (a seccomp filter answers EPERM): the
// tool stops with 6 instead of going on with the identity it could not drop.
TEST(Credchange, RefusedIdentityDropEndsTheRun) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(JoinedHost().run([] {
    ClosingDaemon daemon;
    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = fork();
    if (pid == 0) {
      dup2(err[1], 2);
      close(err[0]);
      struct sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setuid, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      struct sock_fprog prog = {sizeof filter / sizeof filter[0], filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
        _exit(125);
      const char* argv[] = {CREDCHANGE, "-V", "-o", "pw", "alice", nullptr};
      harness::ExecOrReport(CREDCHANGE, const_cast<char**>(argv));
    }
    close(err[1]);
    std::string text;
    char buf[512];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0) text.append(buf, n);
    close(err[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 6) << text;
    EXPECT_EQ(text,
              "Error: cannot set the user id to the real user id: Operation not permitted\n");
    EXPECT_TRUE(daemon.seen(1, 1000).empty());
  }));
}

}  // namespace
