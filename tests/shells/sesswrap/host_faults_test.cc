// The audit daemon's faults as a host meets them: the daemon program itself,
// the name-service module first in the switch, the wrapper as a user's
// login shell on a terminal and a command hooked through the installed
// command wrapper. For each state of the daemon a login, a passwd lookup and
// the hooked command are timed, with what the user sees; and a session that
// outlives a restart of the daemon is recorded from the moment the daemon is
// back.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>

#include "nss/nss_fixture.h"
#include "shells/sesswrap/wrapper_session.h"

namespace {

using namespace sesswraptest;
using auditsvcdtest::Decoded;

constexpr const char* kInstalledCommandWrapper = "/usr/share/ostrel/bin/cmdwrap";
constexpr const char* kCommand = "/opt/bin/democmd";
constexpr const char* kDaemonLog = "/var/pellum/auditsvcd.log";
constexpr const char* kPidFile = "/var/run/auditsvcd.pid";
constexpr const char* kEnter = "Press Enter to continue...";
constexpr const char* kNoDaemon = "Varmont was unable to establish communication with the Varmont daemon.";

long long Ms() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// The installed defaults but for the users' levels and the daemon's log:
// alice must be audited, bob is left to the system, carol is not audited.
harness::Isolated HostNamespace() {
  harness::Isolated iso =
      Namespace("nss.user.override.userlist: alice:audit_required,carol:no_audit\n" + ProgramDaemonConf());
  iso.tmpfs("/opt").tmpfs("/usr/share/ostrel");
  iso.file("/etc/nsswitch.conf", "passwd: pellum files\ngroup: files\nshadow: files\n");
  iso.file("/etc/ostrel/user.ignore", "").file("/etc/ostrel/uid.ignore", "");
  // The directory client as far as the auditing half looks at it: its daemon
  // program, and its client library with an empty table (no directory).
  iso.file("/usr/sbin/idlinkd", "#!/bin/sh\nexit 0\n", 0755);
  iso.bind("/usr/share/ostrel/lib/libquil.so", QUIL_LIB);
  iso.file("/etc/ostrel/quil.table", "");
  iso.bind(nsstest::kModuleTarget, NSS_MODULE);
  return iso;
}

// The users, the wrapper's per-shell copies, the audit-trail library the
// wrappers send their events through, and the command hooked as a link to
// the installed command wrapper with its real program beside it.
bool InstallHost() {
  if (!UsePasswd()) return false;
  mkdir("/opt/bin", 0755);
  mkdir("/usr/share/ostrel/bin", 0755);
  mkdir("/usr/share/ostrel/lib", 0755);
  try {
    harness::CopyFile(TRAILPROXY_LIB, "/usr/share/ostrel/lib/libtrailproxy.so");
    harness::CopyFile(CMDWRAP_BIN, kInstalledCommandWrapper, 0755);
    harness::CopyFile(PRINT_ARGS_BIN, std::string(kCommand) + ".vnaudit", 0755);
  } catch (const std::exception& e) {
    ADD_FAILURE() << e.what();
    return false;
  }
  return symlink(kInstalledCommandWrapper, kCommand) == 0;
}

std::vector<std::string> UserEnvironment() {
  std::vector<std::string> env = {"PATH=/opt/bin:/usr/bin:/bin", "TERM=xterm", "HOME=/", "LANG=C"};
  // The module in every program of the host is instrumented in that build.
  if (*SANITIZER_PRELOAD) env.push_back(std::string("LD_PRELOAD=") + SANITIZER_PRELOAD);
  return env;
}

harness::PtySpawn Login(uid_t uid) {
  harness::PtySpawn s = Wrapper(uid);
  s.env = UserEnvironment();
  s.env.push_back("SHELL=/bin/pellum");
  return s;
}

harness::PtySpawn HookedCommand(uid_t uid) {
  harness::PtySpawn s;
  s.program = kCommand;
  s.argv = {"democmd", "x"};
  s.env = UserEnvironment();
  s.uid = s.gid = uid;
  return s;
}

// What one try gave: the milliseconds until the terminal showed what
// decides it (a prompt, the message, the command's output), the exit
// status, and the text shown.
struct Seen {
  long long ms = -1;
  int status = -1;
  std::string text;
};

// Runs `s` until the terminal shows `until`, then types `answer` (the
// shell's exit, or Enter at the message) and collects the exit status.
Seen OnTerminal(const harness::PtySpawn& s, const std::string& until, const std::string& answer) {
  Seen r;
  long long t0 = Ms();
  harness::PtyDriver w(s);
  bool shown = w.expect(until, 120000);
  r.ms = Ms() - t0;
  if (shown && !answer.empty()) w.type(answer);
  r.status = w.wait(60000);
  r.text = w.output();
  if (!shown) r.ms = -1;
  return r;
}

// getent passwd `keys` (one process): the time and the lines.
Seen Lookup(const std::vector<std::string>& keys) {
  Seen r;
  std::vector<std::string> argv = {"/usr/bin/getent", "passwd"};
  argv.insert(argv.end(), keys.begin(), keys.end());
  long long t0 = Ms();
  nsstest::Ran ran = nsstest::RunProgram(argv);
  r.ms = Ms() - t0;
  r.status = ran.status;
  r.text = ran.out;
  if (!r.text.empty() && r.text.back() == '\n') r.text.pop_back();
  return r;
}

// One line of what the terminal showed, its line ends as blanks.
std::string Shown(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out.size() > 150 ? out.substr(0, 147) + "..." : out;
}

// What a try is expected to give: the text that decides it, the answer to
// type, the exit status.
struct Outcome {
  std::string until, answer;
  int status;
};

const Outcome kShell = {"$ ", "exit 0\r", 0};
const Outcome kRefusedLogin = {kEnter, "\r", 2};
const Outcome kCommandRan = {"[democmd][x]", "", 7};
const Outcome kRefusedCommand = {kEnter, "\r", 1};

struct State {
  const char* name;
  std::function<void(ProgramDaemon&)> enter;  // puts the running daemon into the state
  Outcome alice, bob, command;
  const char* aliceShell;   // the shell getent hands out for alice
  long long boundMs;        // for each try, with a margin for a loaded machine
};

void Killed(ProgramDaemon& d) { d.signal(SIGKILL); }

const State kStates[] = {
    {"up", [](ProgramDaemon&) {}, kShell, kShell, kCommandRan, "/bin/qvmx/bash", 20000},
    // The daemon stopped: its socket takes connections that nobody serves.
    {"hung", [](ProgramDaemon& d) { d.signal(SIGSTOP); }, kRefusedLogin, kRefusedLogin, kRefusedCommand, "/bin/false",
     10000},
    // Its socket and pid files stay.
    {"killed", Killed, kRefusedLogin, kRefusedLogin, kRefusedCommand, "/bin/false", 10000},
    {"socket left behind",
     [](ProgramDaemon& d) {
       Killed(d);
       unlink(kPidFile);
     },
     kRefusedLogin, kRefusedLogin, kRefusedCommand, "/bin/false", 10000},
    {"socket gone",
     [](ProgramDaemon& d) {
       Killed(d);
       unlink(kPidFile);
       unlink(kSocket);
     },
     kRefusedLogin, kRefusedLogin, kRefusedCommand, "/bin/false", 10000},
    {"restarted",
     [](ProgramDaemon& d) {
       Killed(d);
       d.start();
     },
     kShell, kShell, kCommandRan, "/bin/qvmx/bash", 20000},
};

void Expect(const char* state, const char* what, const Seen& seen, const Outcome& want, long long boundMs) {
  EXPECT_GE(seen.ms, 0) << state << ", " << what << ": never showed \"" << want.until << "\":\n" << seen.text;
  EXPECT_LE(seen.ms, boundMs) << state << ", " << what;
  EXPECT_EQ(seen.status, want.status) << state << ", " << what << ":\n" << seen.text;
  if (want.until == kEnter) {
    EXPECT_NE(seen.text.find(kNoDaemon), std::string::npos) << state << ", " << what << ":\n" << seen.text;
  }
}

void Row(const State& st) {
  ASSERT_TRUE(InstallHost());
  ProgramDaemon daemon;
  ASSERT_TRUE(daemon.ready()) << harness::ReadFile(kDaemonLog);
  st.enter(daemon);
  Seen getent = Lookup({"alice"});
  // One process looking up several users pays a daemon that does not
  // answer once, not once per user (each would cost the 2 s bound).
  Seen several = Lookup({"alice", "bob", "carol"});
  Seen alice = OnTerminal(Login(kAlice), st.alice.until, st.alice.answer);
  Seen bob = OnTerminal(Login(kBob), st.bob.until, st.bob.answer);
  Seen command = OnTerminal(HookedCommand(kAlice), st.command.until, st.command.answer);
  daemon.stop();

  EXPECT_EQ(getent.status, 0) << st.name;
  EXPECT_EQ(getent.text, std::string("alice:x:1001:1001:Alice:/:") + st.aliceShell) << st.name;
  EXPECT_LE(getent.ms, st.boundMs) << st.name;
  EXPECT_EQ(several.status, 0) << st.name;
  EXPECT_EQ(std::count(several.text.begin(), several.text.end(), '\n'), 2) << st.name << ":\n" << several.text;
  EXPECT_LT(several.ms, 5000) << st.name;
  Expect(st.name, "alice's login", alice, st.alice, st.boundMs);
  Expect(st.name, "bob's login", bob, st.bob, st.boundMs);
  Expect(st.name, "the hooked command", command, st.command, st.boundMs);
  printf("| %s | %lld ms: %s; three users %lld ms | %lld ms, exit %d: %s | %lld ms, exit %d: %s | %lld ms, exit %d: %s |\n", st.name,
         getent.ms, getent.text.c_str(), several.ms, alice.ms, alice.status, Shown(alice.text).c_str(), bob.ms, bob.status,
         Shown(bob.text).c_str(), command.ms, command.status, Shown(command.text).c_str());
  fflush(stdout);
}

TEST(HostFaults, EachStateOfTheDaemonAsALoginALookupAndAHookedCommandMeetIt) {
  ISOLATED_OR_SKIP();
  printf("| daemon | getent passwd alice; alice, bob, carol | alice logs in | bob logs in | alice runs the hooked command |\n");
  for (const State& st : kStates) {
    EXPECT_TRUE(HostNamespace().run([&st] { Row(st); })) << st.name;
  }
}

// The lines of the daemon's log that hold `text` at WARN or above.
size_t Warnings(const std::string& text) {
  size_t n = 0;
  std::istringstream in(harness::ReadFile(kDaemonLog));
  for (std::string l; std::getline(in, l);) {
    bool warns = l.find(" WARN ") != std::string::npos || l.find(" ERROR ") != std::string::npos;
    n += warns && l.find(text) != std::string::npos;
  }
  return n;
}

// A free user's session floods the terminal while the daemon is killed and
// started again: the wrapper finds the daemon back while the flood goes on,
// and everything shown from then on is in the spool, in one run of numbers;
// what was lost while the daemon was away is a gap in the numbers before
// the resumed session's continuation record.
void ASessionOutlivesARestartBody() {
  ASSERT_TRUE(InstallHost());
  ProgramDaemon daemon;
  harness::PtyDriver w(Login(kBob));
  ASSERT_TRUE(w.expect("$ ")) << w.output();
  zolt::Guid guid = SessionOf(w);
  size_t start = w.output().size();
  long long started = Ms();
  w.type("seq 1 3000000; echo flood-done\r");
  ASSERT_TRUE(w.expect("\n200000\r\n", 120000));
  long long beforeMs = Ms() - started;
  size_t before = w.output().size() - start;
  daemon.signal(SIGKILL);
  ASSERT_TRUE(w.expect("\n900000\r\n", 120000));
  daemon.start();
  ASSERT_TRUE(daemon.ready());
  size_t back = w.output().size();
  long long t0 = Ms();
  ASSERT_TRUE(w.expect("flood-done\r\n", 300000)) << w.unread().size();
  long long floodMs = Ms() - t0;
  size_t flooded = w.output().size() - back;
  ASSERT_TRUE(w.expect("$ "));
  // carol is not audited: her login, dropping out, tells the daemon nothing.
  {
    harness::PtyDriver c(Login(kCarol));
    ASSERT_TRUE(c.expect("$ ")) << c.output();
    c.type("exit 0\r");
    EXPECT_EQ(c.wait(), 0);
  }
  w.type("exit 0\r");
  EXPECT_EQ(w.wait(), 0);
  EXPECT_EQ(daemon.stop(), 0);

  std::vector<Decoded> records = SpoolRecords(guid);
  std::map<uint64_t, const Decoded*> byNumber;
  size_t continuations = 0;
  for (const Decoded& d : records) {
    if (d.type == 'D' || d.type == 'W') byNumber.emplace(std::stoull(d.fields.at("seq")), &d);
    continuations += d.type == 'C';
  }
  EXPECT_GE(continuations, 1u);
  // The output of the numbers after the last gap.
  std::string lastRun;
  uint64_t previous = 0;
  size_t gaps = 0;
  for (const auto& n : byNumber) {
    if (n.first != previous + 1) {
      ++gaps;
      lastRun.clear();
    }
    previous = n.first;
    if (n.second->type == 'D' && n.second->fields.at("stream") == "0") lastRun += n.second->fields.at("data");
  }
  EXPECT_GE(gaps, 1u) << "the loss while the daemon was away is not marked";
  std::string since = w.output().substr(back);
  ASSERT_GE(lastRun.size(), since.size());
  EXPECT_TRUE(lastRun.compare(lastRun.size() - since.size(), since.size(), since) == 0)
      << "what the terminal showed after the daemon was back is not all in the spool";
  // Normal ends of normal sessions are no warnings.
  EXPECT_EQ(Warnings("beyond max id"), 0u);
  EXPECT_EQ(Warnings("without a started session"), 0u);
  printf("restart: %zu bytes shown before the kill in %lld ms (%.1f MB/s), %zu after the daemon was back in %lld ms "
         "(%.1f MB/s); %zu records, %zu gaps\n",
         before, beforeMs, beforeMs > 0 ? before / 1000.0 / beforeMs : 0.0, flooded, floodMs,
         floodMs > 0 ? flooded / 1000.0 / floodMs : 0.0, records.size(), gaps);
  fflush(stdout);
}

TEST(HostFaults, ASessionIsRecordedFromTheMomentARestartedDaemonIsBack) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(HostNamespace().run(ASessionOutlivesARestartBody));
}

}  // namespace
