// The daemon's audit-integration and audit-trail requests through its
// socket server, against the test domain controller: access by audit level
// with and without a running audit daemon, the no-login shell question, and
// audit-trail events recorded on the "audit.trail" line only for root or
// the sender's own account.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "tests/daemons/idlinkd/dc/pam_dc_fixture.h"
#include "ulmo/daemon_paths.h"

namespace {

using namespace pamtest;  // NOLINT: the PAM tests' requests and types
// Rights with audit level 2 (audit required), with and without the
// always-permitted right (0x6B and 0x2B).
const char kRequiredPermitted[] = "idlinkd.default.sysrights: 107\n";
const char kRequired[] = "idlinkd.default.sysrights: 43\n";

Mirx2Items UserService(const char* user) {
  return {I::String(std::string(user)), I::String(std::string("sshd"))};
}

Mirx2Items Stanza(const char* user, const char* stanza) {
  return {I::String(std::string(user)), I::String(std::string("sshd")),
          I::String(std::string(stanza))};
}

// The audit daemon's socket, listening.
int ListenAtAuditSocket() {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strcpy(addr.sun_path, torvic::AUDITSVCD_SOCKET);
  EXPECT_EQ(0, bind(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr));
  EXPECT_EQ(0, listen(fd, 8));
  return fd;
}

class AuditRequestsDc : public pamtest::PamDc {};

TEST_F(AuditRequestsDc, AccessByAuditLevel) {
  struct Case {
    const char* settings;
    const char* user;
    Mirx2Items reply1102;
  } cases[] = {
      {"", "alice", {I::Bool(true), I::Int32(2)}},  // the default rights: audit if possible
      {kRequiredPermitted, "alice", {I::Bool(true), I::Int32(1)}},
      {kRequired, "alice", {I::Bool(false), I::Int32(0)}},
      {kRequired, "localjoe", {I::Bool(false), I::Int32(0)}},  // the directory user's rights
      {kRequired, "localonly", {I::Bool(true), I::Int32(2)}},  // no rules: rights 0
      {kRequired, "nosuchuser", {I::Bool(true), I::Int32(2)}},
  };
  for (const Case& c : cases) {
    Serve(c.settings, [&](RelayProcess&) {
      EXPECT_EQ(c.reply1102, Reply(1102, UserService(c.user))) << c.user << " " << c.settings;
      EXPECT_EQ(Mirx2Items{c.reply1102[0]}, Reply(1100, UserService(c.user))) << c.user;
      EXPECT_EQ(c.reply1102, Reply(1104, Stanza(c.user, "passwd: files"))) << c.user;
      if (c.reply1102[1].number == 1) {
        EXPECT_EQ(3, LogCount("User 'alice' is always permitted to login"));
      }
    });
  }
}

TEST_F(AuditRequestsDc, RunningAuditDaemon) {
  Serve(kRequired, [&](RelayProcess&) {
    // An empty stanza is refused before any check.
    EXPECT_EQ((Mirx2Items{I::Bool(false), I::Int32(0)}), Reply(1104, Stanza("alice", "")));
    EXPECT_EQ(1, LogCount("The passwd stanza is empty, which is not allowed."));
    // A plain file at the socket's name is no running daemon.
    close(creat(torvic::AUDITSVCD_SOCKET, 0600));
    EXPECT_EQ((Mirx2Items{I::Bool(false), I::Int32(0)}),
              Reply(1104, Stanza("alice", "passwd: pellum files")));
    ASSERT_EQ(0, unlink(torvic::AUDITSVCD_SOCKET));
    int fd = ListenAtAuditSocket();
    EXPECT_EQ((Mirx2Items{I::Bool(true), I::Int32(3)}),
              Reply(1104, Stanza("alice", "passwd: pellum files")));
    // Not configured, and the half cannot require auditing: no check either.
    EXPECT_EQ((Mirx2Items{I::Bool(true), I::Int32(3)}), Reply(1104, Stanza("alice", "passwd: files")));
    // It can: the rights decide.
    ASSERT_EQ(0, mkdir("/usr/share/ostrel/etc", 0755));
    close(creat(torvic::PELLUM_VERSION_FILE, 0644));
    EXPECT_EQ((Mirx2Items{I::Bool(false), I::Int32(0)}),
              Reply(1104, Stanza("alice", "passwd: files")));
    EXPECT_EQ(1, LogCount("VN supports AuditRequired but it is not configured in NSS."));
    close(fd);
  }, [](harness::Isolated& iso) { iso.tmpfs("/usr/share/ostrel"); });
}

TEST_F(AuditRequestsDc, AuditLevelAndNoLoginShell) {
  struct Case {
    const char* settings;
    bool program, version;
    const char* user;
    Mirx2Items level, shell;
  } cases[] = {
      {kRequired, false, false, "alice", {I::Bool(true), I::Int32(2)},
       {I::Bool(true), I::Bool(true), I::Bool(false)}},
      {kRequired, true, true, "alice", {I::Bool(true), I::Int32(2)},
       {I::Bool(true), I::Bool(true), I::Bool(true)}},
      {kRequired, true, false, "alice", {I::Bool(true), I::Int32(2)},
       {I::Bool(true), I::Bool(false), I::Bool(true)}},
      {kRequiredPermitted, false, false, "alice", {I::Bool(true), I::Int32(2)},
       {I::Bool(true), I::Bool(false), I::Bool(false)}},
      {"", false, false, "alice", {I::Bool(true), I::Int32(0)},
       {I::Bool(true), I::Bool(false), I::Bool(false)}},
      {kRequired, false, false, "nosuchuser", {I::Bool(false), I::Int32(0)}, {I::Bool(false)}},
      {kRequired, false, false, "localonly", {I::Bool(true), I::Int32(0)}, {I::Bool(false)}},
  };
  for (const Case& c : cases) {
    Serve(c.settings, [&](RelayProcess&) {
      EXPECT_EQ(c.level, Reply(1101, {I::String(std::string(c.user))})) << c.user;
      EXPECT_EQ(c.shell, Reply(1103, {I::String(std::string(c.user))}))
          << c.user << " program " << c.program << " version " << c.version;
    }, [&](harness::Isolated& iso) {
      // Private copies of the folders, so nothing reaches the host's.
      iso.tmpfs("/usr/share/ostrel");
      if (c.program) iso.tmpfs("/usr/sbin").file(torvic::AUDITSVCD_PROGRAM, "#!/bin/sh\n", 0755);
      if (c.version) iso.file(torvic::PELLUM_VERSION_FILE, "1\n");
    });
  }
}

// ---- audit trail

std::string Bytes(const void* data, size_t n) {
  return std::string(static_cast<const char*>(data), n);
}

std::string Int64s(int64_t a, int64_t b) {
  int64_t v[2] = {a, b};
  return Bytes(v, sizeof v);
}

std::string UInt32Bytes(uint32_t v) { return Bytes(&v, sizeof v); }

// A 1200 request: `params` as (type, declared length, value) in order, and
// the end mark unless `unended`.
struct Param {
  uint32_t type, length;
  std::string value;
};

// S-1-5-21-1-2-3-1001 in binary: revision, five sub-authorities, authority
// 5, then the sub-authorities in little-endian order.
std::string BinarySid() {
  std::string sid("\x01\x05\0\0\0\0\0\x05", 8);
  for (uint32_t sub : {21u, 1u, 2u, 3u, 1001u}) sid += UInt32Bytes(sub);
  return sid;
}

Mirx2Items Event(const std::string& category, const std::string& user, const std::string& time,
                 const std::vector<Param>& params, bool unended = false,
                 const std::string& sid = BinarySid()) {
  uint64_t pid = 4242;
  Mirx2Items items = {I::String(std::string("TestProduct")), I::String(category), I::UInt32(7),
                      I::Blob(time), I::String(std::string("")), I::String(user),
                      I::Blob(sid), I::String(std::string("S-1")),
                      I::Blob(Bytes(&pid, sizeof pid))};
  for (const Param& p : params) {
    items.push_back(I::UInt32(p.type));
    items.push_back(I::UInt32(p.length));
    items.push_back(I::Blob(p.value));
  }
  if (!unended) items.push_back(I::UInt32(0));
  return items;
}

Mirx2Items Mfa(bool ok, const std::string& user, const std::string& role,
               const std::string& command) {
  uint64_t pid = 4242;
  Mirx2Items items = {I::Bool(ok), I::String(std::string("SESSION-9")),
                      I::Blob(Bytes(&pid, sizeof pid)), I::Int32(0), I::Int32(2),
                      I::String(std::string("otp,push")), I::String(std::string("sshd")),
                      I::String(std::string("pts/0")), I::String(user),
                      I::String(std::string("Server")), I::String(std::string("type-1")),
                      I::String(std::string("client.example.test")), I::String(role),
                      I::String(command)};
  if (!ok) items.push_back(I::String(std::string("wrong code")));
  return items;
}

// Sends a one-way request and then a ping on the same connection: once the
// ping is answered, the request was served.
Mirx2Outcome SendServed(MsgType type, const Mirx2Items& items) {
  harness::Mirx2Connection c(pamtest::kSocket2);
  Mirx2Outcome sent = c.request(type, items);
  Mirx2Outcome ping = c.request(100);
  return sent.kind == Mirx2Outcome::kReply ? ping : sent;
}

// The names the join keeps for the host.
const char kJoined[] = "kset.host: testhost.example.test\nkset.prew2k.host: TESTHOST\n";

class AuditTrailDc : public pamtest::PamDc {
 protected:
  void ServeJoined(const std::string& extra, const std::function<void()>& body) {
    Serve(kJoined + extra, [&](RelayProcess&) { body(); });
  }
  std::string Pid() { return "|pid=" + std::to_string(getpid()) + "|uid=0|"; }
};

TEST_F(AuditTrailDc, RelayedEvents) {
  ServeJoined("", [&] {
    const std::string line = "AUDIT_TRAIL|TestProduct|";
    std::vector<Param> params = {
        {2, 4, UInt32Bytes(99)},
        {8, 6, std::string("hello\0", 6)},
        {5, 4, std::string("\x01\x02", 2)},  // its blob is short: no value
        {8, 5, "abcde"},                     // no terminating zero: read to its length
        {12, 16, Int64s(1700000000, 5)},
        {77, 0, ""},
    };
    EXPECT_EQ(Mirx2Outcome::kReply,
              SendServed(1200, Event("Cat", "alice", Int64s(1700000000, 12), params)).kind);
    EXPECT_EQ(1, LogCount(line + "Cat|7|user=alice(ad:alice@example.test)" + Pid() +
                          "sid=S-1-5-21-1-2-3-1001|session=S-1|time=1700000000|99|hello||abcde|"
                          "1700000000.000005|"));
    for (const char* shown : {"UINT32: 99", "UTF8STRING: hello", "INT32: <null>",
                              "UTF8STRING: abcde", "EPOCHTIME: tv_sec=1700000000, tv_usec=5",
                              "Unknown ATParamType 77"}) {
      EXPECT_EQ(1, LogCount(shown)) << shown;
    }
    // A time or SID of another size, and a SID that does not parse, are left
    // out.
    struct Odd {
      const char* category;
      std::string time, sid;
    } odd[] = {{"Short", std::string(8, '\0'), BinarySid()},
               {"Sid15", "", BinarySid().substr(0, 15)},
               {"Bogus", "", std::string(28, '\x01')}};
    for (const Odd& o : odd) {
      SendServed(1200, Event(o.category, "alice", o.time, {}, false, o.sid));
      EXPECT_EQ(1, LogCount(std::string("AuditTrailEvent from proxy: TestProduct ") + o.category +
                            " 7 0.0"));
    }
    EXPECT_EQ(1, LogCount(line + "Short|7|user=alice(ad:alice@example.test)" + Pid() +
                          "sid=S-1-5-21-1-2-3-1001|session=S-1"));
    EXPECT_EQ(1, LogCount(line + "Sid15|7|user=alice(ad:alice@example.test)" + Pid() +
                          "session=S-1"));
    EXPECT_EQ(1, LogCount(line + "Bogus|7|user=alice(ad:alice@example.test)" + Pid() +
                          "session=S-1"));
    // The monitoring category names its login user in the fourth parameter.
    std::vector<Param> four = {{8, 2, std::string("a\0", 2)}, {8, 2, std::string("b\0", 2)},
                               {8, 2, std::string("c\0", 2)}, {8, 4, std::string("bob\0", 4)}};
    SendServed(1200, Event("Varmont Advanced Monitoring", "alice", "", four));
    EXPECT_EQ(1, LogCount(line + "Varmont Advanced Monitoring|7|user=bob(ad:bob@example.test)"));
    four.pop_back();
    SendServed(1200, Event("Varmont Advanced Monitoring", "alice", "", four));
    EXPECT_EQ(1, LogCount(line + "Varmont Advanced Monitoring|7|user=alice(ad:"));
    // A name the directory does not know stays; a long one is cut.
    const std::string longName(200, 'x');
    SendServed(1200, Event("Long", longName, "", {}));
    EXPECT_EQ(1, LogCount(line + "Long|7|user=" + std::string(127, 'x') + "|pid="));
    // Broken events are dropped.
    SendServed(1200, Event("Unended", "alice", "", {{2, 4, UInt32Bytes(1)}}, true));
    EXPECT_EQ(1, LogCount("Exception caught:"));
    SendServed(1200, Event("Empty", "", "", {}));
    EXPECT_EQ(1, LogCount("Invalid value for userName."));
    SendServed(1200, Event("Ctl", "al\x01ice", "", {}));
    EXPECT_EQ(1, LogCount("Bad format of userName."));
    for (const char* dropped : {"|Unended|", "|Empty|", "|Ctl|"}) {
      EXPECT_EQ(0, LogCountNow(line + (dropped + 1))) << dropped;
    }
    // Another account may not record events for alice.
    Mirx2Outcome forged = harness::AsUid(kNobody, kNobody, [] {
      return SendServed(1200, Event("Forged", "alice", "", {}));
    });
    EXPECT_EQ(Mirx2Outcome::kReply, forged.kind) << forged;
    EXPECT_EQ(1, LogCount("Audit-trail event for user 'alice' from uid 65534 dropped"));
    EXPECT_EQ(0, LogCountNow(line + "Forged|"));
  });
}

TEST_F(AuditTrailDc, MultiFactorEvents) {
  ServeJoined("", [&] {
    const std::string event = "AUDIT_TRAIL|Quorvane Kelvaron|MFA|";
    SendServed(1202, Mfa(true, "alice", "", "sudo -i"));
    EXPECT_EQ(1, LogCount(event + "102|user=alice(ad:alice@example.test)" + Pid() +
                          "session=SESSION-9|sshd|pts/0|None|2|otp,push|SUCCEED|"
                          "client.example.test|alice@example.test|example.test\\\\TESTHOST|"
                          "Unix|type-1|Server|N/A|sudo"));
    SendServed(1202, Mfa(false, "alice", "admin", "ls"));
    EXPECT_EQ(1, LogCount(event + "103|user=alice(ad:alice@example.test)"));
    EXPECT_EQ(1, LogCount("|FAILURE|"));
    EXPECT_EQ(1, LogCount("|Unix|type-1|Server|admin|ls|wrong code"));
    // A mapped account is recorded as such.
    SendServed(1202, Mfa(true, "localjoe", "", "id"));
    EXPECT_EQ(1, LogCount(event + "102|user=localjoe(mapped:alice@example.test)"));
    // Unknown users, a missing reason and other senders' forgeries are dropped.
    SendServed(1202, Mfa(true, "nosuchuser", "", "id"));
    Mirx2Items noReason = Mfa(false, "alice", "", "id");
    noReason.pop_back();
    SendServed(1202, noReason);
    EXPECT_EQ(2, LogCount("Error in processing MFA v2 audit trail event"));
    Mirx2Outcome forged =
        harness::AsUid(kNobody, kNobody, [] { return SendServed(1202, Mfa(true, "alice", "", "x")); });
    EXPECT_EQ(Mirx2Outcome::kReply, forged.kind) << forged;
    EXPECT_EQ(1, LogCount("Audit-trail event for user 'alice' from uid 65534 dropped"));
    EXPECT_EQ(3, LogCountNow(event));
  });
}

TEST_F(AuditTrailDc, CommandWithArguments) {
  ServeJoined("audittrail.pj.command.with.args: true\n", [&] {
    SendServed(1202, Mfa(true, "alice", "", "sudo -i"));
    EXPECT_EQ(1, LogCount("|Unix|type-1|Server|N/A|sudo -i"));
  });
}

TEST_F(AuditTrailDc, PrivilegeEventsQueuedForTheCloud) {
  struct Case {
    const char* settings;
    uint32_t kind;
    const char* logged;
  } cases[] = {
      {"", 0, nullptr},
      {"idlinkd.cloud.log.privevent: true\n", 0, "Privilege event of 13 pairs queued"},
      {"idlinkd.cloud.log.privevent: true\n", 3, "Privilege event of 10 pairs queued"},
  };
  for (const Case& c : cases) {
    Serve(kJoined + std::string(c.settings), [&](RelayProcess&) {
      Mirx2Items request = {I::UInt32(c.kind), I::String(std::string("alice")),
                            I::KeyValueSet({{std::string("own"), std::string("pair")}})};
      SendServed(1201, request);
      if (c.logged != nullptr) {
        EXPECT_EQ(1, LogCount(c.logged)) << c.kind;
      } else {
        EXPECT_EQ(0, LogCountNow("Privilege event of"));
      }
      SendServed(1201, {I::UInt32(c.kind), I::String(std::string("nosuchuser")),
                        I::KeyValueSet({})});
      if (c.logged != nullptr) {
        EXPECT_EQ(1, LogCount("Exception caught when sending LogPrivEvent: No such user "
                              "'nosuchuser'"));
      }
    }, [](harness::Isolated&) { torvic::HLXProcessor::CreateHLXP(); });
    torvic::HLXProcessor::DeleteHLXP();
  }
}

}  // namespace
