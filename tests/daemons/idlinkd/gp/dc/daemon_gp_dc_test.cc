// The daemon program joined as the gp fixture's gphost, with a recording
// mapper driver and the build tree's SYSVOL helper: the gpworker's start-up
// run, the PAM machine-policy and login requests, and the legacy policy
// update.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>

#include "harness/tempdir.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/daemons/idlinkd/dc/private_tmp.h"
#include "tests/daemons/idlinkd/gp/dc/gp_env.h"

namespace {

using namespace daemonrun;  // NOLINT: the daemon tests' helpers

using gptest::kDriver;
using gptest::kDriverLog;
const char kTestPol[] = "software/policies/ostrel/gptest/Registry.pol";

// One current-protocol request as root: 711 with a user name, or 716.
// The reply's first field (int32 or bool), or -2 when there is none.
int Ask(MsgType type, const char* user) {
  MsgStatus st = 0;
  SessionClientData* s =
      SessionConnectWithTimeout(kSocket2, GetMsgTable(), 10, 120, 5, MIRX2_SIGN_ALLOWED, &st);
  if (s == nullptr) return -2;
  MsgData* req = MsgNew(type, 0, GetMsgTable(), 48, &st);
  if (user != nullptr) MsgWriteString(req, user);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, 120, &st);
  MsgFree(req);
  int value = -2;
  if (reply != nullptr) {
    MsgType got = 0;
    int32_t i = 0;
    int b = 0;
    if (MsgReadMsgType(reply, &got) == 0) {
      if (user != nullptr ? MsgReadInt32(reply, &i) == 0 : MsgReadBool(reply, &b) == 0)
        value = user != nullptr ? i : b;
    }
    MsgFree(reply);
  }
  SessionClientClose(s);
  return value;
}

class DaemonGpDcTest : public gptest::GpDcTest {};

TEST_F(DaemonGpDcTest, PolicyOfTheMachineAndOfALogin) {
  harness::Isolated iso;
  iso.systemDirs().tmpfs("/usr/share/ostrel");
  dc_.isolate(iso);
  // alice's default cache lives in /tmp.
  PrivateTmp(iso);
  const std::string conf =
      "log: DEBUG\n"
      "logger.destination: " + std::string(kLog) + "\n"
      "logger.file.flush.frequency: 0\n"
      "kset.domain: " + dc_.var("DC_DNS_DOMAIN") + "\n"
      "kset.host: gphost\n"
      "kset.schema: NULL\n"
      "agent.domain: " + dc_.var("DC_DNS_DOMAIN") + "\n"
      "krb5.keytab.name: " + dc_.runDir() + "/gphost.keytab\n"
      "agent.machine.principal: " + Escaped("GPHOST$@" + dc_.realm()) + "\n"
      "gp.mappers.runmappers: " + kDriver + "\n"
      "gp.user.disabled: false\n";
  iso.file("/etc/ostrel/ostrel.conf", conf);
  iso.file("/usr/share/ostrel/sbin/agentguard", kStandIn, 0755);
  iso.file(kDriver, std::string("#!/bin/sh\necho \"$*\" >> ") + kDriverLog + "\n", 0755);
  EXPECT_TRUE(iso.run([&] {
    chmod("/var/ostrel/mappers", 0755);
    ASSERT_NO_THROW(harness::CopyFile(gptest::kHelper, "/usr/share/ostrel/sbin/gpfetch"));
    const std::string machine = "/var/ostrel/reg/machine/";
    RunResult started = RunDaemon({});
    ASSERT_EQ(0, started.rc) << started.err;
    ASSERT_TRUE(WaitFor([] { return ControlPing(2) >= 0 && LegacyPing(); })) << ReadAll(kLog);
    const pid_t pid = DaemonPid();
    ASSERT_GT(pid, 0);
    // The start-up run, or the first pass after it once the agent is bound.
    ASSERT_TRUE(WaitFor([] { return ReadAll(kDriverLog).find(" boot\n") != std::string::npos ||
                                    ReadAll(kDriverLog).find(" refresh\n") != std::string::npos; },
                        90000))
        << ReadAll(kLog);
    // Ready once that run has ended (the driver runs before its report).
    EXPECT_TRUE(WaitFor([] { return Ask(716, nullptr) == 1; }, 60000));
    const std::string applied = ReadAll(machine + "applied_policies");
    EXPECT_EQ(0u, applied.find(gp_["GP_ENFORCED_DN"] + "\n")) << applied;
    EXPECT_EQ(std::string::npos, applied.find(gp_["GP_DENIED_DN"])) << applied;
    EXPECT_EQ(std::string::npos, applied.find(gp_["GP_DISABLED_DN"])) << applied;
    const std::string first = ReadAll(machine + kTestPol);
    EXPECT_NE(std::string::npos, first.find("winner;1;6;domain\n")) << first;

    // The legacy update applies the machine's policy again.
    {
      torvic::LocalRpcSession root(kSocket1, false, false);
      root.authenticateProcess();
      torvic::IPCRequest request(IPC_UPDATE_GP);
      request += 0;
      torvic::IPCReply reply;
      request.execute(root.fd(), &reply);
      torvic::IPCStatus status = torvic::ReadStatus(reply);
      EXPECT_EQ(0, status.result) << status.text;
      EXPECT_EQ("Success", status.text);
    }
    EXPECT_NE(std::string::npos, ReadAll(kDriverLog).find(" force\n"));
    EXPECT_EQ(first, ReadAll(machine + "software/policies/ostrel/gptest/Previous.pol"));

    // alice's login, with her ticket in her default cache.
    const std::string kinit = "echo '" + dc_.user("alice")->password +
                              "' | kinit -c FILE:/tmp/krb5cc_10001 alice@" + dc_.realm() +
                              " >/dev/null";
    ASSERT_EQ(0, system(kinit.c_str()));
    EXPECT_EQ(0, Ask(711, "alice"));
    const std::string alice = "/var/ostrel/reg/users/alice/";
    const std::string pol = ReadAll(alice + kTestPol);
    EXPECT_NE(std::string::npos, pol.find("usersub;1;3;yes\n")) << pol << ReadAll(kLog);
    struct stat st;
    ASSERT_EQ(0, stat((alice + "gp.report").c_str(), &st));
    EXPECT_EQ(10001u, st.st_uid);
    EXPECT_EQ(10000u, st.st_gid);
    EXPECT_EQ(0600u, st.st_mode & 07777);
    EXPECT_NE(std::string::npos, ReadAll(kDriverLog).find("user map alice login\n"));
    EXPECT_TRUE(Alive(pid));
    kill(pid, SIGKILL);
    pid_t w = WatchdogPid();
    if (Alive(w) && harness::InOurNamespace(w)) kill(w, SIGKILL);
  }));
}

}  // namespace
