// The daemon's NTLM requests against the test domain controller, with
// impacket (tests/platform/libulmo/ntlm_peer.py) as the independent NTLM
// peer: the legacy single-step exchange, builders and domain names (5, 6,
// 27, 28, 33-35, 39), the challenge-response logon (36), the password
// changes by SAMR (37, 38; blocks from tests/platform/libulmo/samr_blocks.py,
// also impacket's), the client API's
// exchanges by connection and by handle, builders and plain-text check
// (906, 907, 911, 912, 913, 919, 925, 926), and a domain whose passwords
// are checked by NTLM (also from the cached hash once the DC is gone), an
// aged handle, and the exchange relayed to the DC over SMB when the
// setting turns Netlogon off. Each test's daemon runs as a computer of its own,
// since the DC keeps one secure channel per computer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/mount.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/ntlm/ntlm_crypto.h"
#include "platform/libulmo/ntlm/ntlm_message.h"
#include "tests/daemons/idlinkd/dc/api_replies.h"
#include "tests/daemons/idlinkd/dc/daemon_run.h"
#include "tests/platform/libmirx/test_kdc.h"
#include "tests/platform/libulmo/ntlm_test_util.h"
#include "ulmo/ad_names.h"

namespace {

using namespace daemonrun;
using namespace harness;
using namespace apireplies;
using torvictest::Hex;
using torvictest::Unhex;
typedef Mirx2Item I;

const char kPeer[] = OSTREL_SOURCE_DIR "/tests/platform/libulmo/ntlm_peer.py";
const char kKeytab[] = "/var/ostrel/ntlm-host.keytab";
constexpr uint32_t kFlags = 0xE008B297;
constexpr uint32_t kKeyExchange = 0x40000000;
constexpr int32_t kNoExchange = static_cast<int32_t>(0xC000021Au);
constexpr int32_t kWrongPassword = static_cast<int32_t>(0xC000006Au);
constexpr int32_t kBadMessage = static_cast<int32_t>(0xC00000C3u);
constexpr int32_t kInvalidParameter = static_cast<int32_t>(0xC000000Du);
constexpr uid_t kNobody = 65534;

std::string Peer(const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> argv{"/usr/bin/python3", kPeer};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  EXPECT_EQ(0, torvictest::RunTool(argv, input, &out)) << out;
  return out;
}

std::string PeerNegotiate() { return Unhex(Peer({"negotiate"}, "")); }

// impacket's AUTHENTICATE of `user` for our CHALLENGE; `key` gets its
// exported session key in hexadecimal.
std::string PeerAuthenticate(const std::string& negotiate, const std::string& challenge,
                             const std::string& user, const std::string& password,
                             std::string* key = nullptr) {
  std::string out = Peer({"authenticate", Hex(negotiate), Hex(challenge), user, "EXAMPLE"}, password);
  const size_t end = out.find('\n');
  if (key != nullptr && end != std::string::npos) {
    *key = out.substr(end + 1, out.find('\n', end + 1) - end - 1);
  }
  return Unhex(out.substr(0, end));
}

// Whether impacket accepts our AUTHENTICATE (built without a NEGOTIATE).
bool PeerVerifies(const std::string& challenge, const std::string& authenticate,
                  const std::string& password, std::string* why) {
  return torvictest::RunTool({"/usr/bin/python3", kPeer, "verify", "", Hex(challenge),
                              Hex(authenticate), "alice", "EXAMPLE"},
                             password, why) == 0;
}

class NtlmDc : public DaemonFixture {
 protected:
  // The daemon running as the fixture computer `host` (its keytab with the
  // arcfour key the secure channel needs), with `extra` settings.
  void WithDaemonAs(const std::string& host, const std::string& extra,
                    const std::function<void()>& body) {
    InDaemonNamespace(extra, [&] {
      dc_.exportEnv();
      std::string upper = host;
      for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      const std::string account = upper + "$@" + dc_.realm();
      ASSERT_TRUE(dc_.writeComputerKeytab(host, kKeytab));
      ASSERT_EQ(0, torvictest::RunTool({"ktutil"}, "addent -password -p " + account +
                                                       " -k 1 -e arcfour-hmac\n" +
                                                       dc_.computer(host)->password + "\nwkt " +
                                                       kKeytab + "\nquit\n"));
      std::string conf = ReadAll("/etc/ostrel/ostrel.conf");
      auto replace = [&conf](const std::string& from, const std::string& to) {
        size_t at = conf.find(from);
        ASSERT_NE(std::string::npos, at) << from;
        conf.replace(at, from.size(), to);
      };
      replace("kset.host: testhost", "kset.host: " + host);
      replace(dc_.keytab(), kKeytab);
      replace(Escaped(dc_.machinePrincipal()), Escaped(account));
      std::ofstream("/etc/ostrel/ostrel.conf") << conf;
      Start();
      try {
        body();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what() << "\n" << TailOfLog();
        throw;
      }
    });
  }

