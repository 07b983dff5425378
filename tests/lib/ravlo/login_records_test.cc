#include "ravlo/login_records.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utmpx.h>

#include <fcntl.h>
#include <signal.h>

#include <set>
#include <vector>

#include "tests/lib/ravlo/ravlo_fixture.h"

namespace {

using ravlotest::Spit;

void Login(const char* line, const char* id, pid_t pid, const char* user, const char* host) {
  struct utmpx u;
  memset(&u, 0, sizeof u);
  u.ut_type = USER_PROCESS;
  u.ut_pid = pid;
  strncpy(u.ut_line, line, sizeof u.ut_line);
  strncpy(u.ut_id, id, sizeof u.ut_id);
  strncpy(u.ut_user, user, sizeof u.ut_user);
  strncpy(u.ut_host, host, sizeof u.ut_host);
  u.ut_tv.tv_sec = 1700000000;
  setutxent();
  ASSERT_NE(pututxline(&u), nullptr);
  endutxent();
}

std::vector<struct utmpx> Records() {
  std::vector<struct utmpx> out;
  setutxent();
  while (struct utmpx* r = getutxent()) out.push_back(*r);
  endutxent();
  return out;
}

std::string Dump() {
  FILE* p = popen("utmpdump /var/run/utmp 2>/dev/null", "r");
  std::string out;
  char buf[512];
  while (p && fgets(buf, sizeof buf, p)) out += buf;
  if (p) pclose(p);
  return out;
}

harness::Isolated UtmpHost() {
  harness::Isolated iso = ravlotest::Host();
  iso.file("/var/run/utmp", "");
  return iso;
}

TEST(LoginRecords, SessionIdentifiers) {
  const struct {
    const char* pty;
    std::string id;
  } cases[] = {{"/dev/pts/12", std::string("$12\0", 4)},
               {"/dev/pts/120", "$120"},
               {"/dev/pts/123", "$123"},
               {"/dev/pts/5", std::string("$5\0\0", 4)},
               {"/dev/pts/1000", "$A00"},
               {"/dev/pts/1001", "$A01"}};
  for (const auto& c : cases) EXPECT_EQ(ravlo::SessionRecordId(c.pty), c.id) << c.pty;
  // No two ptys of the kernel's range share an identifier.
  std::set<std::string> seen;
  for (int n = 0; n < 20000; ++n)
    EXPECT_TRUE(seen.insert(ravlo::SessionRecordId("/dev/pts/" + std::to_string(n))).second) << n;
}

TEST(LoginRecords, MoveToAuditedPtyAndEnd) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = UtmpHost();
  EXPECT_TRUE(iso.run([] {
    Login("pts/3", "ts/3", 4321, "alice", "10.0.0.5");
    Login("pts/4", "ts/4", 4322, "bob", "10.0.0.6");
    EXPECT_FALSE(ravlo::AddIntoUtmp("/dev/pts/9", "/dev/pts/12"));  // no login record
    EXPECT_FALSE(ravlo::AddIntoUtmp("/dev/p3", "/dev/pts/12"));      // too short
    size_t before = Records().size();
    ASSERT_TRUE(ravlo::AddIntoUtmp("/dev/pts/3", "/dev/pts/12"));
    ASSERT_TRUE(ravlo::AddIntoUtmp("/dev/pts/4", "/dev/pts/120"));
    auto recs = Records();
    EXPECT_EQ(recs.size(), before + 2);
    int live12 = 0, live120 = 0, dead = 0;
    for (const auto& r : recs) {
      std::string line(r.ut_line, strnlen(r.ut_line, sizeof r.ut_line));
      std::string id(r.ut_id, strnlen(r.ut_id, sizeof r.ut_id));
      if (r.ut_type == USER_PROCESS && line == "pts/12") {
        ++live12;
        EXPECT_EQ(id, "$12");
        EXPECT_STREQ(r.ut_user, "alice");
        EXPECT_EQ(r.ut_pid, 4321);
        EXPECT_STREQ(r.ut_host, "10.0.0.5");
      }
      if (r.ut_type == USER_PROCESS && line == "pts/120") {
        ++live120;
        EXPECT_EQ(id, "$120");
        EXPECT_STREQ(r.ut_user, "bob");
      }
      if (r.ut_type == DEAD_PROCESS) {
        ++dead;
        EXPECT_EQ(line, "");
        EXPECT_EQ(r.ut_user[0], '\0');
        EXPECT_EQ(r.ut_host[0], '\0');
        EXPECT_EQ(r.ut_tv.tv_sec, 0);
      }
    }
    EXPECT_EQ(live12, 1);
    EXPECT_EQ(live120, 1);
    EXPECT_EQ(dead, 2);
    std::string dump = Dump();
    EXPECT_NE(dump.find("[7] [04321] [$12 ] [alice"), std::string::npos) << dump;
    EXPECT_NE(dump.find("[7] [04322] [$120] [bob"), std::string::npos) << dump;
    EXPECT_NE(dump.find("[8] [04321] [ts/3]"), std::string::npos) << dump;
    // The end of the session: the pty's record dies, its host stays.
    EXPECT_TRUE(ravlo::RemoveFromUtmp("/dev/pts$12"));
    EXPECT_TRUE(ravlo::RemoveFromUtmp("/dev/pts/77"));
    EXPECT_FALSE(ravlo::RemoveFromUtmp("/dev/pts"));
    for (const auto& r : Records())
      if (std::string(r.ut_id, strnlen(r.ut_id, 4)) == "$12") {
        EXPECT_EQ(r.ut_type, DEAD_PROCESS);
        EXPECT_STREQ(r.ut_host, "10.0.0.5");
      }
    dump = Dump();
    EXPECT_NE(dump.find("[7] [04322] [$120]"), std::string::npos) << dump;
  }));
}

