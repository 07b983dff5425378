// The legacy-protocol session against an independent peer written in Python
// (tests/platform/libmirx/legacy_peer.py), which decodes every request on its own.
#include "platform/libmirx/ipc_connect.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string.h>

#include <chrono>
#include <string>
#include <thread>

#include "gtest/gtest.h"
#include "harness/tempdir.h"

extern char** environ;

namespace {

struct PythonPeer {
  harness::TempDir dir;
  std::string socket = dir.sub("daemon");
  std::string dump = dir.sub("requests.json");
  pid_t pid = -1;
  PythonPeer() {
    std::string script = std::string(OSTREL_SOURCE_DIR) + "/tests/platform/libmirx/legacy_peer.py";
    const char* argv[] = {"python3", script.c_str(), socket.c_str(), dump.c_str(), nullptr};
    EXPECT_EQ(0, posix_spawnp(&pid, "python3", nullptr, nullptr, const_cast<char**>(argv), environ));
    struct stat st;
    for (int i = 0; i < 500 && stat(socket.c_str(), &st) != 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Exit status of the peer.
  int wait() {
    int status = -1;
    if (pid > 0 && waitpid(pid, &status, 0) == pid) pid = -1;
    return status;
  }
  ~PythonPeer() {
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

TEST(LocalRpcSession, AuthenticatePingEchoAndRefusedStopAgainstAnIndependentPeer) {
  PythonPeer peer;
  {
    torvic::LocalRpcSession s(peer.socket, false, false);
    s.authenticateProcess();
    torvic::ADObject figures = s.ping();
    EXPECT_EQ("1700000000123456", figures.getString(torvic::TORVIC_CPUSTAT_TIME, ""));
    EXPECT_EQ(4200, figures.getInt(torvic::TORVIC_CPUSTAT_USAGE, 0));
    EXPECT_EQ(4, figures.getInt(torvic::TORVIC_CPUSTAT_NCORE, 0));
    const unsigned char want[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    ASSERT_FALSE(figures.guid().isNull());
    EXPECT_EQ(0, memcmp(want, figures.guid().value(), sizeof want));

    torvic::IPCRequest req(IPC_LDAP_SEARCH);
    req += -5;
    req += std::string("caf\xc3\xa9");
    req += std::vector<std::string>{"x", ""};
    torvic::ADObject user("CN=alice,DC=example,DC=test");
    user["sAMAccountName"].addVal("alice");
    req += user;
    req += torvic::IPCExceptionDerived<5>("no such object");
    torvic::IPCReply reply;
    s.execute(req, reply);
    EXPECT_EQ(-5, reply.getInt());
    EXPECT_EQ("caf\xc3\xa9", reply.getString());
    EXPECT_EQ((std::vector<std::string>{"x", ""}), reply.getStringVector());
    EXPECT_EQ("alice", reply.getADObject().getString("sAMAccountName", ""));
    EXPECT_THROW(reply.getInt(), torvic::IPCExceptionDerived<5>);

    torvic::ADObject alice =
        s.getUserObj("alice", torvic::UNIX_ONLY | torvic::CHECK_AD_FIRST | torvic::GROUP_MEMBERSHIP);
    ASSERT_NE(nullptr, alice.impl());
    EXPECT_EQ(10001, alice.getInt("uidNumber", 0));
    EXPECT_EQ(2u, alice["memberOf"].size());
    EXPECT_EQ(nullptr, s.getUserObj("bob", torvic::UNIX_ONLY | torvic::CHECK_AD_FIRST |
                                               torvic::GROUP_MEMBERSHIP).impl());
    EXPECT_EQ(nullptr, s.getUserObj("alice", 0).impl());  // other flags: the peer says no

    EXPECT_TRUE(s.bruloEnabled());
    EXPECT_TRUE(s.mfaEnabled());
    EXPECT_TRUE(s.bruloIsSandboxed("restricted", false));
    EXPECT_FALSE(s.bruloIsSandboxed("free", false));
    torvic::ADObjectList roles = s.bruloGetUserRoles("alice", false);
    ASSERT_EQ(2u, roles.size());
    EXPECT_EQ("role-of-alice", roles.begin()->getString("name", ""));
    EXPECT_EQ(4u, s.bruloGetUserRolesLocal("carol", 1001, 1002).size());
    EXPECT_EQ(2u, s.bruloGetUserRolesLocal("all users", 0, 0).size());
    EXPECT_EQ(0, s.validateUserGroup("alice", {"wheel", "staff"}, true, torvic::UNIX_NAME));
    EXPECT_EQ(45, s.validateUserGroup("alice", {"wheel"}, true,
                                      torvic::UNIX_NAME | torvic::WINDOWS_NAME));

    // The daemon answered: a refusal, not a daemon out of reach.
    try {
      s.stop();
      ADD_FAILURE() << "stop not refused";
    } catch (const torvic::IOException& e) {
      ADD_FAILURE() << "a refusal thrown as IOException: " << e.what();
    } catch (const torvic::SystemException& e) {
      EXPECT_STREQ("Client lacks privilege", e.what());
    }
  }
  int status = peer.wait();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(0, WEXITSTATUS(status));
  std::string dump = harness::ReadFile(peer.dump);
  for (const char* expected :
       {"{\"opcode\": 15, \"items\": []}", "{\"opcode\": 0, \"items\": []}", "[\"int\", -5]",
        "[\"strings\", [\"x\", \"\"]]", "\"sAMAccountName\": [\"alice\"]",
        "[\"error\", 5, \"no such object\"]",
        "{\"opcode\": 11, \"items\": [[\"int\", 0], [\"int\", 0], [\"int\", 0], [\"int\", 1], "
        "[\"int\", 1], [\"int\", 0], [\"string\", \"alice\"]]}",
        "{\"opcode\": 45, \"items\": [[\"string\", \"carol\"], [\"string\", \"1001\"], "
        "[\"string\", \"1002\"]]}",
        "{\"opcode\": 10, \"items\": [[\"string\", \"alice\"], [\"strings\", [\"wheel\", "
        "\"staff\"]], [\"int\", 1], [\"int\", 2]]}",
        "[\"strings\", [\"wheel\"]], [\"int\", 1], [\"int\", 0]]}", "{\"opcode\": 1, \"items\": []}"})
    EXPECT_NE(std::string::npos, dump.find(expected)) << expected << "\n" << dump;
}

TEST(LocalRpcSession, UnreachableDaemonThrowsIOException) {
  harness::TempDir d;
  EXPECT_THROW(torvic::LocalRpcSession(d.sub("daemon"), false, false), torvic::IOException);
}

}  // namespace