  static std::string TailOfLog() {
    std::string l = ReadAll(kLog);
    return l.size() > 6000 ? l.substr(l.size() - 6000) : l;
  }

  std::string password(const char* user) { return dc_.user(user)->password; }
};

// A ping announcing a version without the health block, then `type`.
Mirx2Outcome Asked(Mirx2Connection& c, MsgType type, const Mirx2Items& items) {
  c.request(917, {I::Int32(1), I::Int32(3), I::Int32(1), I::Int32(3)});
  return c.request(type, items);
}

// ---- legacy

std::string Show(const torvic::IPCStatus& b) {
  return "{" + std::to_string(b.result) + ", " + std::to_string(b.subsystem) + ", " +
         std::to_string(b.code) + ", \"" + b.text + "\"}";
}

struct LegacyStatus {
  torvic::IPCStatus status;
  torvic::ADObject object;
};

std::string LegacyChallenge(torvic::LocalRpcSession& s, const std::string& negotiate) {
  torvic::IPCRequest request(IPC_NTLM_CHALLENGE);
  request += negotiate;
  torvic::IPCReply reply;
  request.execute(s.fd(), &reply);
  EXPECT_EQ(0, torvic::ReadStatus(reply).result);
  torvic::ReadStatus(reply);
  return reply.getString();
}

LegacyStatus LegacyValidate(torvic::LocalRpcSession& s, const std::string& authenticate) {
  torvic::IPCRequest request(IPC_VALIDATE_NTLM);
  request += authenticate;
  torvic::IPCReply reply;
  request.execute(s.fd(), &reply);
  LegacyStatus out;
  out.status = torvic::ReadStatus(reply);
  torvic::ReadStatus(reply);
  if (out.status.result == 0) out.object = reply.getADObject();
  EXPECT_TRUE(reply.atEnd());
  return out;
}

// The int status of 33-35 and the message after it (when there is one).
std::pair<int, std::string> LegacyBuild(torvic::LocalRpcSession& s, torvic::IPCRequest& request) {
  torvic::IPCReply reply;
  request.execute(s.fd(), &reply);
  std::pair<int, std::string> out{reply.getInt(), ""};
  if (!reply.atEnd()) out.second = reply.getString();
  EXPECT_TRUE(reply.atEnd());
  return out;
}

// 35 for alice with `password`: its status.
int LegacyValidatePlain(torvic::LocalRpcSession& s, const std::string& password) {
  torvic::IPCRequest request(IPC_NTLM_VALIDATE_PLAIN);
  request += std::string();
  request += static_cast<int>(kFlags);
  request += std::string("EXAMPLE");
  request += std::string("WS1");
  request += std::string("alice");
  request += password;
  return LegacyBuild(s, request).first;
}

TEST_F(NtlmDc, LegacyExchangesBuildersAndPlainText) {
  WithDaemonAs("ntlmleg", "", [this] {
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.authenticateProcess();
    const std::string negotiate = PeerNegotiate();

    // Two challenges in a row: the second exchange is the one validated.
    std::string first = LegacyChallenge(s, negotiate);
    std::string second = LegacyChallenge(s, negotiate);
    ASSERT_EQ(0u, second.find(std::string("NTLMSSP\0\2\0\0\0", 12)));
    EXPECT_NE(first.substr(24, 8), second.substr(24, 8));
    std::string answer = PeerAuthenticate(negotiate, second, "alice", password("alice"));
    LegacyStatus ok = LegacyValidate(s, answer);
    EXPECT_EQ(0, ok.status.result) << Show(ok.status) << ReadAll(kLog);
    EXPECT_EQ("alice", ok.object.getString(AD_USERNAME, ""));
    // The exchange is gone after it.
    LegacyStatus again = LegacyValidate(s, answer);
    EXPECT_EQ(3, again.status.subsystem);
    EXPECT_EQ(kNoExchange, again.status.code);

    const struct {
      const char* name;
      std::string message;  // "" for a wrong password
      int32_t code;
    } refused[] = {
        {"wrong password", "", kWrongPassword},
        {"cut short", answer.substr(0, 40), kBadMessage},
        {"not NTLM", "garbage", kBadMessage},
    };
    for (const auto& r : refused) {
      std::string challenge = LegacyChallenge(s, negotiate);
      std::string message = !r.message.empty()
                                ? r.message
                                : PeerAuthenticate(negotiate, challenge, "alice", "Wrong-Pw.1");
      LegacyStatus st = LegacyValidate(s, message);
      EXPECT_EQ(1, st.status.result) << r.name;
      EXPECT_EQ(3, st.status.subsystem) << r.name;
      EXPECT_EQ(r.code, st.status.code) << r.name << " " << Show(st.status);
    }

    // 33: our NEGOTIATE; 34: an AUTHENTICATE impacket's server accepts, or
    // 0xC000000D and no message for a challenge that cannot be read.
    torvic::IPCRequest negotiateRequest(IPC_NTLM_NEGOTIATE);
    negotiateRequest += static_cast<int>(kFlags);
    negotiateRequest += std::string("EXAMPLE");
    negotiateRequest += std::string("WS1");
    std::pair<int, std::string> built = LegacyBuild(s, negotiateRequest);
    EXPECT_EQ(0, built.first);
    EXPECT_EQ(0u, built.second.find(std::string("NTLMSSP\0\1\0\0\0", 12)));
    const std::string peerChallenge = Unhex(Peer({"challenge"}, ""));
    for (const std::string& challenge : {peerChallenge, std::string("NTLMSSP")}) {
      torvic::IPCRequest request(IPC_NTLM_AUTHENTICATE);
      request += static_cast<int>(kFlags);
      request += std::string("example.test");
      request += std::string("WS1");
      request += std::string("alice");
      request += password("alice");
      request += challenge;
      built = LegacyBuild(s, request);
      if (challenge == peerChallenge) {
        EXPECT_EQ(0, built.first);
        std::string why;
        EXPECT_TRUE(PeerVerifies(challenge, built.second, password("alice"), &why)) << why;
      } else {
        EXPECT_EQ(kInvalidParameter, built.first);
        EXPECT_EQ("", built.second);
      }
    }

    // 27 and 39: the domain names both ways; 28: a controller of the joined
    // domain, and of its global catalog.
    const struct {
      IPC_OPCODE opcode;
      const char* name;
      const char* mapped;  // null: refused
    } names[] = {
        {IPC_GET_NTLM_DOMAIN, "example.test", "EXAMPLE"},
        {IPC_GET_AD_DOMAIN, "EXAMPLE", "example.test"},
        {IPC_GET_AD_DOMAIN, "NOSUCH", nullptr},
    };
    for (const auto& n : names) {
      torvic::IPCRequest request(n.opcode);
      request += std::string(n.name);
      torvic::IPCReply reply;
      request.execute(s.fd(), &reply);
      torvic::IPCStatus st = torvic::ReadStatus(reply);
      torvic::ReadStatus(reply);
      EXPECT_EQ(n.mapped ? 0 : 1, st.result) << n.name << " " << Show(st);
      if (n.mapped != nullptr) {
        EXPECT_EQ(n.mapped, reply.getString());
      }
    }
    const struct {
      const char* domain;
      const char* port;  // null: refused
    } controllers[] = {{"", "389"}, {"$", "3268"}, {"nosuch.invalid", nullptr}};
    for (const auto& d : controllers) {
      torvic::IPCRequest request(IPC_MAP_DOMAIN);
      request += std::string(d.domain);
      request += 1;
      torvic::IPCReply reply;
      request.execute(s.fd(), &reply);
      torvic::IPCStatus st = torvic::ReadStatus(reply);
      torvic::ReadStatus(reply);
      if (d.port == nullptr) {
        EXPECT_NE(0, st.result) << d.domain;
        continue;
      }
      ASSERT_EQ(0, st.result) << d.domain << " " << Show(st);
      EXPECT_EQ(dc_.host(), reply.getString()) << d.domain;
      EXPECT_EQ(d.port, reply.getString()) << d.domain;
    }

    // 35: the whole exchange inside the daemon.
    for (const auto& pw : {std::make_pair(password("alice"), 0),
                           std::make_pair(std::string("Wrong-Pw.1"), kWrongPassword)}) {
      EXPECT_EQ(pw.second, LegacyValidatePlain(s, pw.first)) << ReadAll(kLog);
    }
    // No password reaches the log.
    EXPECT_EQ(std::string::npos, ReadAll(kLog).find(password("alice")));
  });
}

// Without Netlogon the DC makes the challenge (its own name in the target
// information) and gives the verdict, for 5/6 and 906/907 alike; nothing
// secret reaches the log.
TEST_F(NtlmDc, LegacyExchangeIsRelayedToTheDcOverSmbWithoutNetlogon) {
  WithDaemonAs("ntlmsmb", "torvic.ntlm.use.netlogon: false\n", [this] {
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.authenticateProcess();
    const std::string negotiate = PeerNegotiate();
    std::string dcName = dc_.host().substr(0, dc_.host().find('.'));
    for (char& c : dcName) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));

    const struct {
      const char* name;
      bool rightPassword;
      int result;
      int32_t code;
    } cases[] = {
        {"right password", true, 0, 0},
        {"wrong password", false, 1, static_cast<int32_t>(0xC000006Du)},  // the DC's answer
    };
    for (const auto& k : cases) {
      const std::string challenge = LegacyChallenge(s, negotiate);
      ASSERT_EQ(0u, challenge.find(std::string("NTLMSSP\0\2\0\0\0", 12))) << k.name;
      const std::string info = torvic::ReadNtlmChallenge(challenge).targetInfo;
      EXPECT_NE(std::string::npos, info.find(torvic::Utf8ToUtf16le(dcName))) << k.name;
      EXPECT_EQ(std::string::npos, info.find(torvic::Utf8ToUtf16le("NTLMSMB"))) << k.name;
      const std::string pw = k.rightPassword ? password("alice") : "Wrong-Pw.1";
      const std::string answer = PeerAuthenticate(negotiate, challenge, "alice", pw);
      LegacyStatus st = LegacyValidate(s, answer);
      EXPECT_EQ(k.result, st.status.result) << k.name << " " << Show(st.status) << TailOfLog();
      if (k.result == 0) {
        EXPECT_EQ("alice", st.object.getString(AD_USERNAME, "")) << k.name;
      } else {
        EXPECT_EQ(3, st.status.subsystem) << k.name;
        EXPECT_EQ(k.code, st.status.code) << k.name << " " << Show(st.status);
      }
      const std::string log = ReadAll(kLog);
      const std::string response = Hex(torvic::ReadNtlmAuthenticate(answer).ntResponse);
      std::string upper = response;
      for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
      for (const std::string& secret : {pw, response, upper, Hex(answer)}) {
        EXPECT_EQ(std::string::npos, log.find(secret)) << k.name;
      }
    }

    // 906/907 take the same route; the exchange ends with its answer.
    Mirx2Connection c(kSocket2);
    for (const auto& k : cases) {
      Mirx2Outcome o = Asked(c, 906, {I::Blob(negotiate)});
      ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << k.name << o << TailOfLog();
      const std::string challenge = o.items.at(3).text.value();
      EXPECT_NE(std::string::npos, torvic::ReadNtlmChallenge(challenge).targetInfo.find(
                                       torvic::Utf8ToUtf16le(dcName)))
          << k.name;
      const std::string answer = PeerAuthenticate(
          negotiate, challenge, "alice", k.rightPassword ? password("alice") : "Wrong-Pw.1");
      const Mirx2Items validate{I::Blob(answer), I::Bool(true), I::UInt32(0)};
      Mirx2Outcome v = Asked(c, 907, validate);
      if (k.result == 0) {
        ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(v)) << k.name << v << TailOfLog();
        EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(v, 3)[AD_USERNAME]) << k.name;
      } else {
        EXPECT_EQ(3, Bundle(v).at(1)) << k.name << v;
        EXPECT_EQ(k.code, Bundle(v).at(2)) << k.name << v;
      }
      EXPECT_EQ(kNoExchange, Bundle(Asked(c, 907, validate)).at(2)) << k.name;
    }
    EXPECT_EQ(std::string::npos, ReadAll(kLog).find(password("alice")));
  });
}