TEST(LoginRecords, RemoteInfoFromEnvironmentIsMarked) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = UtmpHost();
  EXPECT_TRUE(iso.run([] {
    // Standard input of a test is no terminal and no socket.
    int devnull = open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    std::string host, address;
    bool env = false;
    unsetenv("SSH_CLIENT");
    unsetenv("SSH_CONNECTION");
    unsetenv("REMOTEHOST");
    unsetenv("DISPLAY");
    ravlo::GetUsersRemoteInfo(host, address, &env);
    EXPECT_EQ(host, "");
    EXPECT_EQ(address, "");
    EXPECT_FALSE(env);
    setenv("SSH_CLIENT", "127.0.0.1 40000 22", 1);
    ravlo::GetUsersRemoteInfo(host, address, &env);
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_FALSE(host.empty());  // the reverse lookup of the loopback address
    EXPECT_TRUE(env);
    unsetenv("SSH_CLIENT");
    setenv("DISPLAY", ":0", 1);
    ravlo::GetUsersRemoteInfo(host, address, &env);
    EXPECT_EQ(host, ":0");
    EXPECT_EQ(address, "");
    EXPECT_TRUE(env);
  }));
}

TEST(LoginRecords, AlwaysAllowedUsersAndIdlinkd) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = UtmpHost();
  EXPECT_TRUE(iso.run([] {
    EXPECT_TRUE(ravlo::IsAlwaysAllowedUser("root"));
    EXPECT_FALSE(ravlo::IsAlwaysAllowedUser(""));
    Spit("/etc/pellum/pellum.conf", "swrap.user.alwaysallowed.list: ops, admin\n");
    EXPECT_FALSE(ravlo::IsAlwaysAllowedUser("root"));
    EXPECT_TRUE(ravlo::IsAlwaysAllowedUser("admin"));
    EXPECT_FALSE(ravlo::IsAlwaysAllowedUser("Admin"));

    EXPECT_FALSE(ravlo::IsIdlinkdAlive());
    for (const char* text : {"", "0", "-1", "abc"}) {
      Spit("/var/run/idlinkd.pid", text);
      EXPECT_FALSE(ravlo::IsIdlinkdAlive()) << text;
    }
    Spit("/var/run/idlinkd.pid", std::to_string(getpid()) + "\n");
    EXPECT_TRUE(ravlo::IsIdlinkdAlive());
    pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    Spit("/var/run/idlinkd.pid", std::to_string(child));
    EXPECT_FALSE(ravlo::IsIdlinkdAlive());
    // A live process of another user counts.
    pid_t other = fork();
    if (other == 0) {
      if (setresuid(65534, 65534, 65534) == 0) pause();
      _exit(1);
    }
    usleep(100000);
    Spit("/var/run/idlinkd.pid", std::to_string(other));
    pid_t probe = fork();
    if (probe == 0) {
      if (setresuid(1, 1, 1) != 0) _exit(2);
      _exit(ravlo::IsIdlinkdAlive() ? 0 : 3);
    }
    int st;
    waitpid(probe, &st, 0);
    EXPECT_EQ(WEXITSTATUS(st), 0);
    kill(other, SIGKILL);
    waitpid(other, nullptr, 0);
  }));
}

}  // namespace

namespace {

// A login on a real pseudo-terminal whose record names the remote host.
TEST(LoginRecords, RemoteInfoFromTheLoginRecord) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso = UtmpHost();
  EXPECT_TRUE(iso.run([] {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::string slave = ptsname(master);
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    std::string line = slave.substr(5);
    Login(line.c_str(), line.substr(line.size() > 4 ? line.size() - 4 : 0).c_str(), 999999,
          "alice", "localhost");
    dup2(fd, 0);
    setenv("DISPLAY", ":9", 1);  // not consulted: the record has a host
    std::string host, address;
    bool env = true;
    ravlo::GetUsersRemoteInfo(host, address, &env);
    EXPECT_EQ(host, "localhost");
    EXPECT_EQ(address, "127.0.0.1");
    EXPECT_FALSE(env);
    close(fd);
    close(master);
  }));
}

}  // namespace
