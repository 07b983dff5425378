// rolestat against the daemon program on the test DC (zone cz, hz for the
// computer roles): the reports a user sees of himself, golden layouts of
// -V, -A and -f, the access rule and its event, the command test, unknown
// and odd names, and a daemon that breaks the connection mid-report.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/tools/directory/rolestat/dc/rules_dc.h"

namespace {

using daemonrun::LogCountWritten;
using rulesdc::kAlice;
using rulesdc::RunAt;

std::string Golden(const std::string& name) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/tests/tools/directory/rolestat/dc/" + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The rules come in the directory's order, which a new provisioning of the
// test DC changes: layouts are compared with each table's rows (a row with
// its continuation lines) sorted, and the scriptable dump (whose records the
// test also parses back) line by line in sorted order.
std::string InRulesOrderFree(const std::string& text) {
  std::vector<std::string> lines = Lines(text);
  std::string out;
  if (text.find(":NEXT:") != std::string::npos) {
    std::sort(lines.begin(), lines.end());
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
  for (size_t i = 0; i < lines.size();) {
    out += lines[i] + "\n";
    if (lines[i++].compare(0, 5, "  ---") != 0) continue;
    // Table rows up to the blank line; a line whose name column is blank
    // continues the row above.
    std::vector<std::string> rows;
    for (; i < lines.size() && !lines[i].empty(); ++i) {
      if (lines[i].compare(0, 17, std::string(17, ' ')) == 0 && !rows.empty())
        rows.back() += lines[i] + "\n";
      else
        rows.push_back(lines[i] + "\n");
    }
    std::sort(rows.begin(), rows.end());
    for (const std::string& r : rows) out += r;
  }
  return out;
}

// Compares with a golden file; with OSTREL_GOLDEN_OUT set, a differing
// output is written there for review.
void ExpectGolden(const std::string& name, const std::string& out) {
  const std::string want = Golden(name);
  EXPECT_EQ(InRulesOrderFree(out), InRulesOrderFree(want)) << name << "\n" << out;
  const char* dir = getenv("OSTREL_GOLDEN_OUT");
  if (out != want && dir != nullptr) std::ofstream(std::string(dir) + "/" + name) << out;
}

class RolestatDc : public rulesdc::RulesDc {};

TEST_F(RolestatDc, OwnReportsAndLayouts) {
  if (!HasZone("cz")) GTEST_SKIP() << "test DC without zone cz";
  InZone("cz", [] {
    programrun::Result r = RunAt(ROLESTAT, {}, kAlice);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find("Zone Status: Pallidor is enabled\nUser: alice\n"
                         "Forced into restricted environment: No\n\n"),
              0u)
        << r.out;
    const char* const rows[] = {
        "  web              Yes   webenv         \n", "  db               Yes   dbenv          \n",
        "  night            No    None           \n", "  old              No    oldenv         \n",
        "  ops              Yes   None           \n"};
    for (const char* row : rows) EXPECT_NE(r.out.find(row), std::string::npos) << row << r.out;
    EXPECT_NE(r.out.find("\n    Effective rights:\n"), std::string::npos);
    EXPECT_NE(r.out.find("\tAllow normal shell\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Privileged commands:\n"), std::string::npos);
    EXPECT_NE(r.out.find("Commands in restricted environment: webenv\n"), std::string::npos);
    // Naming himself, twice, is the same report.
    programrun::Result self = RunAt(ROLESTAT, {"alice", "alice"}, kAlice);
    EXPECT_EQ(self.status, 0);
    EXPECT_EQ(self.out, r.out);

    ExpectGolden("alice_default.txt", r.out);
    ExpectGolden("alice_verbose.txt", RunAt(ROLESTAT, {"-V"}, kAlice).out);
    ExpectGolden("alice_all.txt", RunAt(ROLESTAT, {"-A"}, kAlice).out);
    programrun::Result f = RunAt(ROLESTAT, {"-f"}, kAlice);
    EXPECT_EQ(f.status, 0);
    ExpectGolden("alice_format.txt", f.out);

    // With -d each command's diagnostic dump stands just before its row.
    programrun::Result d = RunAt(ROLESTAT, {"-d", "-c"}, kAlice);
    EXPECT_EQ(d.status, 0);
    size_t dump = d.out.find("Privileged Command Object: \n");
    ASSERT_NE(dump, std::string::npos) << d.out;
    EXPECT_LT(dump, d.out.find("\n  no-passwd        Yes   !/usr/bin/passwd"));
    EXPECT_NE(d.out.find("Roleshell Command Object: \n"), std::string::npos);

    // The dump read back: every line is alice, a group, a label and a value.
    std::set<std::string> roleNames;
    std::map<std::string, int> groups;
    std::istringstream lines(f.out);
    for (std::string line; std::getline(lines, line);) {
      size_t a = line.find(':'), b = line.find(':', a + 1), c = line.find(':', b + 1);
      ASSERT_NE(c, std::string::npos) << line;
      EXPECT_EQ(line.substr(0, a), "alice");
      const std::string group = line.substr(a + 1, b - a - 1);
      const std::string label = line.substr(b + 1, c - b - 1);
      ++groups[group];
      if (group == "ROLE" && label == "Role Name") roleNames.insert(line.substr(c + 1));
    }
    EXPECT_EQ(roleNames, (std::set<std::string>{"web", "db", "night", "old", "ops"}));
    EXPECT_EQ(groups.size(), 3u);
    EXPECT_GT(groups["PAM"], 0);
    EXPECT_GT(groups["CMD"], 0);
  });
}

TEST_F(RolestatDc, AccessRuleTestModeAndNames) {
  if (!HasZone("cz")) GTEST_SKIP() << "test DC without zone cz";
  InZone("cz", [] {
    // Another user's settings: refused, recorded.
    programrun::Result r = RunAt(ROLESTAT, {"bob"}, kAlice);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err,
              "Only root may view other user's settings\n"
              "Use rolestat with no username options to view your settings\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(LogCountWritten("|Quorvane Kelvaron|rolestat|3001|user=alice("), 1)
        << daemonrun::ReadAll(daemonrun::kLog);
    EXPECT_EQ(LogCountWritten("|bob|Only root may view other user's settings"), 1);
    r = RunAt(ROLESTAT, {"-C"}, kAlice);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.err, "Only root may view computer role settings\n");

    // Alice's own legacy client asking for bob's roles: the daemon refuses.
    pid_t pid = fork();
    if (pid == 0) {
      int result = -1;
      try {
        if (setresgid(10000, 10000, 10000) != 0 || setresuid(kAlice, kAlice, kAlice) != 0)
          _exit(2);
        torvic::LocalRpcSession alice(daemonrun::kSocket1, false, false);
        alice.authenticateProcess();
        torvic::IPCRequest request(IPC_BRULO_GET_ROLES);
        request += std::string("bob");
        torvic::IPCReply reply;
        request.execute(alice.fd(), &reply);
        result = torvic::ReadStatus(reply).result;
      } catch (const std::exception&) {
        _exit(3);
      }
      _exit(result == torvic::VALIDATION_NO_PRIVILEGE ? 0 : 4);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;

    // The command test.
    r = RunAt(ROLESTAT, {"-t", "/bin/ls -l"}, kAlice);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "Testing: User = alice command = /bin/ls -l\n"
              "User alice is not allowed to run the command via rolerun\n"
              "User alice can run the command in restricted environment.  The command will "
              "execute as 'self', noexec mode is off\n");
    r = RunAt(ROLESTAT, {"-t", "/usr/bin/id"}, kAlice);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("User alice can run the command as 'root' via rolerun, authentication "
                         "will not  be required, noexec mode is off\n"),
              std::string::npos)
        << r.out;
    r = RunAt(ROLESTAT, {"-t", "ls"}, kAlice);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "Command must include full path to the binary\n");
    // Root tests two users in order; an unknown one only adds its error.
    r = RunAt(ROLESTAT, {"-t", "/usr/bin/id", "nosuch", "alice"});
    EXPECT_EQ(r.status, 0);
    EXPECT_LT(r.out.find("Testing: User = alice"), r.out.find("Testing: User = nosuch"));
    EXPECT_NE(r.err.find("Error while testing command: Invalid user: nosuch\n"),
              std::string::npos)
        << r.err;

    // Root: names sorted, each reported once; odd and unknown names only
    // add their error line.
    r = RunAt(ROLESTAT, {"-r", "bob", "a%sb:c", "alice", "bob", "localjoe"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "ERROR: No such user named \"a%sb:c\"\n\n");
    size_t alice = r.out.find("User: alice\n"), bob = r.out.find("User: bob\n"),
           joe = r.out.find("User: localjoe\n");
    ASSERT_NE(joe, std::string::npos) << r.out;
    EXPECT_LT(alice, bob);
    EXPECT_LT(bob, joe);
    EXPECT_EQ(r.out.find("User: bob\n", bob + 1), std::string::npos);
    EXPECT_NE(r.out.find("  (bob has no roles assigned)\n"), std::string::npos) << r.out;
    // 300 names.
    std::vector<std::string> many{"-r"};
    for (int i = 299; i >= 0; --i) many.push_back("nouser" + std::to_string(1000 + i));
    r = RunAt(ROLESTAT, many);
    EXPECT_EQ(r.status, 0);
    std::string expected;
    for (int i = 0; i < 300; ++i)
      expected += "ERROR: No such user named \"nouser" + std::to_string(1000 + i) + "\"\n\n";
    EXPECT_EQ(r.err, expected);
  });
}