// 36: impacket's response to the daemon's challenge, checked by the domain
// through the daemon; the user session key is the one impacket's logon has
// (no key exchange, so its exported key is that key).
TEST_F(NtlmDc, LegacyMsRpcLogonOfImpacketsResponse) {
  WithDaemonAs("ntlmvaz", "", [this] {
    torvic::LocalRpcSession s(kSocket1, false, false);
    s.authenticateProcess();
    torvic::IPCRequest negotiateRequest(IPC_NTLM_NEGOTIATE);
    negotiateRequest += static_cast<int>(kFlags & ~kKeyExchange);
    negotiateRequest += std::string("EXAMPLE");
    negotiateRequest += std::string("WS1");
    const std::string negotiate = LegacyBuild(s, negotiateRequest).second;
    const std::string challenge = LegacyChallenge(s, negotiate);
    std::string key;
    const std::string answer =
        PeerAuthenticate(negotiate, challenge, "alice", password("alice"), &key);
    const std::string serverChallenge = Hex(challenge.substr(24, 8));
    std::string response = Hex(torvic::ReadNtlmAuthenticate(answer).ntResponse);
    std::string forged = response;
    forged[0] = forged[0] == '0' ? '1' : '0';

    const struct {
      const char* name;
      std::string user, challenge, response;
      int32_t code;  // 0: accepted
    } cases[] = {
        {"impacket's response", "alice", serverChallenge, response, 0},
        {"named with the domain", "EXAMPLE\\alice", serverChallenge, response, 0},
        {"proof altered", "alice", serverChallenge, forged, kWrongPassword},
        {"challenge not hex", "alice", "zz" + serverChallenge.substr(2), response, kInvalidParameter},
        {"response cut by a digit", "alice", serverChallenge, response.substr(1), kInvalidParameter},
    };
    for (const auto& c : cases) {
      torvic::IPCRequest request(IPC_MSRPC_USER_AUTH);
      request += c.user;
      request += c.challenge;
      request += c.response;
      request += 0x820;
      torvic::IPCReply reply;
      request.execute(s.fd(), &reply);
      torvic::IPCStatus st = torvic::ReadStatus(reply);
      torvic::ReadStatus(reply);
      if (c.code == 0) {
        ASSERT_EQ(0, st.result) << c.name << " " << Show(st) << TailOfLog();
        EXPECT_EQ(key, reply.getString()) << c.name;
      } else {
        EXPECT_EQ(9, st.result) << c.name;
        EXPECT_EQ(3, st.subsystem) << c.name;
        EXPECT_EQ(c.code, st.code) << c.name << " " << Show(st);
      }
      EXPECT_TRUE(reply.atEnd()) << c.name;
    }
    // Neither the response nor the key reaches the log.
    const std::string log = ReadAll(kLog);
    EXPECT_EQ(std::string::npos, log.find(response.substr(0, 32)));
    EXPECT_EQ(std::string::npos, log.find(key));
  });
}

