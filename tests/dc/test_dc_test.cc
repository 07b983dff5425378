// The client view of the test domain controller: fixture accounts, and a
// namespace whose /etc files reach the DC by name.
#include "dc/test_dc.h"

#include <netdb.h>
#include <arpa/inet.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/tempdir.h"
#include "harness/spawn.h"

namespace {

// Runs argv with `input` on its standard input; returns the exit status.
int RunWithInput(const std::vector<std::string>& argv, const std::string& input) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[0], 0);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    harness::ChildFailed("cannot run ", 127, args[0]);
  }
  close(fds[0]);
  ssize_t n = write(fds[1], input.data(), input.size());
  (void)n;
  close(fds[1]);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(TestDc, FixtureAccounts) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  EXPECT_EQ(dc.realm(), "EXAMPLE.TEST");
  EXPECT_EQ(dc.host(), "dc1.example.test");
  const harness::DcAccount* alice = dc.user("alice");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->uid, 10001u);
  EXPECT_EQ(alice->gid, 10000u);
  EXPECT_EQ(alice->shell, "/bin/bash");
  EXPECT_EQ(alice->home, "/home/alice");
  EXPECT_FALSE(alice->password.empty());
  ASSERT_NE(dc.user("mike"), nullptr);
  EXPECT_EQ(dc.user("mike")->flags.count("mustchange"), 1u);
  EXPECT_EQ(dc.user("nosuchuser"), nullptr);
  const harness::DcGroup* big = dc.group("bigteam");
  ASSERT_NE(big, nullptr);
  ASSERT_EQ(big->members.size(), 150u);
  EXPECT_EQ(big->members.back(), "member150");
  ASSERT_NE(dc.user("member150"), nullptr);
  EXPECT_EQ(dc.user("member150")->home, "/home/member150");
  ASSERT_NE(dc.computer("testhost"), nullptr);
  EXPECT_TRUE(dc.computer("testhost")->services.empty());
  ASSERT_NE(dc.computer("collector"), nullptr);
  EXPECT_EQ(dc.computer("collector")->services, std::vector<std::string>{"auditcollector"});
  EXPECT_TRUE(dc.computer("collector")->ou.empty());
  ASSERT_NE(dc.computer("gphost"), nullptr);
  EXPECT_TRUE(dc.computer("gphost")->services.empty());
  EXPECT_EQ(dc.computer("gphost")->ou, "gp/gpsub");
  std::vector<std::string> ous{"gp", "gp/gpsub", "gp/gpblock", "gp/gpbad", "gpdeep"};
  for (int i = 2; i <= 10; ++i) ous.push_back(ous.back() + "/d" + std::to_string(i));
  EXPECT_EQ(dc.ous(), ous);
  ASSERT_NE(dc.computer("gpdeep"), nullptr);
  EXPECT_EQ(dc.computer("gpdeep")->ou, ous.back());
  EXPECT_EQ(access((dc.runDir() + "/gphost.keytab").c_str(), R_OK), 0);
  EXPECT_EQ(dc.machinePrincipal(), "TESTHOST$@EXAMPLE.TEST");
  EXPECT_EQ(access(dc.keytab().c_str(), R_OK), 0);
  EXPECT_EQ(access(dc.var("DC_COLLECTOR_KEYTAB").c_str(), R_OK), 0);
  EXPECT_EQ(access(dc.var("DC_MACHINE_CREDS").c_str(), R_OK), 0);
}

// Tests look accounts up by number too: a number two accounts share makes
// whichever the directory returns first the answer.
TEST(TestDc, FixtureNamesAndNumbersAreDistinct) {
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  std::map<unsigned, std::string> uids, gids;
  std::set<std::string> names;
  for (const harness::DcAccount& u : dc.users()) {
    EXPECT_TRUE(names.insert(u.name).second) << u.name;
    auto seen = uids.emplace(u.uid, u.name);
    EXPECT_TRUE(seen.second) << u.name << " has the uid of " << seen.first->second;
  }
  for (const harness::DcGroup& g : dc.groups()) {
    EXPECT_TRUE(names.insert(g.name).second) << g.name;
    auto seen = gids.emplace(g.gid, g.name);
    EXPECT_TRUE(seen.second) << g.name << " has the gid of " << seen.first->second;
  }
}

TEST(TestDc, IsolatedClientFindsAndLogsIn) {
  ISOLATED_OR_SKIP();
  harness::TestDc dc;
  TEST_DC_OR_SKIP(dc);
  harness::TempDir tmp;
  harness::Isolated iso;
  dc.isolate(iso);
  EXPECT_TRUE(iso.run([&] {
    struct addrinfo hints = {}, *res = nullptr;
    hints.ai_family = AF_INET;
    ASSERT_EQ(getaddrinfo(dc.host().c_str(), nullptr, &hints, &res), 0);
    char addr[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, addr,
              sizeof addr);
    freeaddrinfo(res);
    EXPECT_STREQ(addr, "127.0.0.1");
    // /etc/krb5.conf alone must lead to the KDC.
    unsetenv("KRB5_CONFIG");
    setenv("KRB5CCNAME", ("FILE:" + tmp.sub("cc")).c_str(), 1);
    const std::string& pw = dc.user("alice")->password;
    EXPECT_EQ(RunWithInput({"kinit", "alice"}, pw + "\n"), 0);
    EXPECT_NE(RunWithInput({"kinit", "alice"}, "x" + pw + "\n"), 0);
    EXPECT_EQ(RunWithInput({"kinit", "-k", "-t", dc.keytab(), dc.machinePrincipal()}, ""), 0);
  }));
}

TEST(TestDc, ReportsWhyItIsUnavailable) {
  unsetenv("OSTREL_DC_RUN_DIR");
  // One per build tree, outside it: the file server reaches it whatever the
  // modes of the directories above the build tree.
  const std::string dflt = harness::TestDc::defaultRunDir();
  EXPECT_EQ(dflt, OSTREL_DC_DEFAULT_RUN_DIR);
  EXPECT_EQ(dflt.rfind("/var/lib/ostrel-test-dc/", 0), 0u) << dflt;
  EXPECT_EQ(dflt.find_first_of(" \t'\"\\"), std::string::npos) << dflt;
  harness::TempDir tmp;
  tmp.write("status", "unavailable: ports in use\n");
  setenv("OSTREL_DC_RUN_DIR", tmp.path().c_str(), 1);
  harness::TestDc dc;
  std::string why;
  EXPECT_FALSE(dc.load(&why));
  EXPECT_EQ(why, "ports in use");
  harness::TempDir empty;
  setenv("OSTREL_DC_RUN_DIR", empty.path().c_str(), 1);
  EXPECT_FALSE(dc.load(&why));
  EXPECT_NE(why.find("not started"), std::string::npos);
}

}  // namespace