// Relays the legacy socket to the daemon moved aside; the first `keep`
// connections pass, every later one is closed once its client has spoken.
class BreakingRelay {
 public:
  BreakingRelay(const std::string& path, const std::string& real, int keep)
      : real_(real), keep_(keep) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        chmod(path.c_str(), 0666) != 0 || listen(fd_, 16) != 0) {
      close(fd_);
      fd_ = -1;
      return;
    }
    thread_ = std::thread([this] { loop(); });
  }
  ~BreakingRelay() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  void loop() {
    std::vector<std::thread> pumps;
    int accepted = 0;
    while (!stop_) {
      struct pollfd p = {fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      if (++accepted > keep_) {
        struct pollfd c = {client, POLLIN, 0};
        poll(&c, 1, 2000);
        close(client);
        continue;
      }
      pumps.emplace_back([this, client] { pump(client); });
    }
    for (std::thread& t : pumps) t.join();
  }
  void pump(int client) {
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a = {};
    a.sun_family = AF_UNIX;
    snprintf(a.sun_path, sizeof a.sun_path, "%s", real_.c_str());
    if (connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      struct pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      while (!stop_) {
        if (poll(p, 2, 100) <= 0) continue;
        bool done = false;
        for (int i = 0; i < 2 && !done; ++i) {
          if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
          char buf[4096];
          ssize_t n = read(p[i].fd, buf, sizeof buf);
          done = n <= 0 || send(p[1 - i].fd, buf, static_cast<size_t>(n), MSG_NOSIGNAL) != n;
        }
        if (done) break;
      }
    }
    close(server);
    close(client);
  }

  std::string real_;
  int keep_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(RolestatDc, DaemonBreakingTheConnectionMidReport) {
  if (!HasZone("cz")) GTEST_SKIP() << "test DC without zone cz";
  InZone("cz", [] {
    const std::string real = std::string(daemonrun::kSocket1) + ".real";
    ASSERT_EQ(rename(daemonrun::kSocket1, real.c_str()), 0);
    {
      // rolestat's own session passes; the rules library's is broken.
      BreakingRelay relay(daemonrun::kSocket1, real, 1);
      ASSERT_TRUE(relay.ok());
      programrun::Result r = RunAt(ROLESTAT, {}, kAlice);
      EXPECT_EQ(r.status, 6) << r.out << r.err;
      EXPECT_EQ(r.err.find("Error while communicating with Pallidor store: "), 0u) << r.err;
    }
    unlink(daemonrun::kSocket1);
    ASSERT_EQ(rename(real.c_str(), daemonrun::kSocket1), 0);
    // The daemon gone: unavailable.
    daemonrun::KillDaemon();
    ASSERT_TRUE(daemonrun::WaitFor([] { return !daemonrun::LegacyPing(); }));
    programrun::Result r = RunAt(ROLESTAT, {}, kAlice);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "Error: idlinkd is unavailable\n");
  });
}

TEST_F(RolestatDc, ComputerRolesOfAllUsers) {
  if (!HasZone("hz")) GTEST_SKIP() << "test DC without zone hz";
  InZone("hz", [] {
    programrun::Result r = RunAt(ROLESTAT, {"-C"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("User: "), r.out.find("User: bob\n")) << r.out;
    EXPECT_NE(r.out.find("  login            Yes    webhosts             \n"), std::string::npos)
        << r.out;
    r = RunAt(ROLESTAT, {"-C", "-f"});
    EXPECT_NE(r.out.find("bob:ROLE:Computer Role:webhosts\n"), std::string::npos) << r.out;
  });
}

}  // namespace