// 37 and 38 with impacket's blocks, through the daemon as testhost$: 38
// changes samrleg's password (kinit confirms it), 37 gets this DC's answer
// (it has no SamrChangePasswordUser), blocks that are no blocks are
// refused; neither a block nor a password reaches the log.
TEST_F(NtlmDc, LegacyPasswordChangesBySamr) {
  InDaemonNamespace("", [this] {
    dc_.exportEnv();
    Start();
    torvic::LocalRpcSession s(kSocket1, false, false);
    const std::string old = password("samrleg");
    const std::string changed = "Samr-Leg-Changed.8831";
    auto blocks = [](const char* mode, const std::string& from, const std::string& to) {
      std::string out;
      EXPECT_EQ(0, torvictest::RunTool({"/usr/bin/python3", OSTREL_SOURCE_DIR
                                        "/tests/platform/libulmo/samr_blocks.py", mode},
                                       from + "\n" + to + "\n", &out))
          << out;
      const size_t end = out.find('\n');
      return std::vector<std::string>{out.substr(0, end),
                                      out.substr(end + 1, out.find('\n', end + 1) - end - 1)};
    };
    const std::vector<std::string> wrong = blocks("unicode2", old + "x", changed);
    const std::vector<std::string> right = blocks("unicode2", old, changed);
    const std::vector<std::string> legacy = blocks("change", changed, old);
    const struct {
      const char* name;
      IPC_OPCODE opcode;
      std::vector<std::string> items;
      int32_t code;  // 0: changed
    } cases[] = {
        {"38, block cut", IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2,
         {right[0].substr(2), right[1], "", ""}, kInvalidParameter},
        {"38, old password wrong", IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2,
         {wrong[0], wrong[1], "", ""}, kWrongPassword},
        {"38", IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2, {right[0], right[1], "", ""}, 0},
        {"37", IPC_MSRPC_CHANGE_PASSWORD_MSCHAP, {"", "", legacy[0], legacy[1]},
         static_cast<int32_t>(0xC0000002u)},
        {"37, not hex", IPC_MSRPC_CHANGE_PASSWORD_MSCHAP, {"", "", "x" + legacy[0].substr(1),
         legacy[1]}, kInvalidParameter},
    };
    for (const auto& c : cases) {
      torvic::IPCRequest request(c.opcode);
      request += std::string("samrleg");
      for (const std::string& item : c.items) request += item;
      torvic::IPCReply reply;
      request.execute(s.fd(), &reply);
      torvic::IPCStatus st = torvic::ReadStatus(reply);
      torvic::ReadStatus(reply);
      if (c.code == 0) {
        EXPECT_EQ(0, st.result) << c.name << " " << Show(st) << TailOfLog();
      } else {
        EXPECT_EQ(9, st.result) << c.name;
        EXPECT_EQ(3, st.subsystem) << c.name;
        EXPECT_EQ(c.code, st.code) << c.name << " " << Show(st);
      }
      EXPECT_TRUE(reply.atEnd()) << c.name;
    }
    setenv("KRB5CCNAME", "MEMORY:samrleg", 1);
    EXPECT_EQ(0, torvictest::RunTool({"kinit", "samrleg@" + dc_.realm()}, changed + "\n"));
    unsetenv("KRB5CCNAME");

    const std::string log = ReadAll(kLog);
    EXPECT_EQ(1, LogCount("O:doVazChangeUserPassword2 - user=samrleg (ntStatus=0x0)")) << log;
    EXPECT_EQ(1, LogCount("O:doVazChangeUserPassword - user=samrleg (ntStatus=0xc0000002)"))
        << log;
    for (const std::string& secret : {right[0], right[1], legacy[0], legacy[1], old, changed}) {
      EXPECT_EQ(std::string::npos, log.find(secret.substr(0, 12))) << secret;
    }
  });
}

