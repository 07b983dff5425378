// rolelogincheck against the daemon program on the test DC: the service
// rights of zone cz, the MFA answers of zone hz, local-only accounts and a
// stopped daemon, with the audit-trail events the daemon records.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/directory/rolestat/dc/rules_dc.h"

namespace {

using daemonrun::LogCountWritten;
using rulesdc::RunAt;

class RolelogincheckDc : public rulesdc::RulesDc {};

TEST_F(RolelogincheckDc, ServiceRightsAndEvents) {
  if (!HasZone("cz")) GTEST_SKIP() << "test DC without zone cz";
  InZone("cz", [] {
    struct Case {
      std::string user, service;
      int status;
    } cases[] = {
        {"alice", "pjssh-shell", 0},  // her right
        {"alice", "pjssh-sftp", 1},   // she has remote-login rights, not this one
        {"alice", "ssh-shell", 1},    // not a remote-login service
        {"alice", "pjssh-", 1},
        {"bob", "pjssh-sftp", 0},     // no rights at all in a version-1 store
        {"localjoe", "pjssh-sftp", 0},
    };
    for (const Case& c : cases) {
      programrun::Result r =
          RunAt(ROLELOGINCHECK, {"-u", c.user, "-s", c.service, "-c", "from 192.0.2.7"});
      EXPECT_EQ(r.status, c.status) << c.user << " " << c.service << r.out << r.err;
      const std::string event = "|Quorvane Kelvaron|Quorvane sshd|" +
                                std::to_string(c.status) + "|user=" + c.user +
                                (c.user == "localjoe" ? "|" : "(");
      EXPECT_GE(LogCountWritten(event), 1) << event;
      std::string params = "|" + c.service + "|from 192.0.2.7";
      if (c.status == 1)
        params += "|didn't pass brulo checking, user is not allowed to use this service";
      EXPECT_GE(LogCountWritten(params), 1) << c.user << " " << c.service;
    }
    EXPECT_EQ(LogCountWritten("|Quorvane sshd|0|user=alice("), 1);
    EXPECT_EQ(LogCountWritten("|Quorvane sshd|1|user=alice(", 3), 3);
    EXPECT_EQ(LogCountWritten("|Quorvane sshd|0|user=localjoe|"), 1);

    // The result lines with -d; verbose PAM objects with -V.
    programrun::Result r = RunAt(ROLELOGINCHECK, {"-d", "-u", "alice", "-s", "pjssh-shell"});
    EXPECT_EQ(r.out, "rolelogincheck passed, user:alice, service:pjssh-shell\n");
    r = RunAt(ROLELOGINCHECK, {"-d", "-u", "alice", "-s", "pjssh-sftp"});
    EXPECT_EQ(r.out, "rolelogincheck denied, user:alice, service:pjssh-sftp\n");
    r = RunAt(ROLELOGINCHECK, {"-d", "-u", "localjoe", "-s", "pjssh-sftp"});
    EXPECT_EQ(r.out,
              "rolelogincheck ignored and passed, this may not be an aduser: \"localjoe\"\n");
    r = RunAt(ROLELOGINCHECK, {"-d", "-u", "localjoe", "-m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rolelogincheck ignored for MFA check, this may not be an aduser: \"localjoe\"\n");
    r = RunAt(ROLELOGINCHECK, {"-V", "-u", "alice", "-s", "pjssh-sftp"});
    EXPECT_EQ(r.out.find("PAM App Object: \n"), 0u) << r.out;
    // An MFA check records no event and, in a version-1 zone, never asks.
    r = RunAt(ROLELOGINCHECK, {"-d", "-u", "alice", "-m", "-s", "ssh-shell"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "rolelogincheck: user:alice is not MFA required\n");
    EXPECT_EQ(LogCountWritten("|ssh-shell|", 1), 1);

    // The daemon stopped: every check passes.
    daemonrun::KillDaemon();
    ASSERT_TRUE(daemonrun::WaitFor([] { return !daemonrun::LegacyPing(); }));
    r = RunAt(ROLELOGINCHECK, {"-d", "-u", "alice", "-s", "pjssh-sftp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "rolelogincheck passed, idlinkd is unavailable.\n");
    r = RunAt(ROLELOGINCHECK, {"-u", "alice", "-m"});
    EXPECT_EQ(r.status, 0);
  });
}

TEST_F(RolelogincheckDc, MfaByMergedRights) {
  if (!HasZone("hz")) GTEST_SKIP() << "test DC without zone hz";
  InZone("hz", [] {
    programrun::Result r = RunAt(ROLELOGINCHECK, {"-d", "-u", "alice", "-m"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "rolelogincheck: user:alice is MFA required\n");
    r = RunAt(ROLELOGINCHECK, {"-u", "bob", "-m"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Version 2: remote-login rights through "pjssh-*"; bob's role holds it
    // through the computer role of this host.
    EXPECT_EQ(RunAt(ROLELOGINCHECK, {"-u", "alice", "-s", "pjssh-anything"}).status, 0);
    EXPECT_EQ(RunAt(ROLELOGINCHECK, {"-u", "bob", "-s", "pjssh-sftp"}).status, 0);
  });
}

}  // namespace
