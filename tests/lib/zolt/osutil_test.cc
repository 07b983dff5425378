#include "zolt/osutil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utmpx.h>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "zolt/error_util.h"

namespace {

void AddLogin(const char* user, const char* line, pid_t pid, short type = USER_PROCESS) {
  struct utmpx u;
  memset(&u, 0, sizeof u);
  u.ut_type = type;
  u.ut_pid = pid;
  snprintf(u.ut_line, sizeof u.ut_line, "%s", line);
  snprintf(u.ut_id, sizeof u.ut_id, "%s", line + strlen(line) - 2);
  snprintf(u.ut_user, sizeof u.ut_user, "%s", user);
  setutxent();
  ASSERT_NE(pututxline(&u), nullptr);
  endutxent();
}

TEST(OsUtilTest, CurrentUsersFromLoginRecords) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/run").file("/run/utmp", "");
  EXPECT_TRUE(iso.run([] {
    AddLogin("bob", "pts/1", 101);
    AddLogin("alice", "pts/2", 102);
    AddLogin("bob", "pts/3", 103);
    AddLogin("gone", "pts/4", 104, DEAD_PROCESS);
    EXPECT_EQ(zolt::currentUsers(false), (std::list<std::string>{"bob", "alice", "bob"}));
    EXPECT_EQ(zolt::currentUsers(true), (std::list<std::string>{"alice", "bob"}));
    EXPECT_EQ(zolt::currentUsers(2), (std::list<std::string>{"bob", "alice", "bob"}));
    EXPECT_EQ(zolt::CurrentLogons("bob"), 2);
    EXPECT_EQ(zolt::CurrentLogons("Bob"), 0);
    EXPECT_EQ(zolt::CurrentLogons("gone"), 0);
  }));
}

TEST(OsUtilTest, JoinedNames) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.tmpfs("/var/ostrel").tmpfs("/etc/pellum")
      .file("/var/ostrel/kset.host", "Web01.Example.TEST")
      .file("/var/ostrel/kset.prew2k.host", "");
  EXPECT_TRUE(iso.run([] {
    EXPECT_EQ(zolt::longJoinedHostName(), "web01.example.test");
    EXPECT_EQ(zolt::shortJoinedHostName(), "web01");
    EXPECT_EQ(zolt::PreW2KHostName(), "web01");
    EXPECT_EQ(harness::ReadFile("/var/ostrel/kset.prew2k.host"), "web01");
    struct stat st;
    ASSERT_EQ(stat("/var/ostrel/kset.prew2k.host", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(zolt::VazHostName(), "web01$");
  }));
  harness::Isolated flat;
  flat.tmpfs("/var/ostrel").tmpfs("/etc/pellum")
      .file("/var/ostrel/kset.host", "nodots")
      .file("/var/ostrel/kset.prew2k.host", "KEPT");
  EXPECT_TRUE(flat.run([] {
    EXPECT_EQ(zolt::shortJoinedHostName(), "");
    EXPECT_EQ(zolt::PreW2KHostName(), "KEPT");
    EXPECT_EQ(zolt::VazHostName(), "kept$");
  }));
  harness::Isolated none;
  none.tmpfs("/var/ostrel").tmpfs("/etc/pellum");
  EXPECT_TRUE(none.run([] {
    EXPECT_THROW(zolt::longJoinedHostName(), zolt::IOException);
    EXPECT_THROW(zolt::PreW2KHostName(), zolt::IOException);
  }));
}

TEST(OsUtilTest, LocalNamesAndRenames) {
  std::string s = zolt::shortLocalHostName();
  EXPECT_FALSE(s.empty());
  EXPECT_EQ(s.find('.'), std::string::npos);
  for (char c : s) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  EXPECT_FALSE(zolt::longLocalHostName().empty());
  harness::TempDir dir;
  std::string a = dir.write("log.1", "data");
  zolt::gzip(a.c_str(), dir.sub("log.1.gz").c_str());
  EXPECT_EQ(harness::ReadFile(dir.sub("log.1.gz")), "data");
  zolt::gunzip(dir.sub("log.1.gz").c_str(), a.c_str());
  EXPECT_EQ(harness::ReadFile(a), "data");
  zolt::gzip(dir.sub("none").c_str(), dir.sub("x").c_str());  // reports nothing
  EXPECT_LE(zolt::timeInSeconds() - time(nullptr), 1);
}

TEST(OsUtilTest, TestConnect) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  EXPECT_EQ(zolt::TestConnect(addr), 0);
  close(listener);
  EXPECT_EQ(zolt::TestConnect(addr), 1);  // refused
}

}  // namespace