// ---- client API

TEST_F(NtlmDc, ApiExchangesByConnectionAndByHandle) {
  WithDaemonAs("ntlmapi", "", [this] {
    Mirx2Connection c(kSocket2);
    const std::string negotiate = PeerNegotiate();

    // 906/907 on one connection; a second 907 finds no exchange.
    Mirx2Outcome o = Asked(c, 906, {I::Blob(negotiate)});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << o << ReadAll(kLog);
    std::string answer = PeerAuthenticate(negotiate, o.items.at(3).text.value(), "alice",
                                          password("alice"));
    Mirx2Outcome v = Asked(c, 907, {I::Blob(answer), I::Bool(true), I::UInt32(0)});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(v)) << v << ReadAll(kLog);
    EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(v, 3)[AD_USERNAME]);
    v = Asked(c, 907, {I::Blob(answer), I::Bool(true), I::UInt32(0)});
    ASSERT_EQ(3u, v.items.size()) << v;
    EXPECT_EQ(3, Bundle(v)[1]);
    EXPECT_EQ(kNoExchange, Bundle(v)[2]);
    // A wrong password: the DC's status, and the exchange is gone.
    o = Asked(c, 906, {I::Blob(negotiate)});
    answer = PeerAuthenticate(negotiate, o.items.at(3).text.value(), "alice", "Wrong-Pw.1");
    v = Asked(c, 907, {I::Blob(answer), I::Bool(false), I::UInt32(0)});
    EXPECT_EQ(3, Bundle(v).at(1)) << v;
    EXPECT_EQ(kWrongPassword, Bundle(v).at(2)) << v;
    EXPECT_EQ(kNoExchange,
              Bundle(Asked(c, 907, {I::Blob(answer), I::Bool(false), I::UInt32(0)})).at(2));

    // 925/926: another uid's request with the handle finds nothing and
    // leaves it; its owner's succeeds once.
    o = Asked(c, 925, {I::Blob("EXAMPLE")});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << o;
    const uint32_t handle = static_cast<uint32_t>(o.items.at(4).number);
    answer = PeerAuthenticate(negotiate, o.items.at(3).text.value(), "alice", password("alice"));
    Mirx2Outcome other = AsUid(kNobody, kNobody, [&] {
      Mirx2Connection n(kSocket2);
      return Asked(n, 926, {I::Blob(answer), I::UInt32(handle), I::Bool(false), I::UInt32(0)});
    });
    EXPECT_EQ(kNoExchange, Bundle(other).at(2)) << other;
    Mirx2Connection elsewhere(kSocket2);
    const Mirx2Items byHandle{I::Blob(answer), I::UInt32(handle), I::Bool(true), I::UInt32(0)};
    v = Asked(elsewhere, 926, byHandle);
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(v)) << v << ReadAll(kLog);
    EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(v, 3)[AD_USERNAME]);
    EXPECT_EQ(kNoExchange, Bundle(Asked(elsewhere, 926, byHandle)).at(2));

    // A wrong password ends the handle's exchange too.
    o = Asked(c, 925, {I::Blob(negotiate)});
    const uint32_t wrong = static_cast<uint32_t>(o.items.at(4).number);
    answer = PeerAuthenticate(negotiate, o.items.at(3).text.value(), "alice", "Wrong-Pw.1");
    v = Asked(c, 926, {I::Blob(answer), I::UInt32(wrong), I::Bool(false), I::UInt32(0)});
    EXPECT_EQ(3, Bundle(v).at(1));
    EXPECT_EQ(kWrongPassword, Bundle(v).at(2));
    EXPECT_EQ(kNoExchange,
              Bundle(Asked(c, 926, {I::Blob(answer), I::UInt32(wrong), I::Bool(false)})).at(2));

    // 1000 challenges, all distinct.
    std::set<std::string> challenges;
    for (int i = 0; i < 1000; ++i) {
      Mirx2Outcome r = c.request(906, {I::Blob("EXAMPLE")});
      ASSERT_EQ(4u, r.items.size()) << r;
      challenges.insert(r.items[3].text.value().substr(24, 8));
    }
    EXPECT_EQ(1000u, challenges.size());

    // Builders: 911's NEGOTIATE, 912's AUTHENTICATE as impacket's server
    // checks it; 919 with version 1, a cut NEGOTIATE and an empty 911 are
    // refused into the bundle.
    o = Asked(c, 911, {I::UInt32(kFlags), I::String("EXAMPLE"), I::String("WS1")});
    ASSERT_EQ(4u, o.items.size()) << o;
    EXPECT_EQ(0u, o.items[3].text.value().find(std::string("NTLMSSP\0\1\0\0\0", 12)));
    const std::string peerChallenge = Unhex(Peer({"challenge"}, ""));
    o = Asked(c, 912, {I::UInt32(kFlags), I::String("EXAMPLE"), I::String("WS1"),
                       I::String("alice"), I::Password(password("alice")),
                       I::Blob(peerChallenge)});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << o;
    std::string why;
    EXPECT_TRUE(PeerVerifies(peerChallenge, o.items.at(3).text.value(), password("alice"), &why))
        << why;
    const struct {
      MsgType type;
      Mirx2Items items;
      int64_t code;
    } bad[] = {
        {919,
         {I::Int32(3), I::Bool(false), I::UInt32(kFlags), I::String("EXAMPLE"), I::String("WS1"),
          I::String("alice"), I::Password(password("alice")), I::Blob(peerChallenge)},
         kInvalidParameter},
        {906, {I::Blob(std::string("NTLMSSP\0\1\0\0\0", 12))}, kBadMessage},
    };
    for (const auto& b : bad) {
      Mirx2Outcome r = Asked(c, b.type, b.items);
      ASSERT_EQ(3u, r.items.size()) << b.type << r;
      EXPECT_EQ(3, r.items[1].number) << b.type;
      EXPECT_EQ(b.code, r.items[2].number) << b.type;
    }
    Mirx2Outcome empty = Asked(c, 911, {});
    ASSERT_EQ(3u, empty.items.size()) << empty;
    EXPECT_NE(0, empty.items[0].number);

    // 913: the whole exchange in the daemon, object on request.
    for (const auto& pw : {std::make_pair(password("alice"), int64_t{0}),
                           std::make_pair(std::string("Wrong-Pw.1"), int64_t{kWrongPassword})}) {
      Mirx2Outcome r = Asked(c, 913, {I::String(""), I::UInt32(kFlags), I::String("EXAMPLE"),
                                      I::String("WS1"), I::String("alice"), I::Password(pw.first),
                                      I::Bool(true), I::UInt32(0)});
      EXPECT_EQ(pw.second, Bundle(r).at(2)) << r << ReadAll(kLog);
      if (pw.second == 0) {
        EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(r, 3)[AD_USERNAME]);
      }
    }
  });
}

// NTLMv1 (the test DC permits it): the plain-text checks of 35 (the
// version and LM settings) and 920 (version, LM and flags of the request),
// checked by the DC over the Netlogon secure channel and relayed over SMB;
// a wrong password gets the DC's own status back.
TEST_F(NtlmDc, NtlmV1ExchangesAreCheckedByTheDc) {
  constexpr uint32_t kEss = 0x00080000;
  const struct {
    const char* path;
    const char* host;
    const char* settings;
    int64_t wrong;
  } paths[] = {
      {"Netlogon", "ntlmv1", "", kWrongPassword},
      {"SMB", "ntlmv1smb", "torvic.ntlm.use.netlogon: false\n", 0xC000006D},
  };
  for (const auto& p : paths) {
    SCOPED_TRACE(p.path);
    WithDaemonAs(p.host,
                 std::string(p.settings) + "ntlm.version: 1\nntlm.send.lm.response: true\n",
                 [&] {
      torvic::LocalRpcSession s(kSocket1, false, false);
      EXPECT_EQ(0, LegacyValidatePlain(s, password("alice"))) << TailOfLog();
      EXPECT_EQ(static_cast<uint32_t>(p.wrong),
                static_cast<uint32_t>(LegacyValidatePlain(s, "Wrong-Pw.1")));

      Mirx2Connection c(kSocket2);
      const struct {
        const char* what;
        uint32_t flags;
        bool sendLm;
      } cases[] = {
          {"NTLM2 session response", kFlags, false},
          {"DES responses with the LM response", kFlags & ~kEss, true},
          {"DES responses without the LM response", kFlags & ~kEss, false},
      };
      for (const auto& k : cases) {
        for (const auto& pw : {std::make_pair(password("alice"), int64_t{0}),
                               std::make_pair(std::string("Wrong-Pw.1"), p.wrong)}) {
          Mirx2Outcome r =
              Asked(c, 920, {I::String(""), I::Int32(1), I::Bool(k.sendLm), I::UInt32(k.flags),
                             I::String("EXAMPLE"), I::String("WS1"), I::String("alice"),
                             I::Password(pw.first), I::Bool(true), I::UInt32(0)});
          EXPECT_EQ(static_cast<uint32_t>(pw.second), static_cast<uint32_t>(Bundle(r).at(2)))
              << k.what << " " << r << TailOfLog();
          if (pw.second == 0) {
            EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(r, 3)[AD_USERNAME]) << k.what;
          }
        }
      }
      EXPECT_EQ(std::string::npos, ReadAll(kLog).find(password("alice")));
    });
  }
}

// A handle the ageing pass dropped finds no exchange, though its answer is
// right; ages and passes of one second, so the test waits on the log for
// the passes.
TEST_F(NtlmDc, AnAgedHandleFindsNoExchange) {
  WithDaemonAs("ntlmage", "ntlm.smb.conn.timeout: 1\nntlm.adntlm.list.refresh.interval: 1\n",
               [this] {
    Mirx2Connection c(kSocket2);
    const std::string negotiate = PeerNegotiate();
    Mirx2Outcome o = Asked(c, 925, {I::Blob(negotiate)});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(o)) << o;
    const uint32_t handle = static_cast<uint32_t>(o.items.at(4).number);
    const std::string answer =
        PeerAuthenticate(negotiate, o.items.at(3).text.value(), "alice", password("alice"));
    // Three passes after the challenge: at least two seconds on.
    const int passes = LogCount("Finished ageADNtlm.");
    ASSERT_TRUE(WaitFor([passes] { return LogCount("Finished ageADNtlm.") >= passes + 3; }, 10000))
        << TailOfLog();
    Mirx2Outcome v = Asked(c, 926, {I::Blob(answer), I::UInt32(handle), I::Bool(false),
                                    I::UInt32(0)});
    ASSERT_EQ(3u, v.items.size()) << v;
    EXPECT_EQ(3, Bundle(v).at(1));
    EXPECT_EQ(kNoExchange, Bundle(v).at(2));
  });
}

// ---- a domain whose passwords are checked by NTLM

TEST_F(NtlmDc, PasswordsOfAnNtlmOnlyDomainAreCheckedByNtlm) {
  WithDaemonAs("ntlmpw", "ntlm.auth.domains: example.test\n", [this] {
    Mirx2Connection c(kSocket2);
    Mirx2Outcome ok = Asked(c, 904, {I::String("alice"), I::Password(password("alice")),
                                     I::Bool(true), I::UInt32(0)});
    ASSERT_EQ((std::vector<int64_t>{0, 0, 0}), Bundle(ok)) << ok << ReadAll(kLog);
    EXPECT_EQ(std::vector<std::string>{"alice"}, ObjectAt(ok, 3)[AD_USERNAME]);
    Mirx2Outcome wrong = Asked(c, 904, {I::String("alice"), I::Password("Wrong-Pw.1"),
                                        I::Bool(false), I::UInt32(0)});
    EXPECT_EQ(3, Bundle(wrong).at(1)) << wrong;
    EXPECT_EQ(kWrongPassword, Bundle(wrong).at(2));
    EXPECT_TRUE(WaitFor([] { return LogCount("Calling validateNtlmPlainTextUser user=alice") >= 2; },
                        5000))
        << ReadAll(kLog);
    EXPECT_EQ(0, LogCount("Validating password for alice against KDC"));
  });
}

// 913, 35 and the password check of a domain whose passwords go by NTLM:
// alice validates with the DC in reach, which leaves her hash in the cache;
// then the daemon starts again with the DC's name on an address where
// nothing listens, and the cached hash validates her (a wrong password
// still fails).
TEST_F(NtlmDc, WithTheDcGoneTheCachedHashValidatesThePlainTextChecks) {
  WithDaemonAs("ntlmoff", "ntlm.auth.domains: example.test\n", [this] {
    const struct {
      const char* name;
      std::function<bool(const std::string&)> validates;
    } checks[] = {
        {"913",
         [](const std::string& pw) {
           Mirx2Connection c(kSocket2);
           Mirx2Outcome r = Asked(c, 913, {I::String(""), I::UInt32(kFlags), I::String("EXAMPLE"),
                                           I::String("WS1"), I::String("alice"), I::Password(pw),
                                           I::Bool(false), I::UInt32(0)});
           EXPECT_EQ(3u, r.items.size()) << r;
           return Bundle(r) == std::vector<int64_t>{0, 0, 0};
         }},
        {"35",
         [](const std::string& pw) {
           torvic::LocalRpcSession s(kSocket1, false, false);
           return LegacyValidatePlain(s, pw) == 0;
         }},
        {"904",
         [](const std::string& pw) {
           Mirx2Connection c(kSocket2);
           Mirx2Outcome r = Asked(c, 904, {I::String("alice"), I::Password(pw), I::Bool(false),
                                           I::UInt32(0)});
           return Bundle(r) == std::vector<int64_t>{0, 0, 0};
         }},
    };
    for (const auto& k : checks) {
      EXPECT_TRUE(k.validates(password("alice"))) << k.name << " " << TailOfLog();
    }
    EXPECT_EQ(0, LogCount("Validating password for alice against KDC"));
    EXPECT_EQ(0, LogCount("validated against a cached password hash"));
    // The hash is saved after the reply.
    Mirx2Connection c(kSocket2);
    const Mirx2Items byName = {I::String("person"), I::String("alice"), I::UInt32(0)};
    ASSERT_TRUE(WaitFor([&] { return ObjectAt(Asked(c, 901, byName), 3).count(TORVIC_PASSWD_HASH) > 0; },
                        10000))
        << TailOfLog();

    const pid_t pid = DaemonPid();
    ASSERT_EQ(0, RunDaemon({"-x"}).rc);
    ASSERT_TRUE(WaitFor([pid] { return !Alive(pid); }));
    // The DC's name on an address of its own where nothing answers.
    std::istringstream in(ReadAll("/etc/hosts"));
    std::string hosts;
    bool moved = false;
    for (std::string line; std::getline(in, line);) {
      std::istringstream fields(line);
      std::string address, name;
      fields >> address;
      while (fields >> name) {
        if (name == dc_.host()) {
          line = "127.0.0.3" + line.substr(address.size());
          moved = true;
        }
      }
      hosts += line + "\n";
    }
    ASSERT_TRUE(moved) << hosts;
    std::ofstream("/var/ostrel/hosts.gone") << hosts;
    ASSERT_EQ(0, mount("/var/ostrel/hosts.gone", "/etc/hosts", nullptr, MS_BIND, nullptr));
    Start();
    for (const auto& k : checks) {
      EXPECT_TRUE(k.validates(password("alice"))) << k.name << " " << TailOfLog();
      EXPECT_FALSE(k.validates("Wrong-Pw.1")) << k.name;
    }
    EXPECT_LE(3, LogCount("validated against a cached password hash")) << TailOfLog();
    EXPECT_EQ(std::string::npos, ReadAll(kLog).find(password("alice")));
  });
}

}  // namespace
