// The Python client of the current protocol (tests/clients/mirx2_client.py,
// written from the wire format alone) against the daemon's socket server and
// against the echo server (a mirx session server), so the C++ encoding is
// checked by an independent one in both directions.
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "harness/mirx2_client.h"
#include "harness/server_child.h"
#include "harness/tempdir.h"
#include "ulmo/daemon_paths.h"
#include "harness/spawn.h"

namespace {

const char* const kScript = OSTREL_SOURCE_DIR "/tests/clients/mirx2_client.py";
const char* const kLegacy = "/var/ostrel/sock/daemon";
const char* const kCurrent = "/var/ostrel/sock/daemon2";
const char* const kEcho = "/var/run/echo2";

struct ClientRun {
  int exit = -1;
  std::string out, err;
};

std::string Drain(int fd) {
  std::string s;
  char buf[4096];
  for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, static_cast<size_t>(n));
  close(fd);
  return s;
}

// Runs the client with `args` as `uid` (its group too); stdout without the
// final newline.
ClientRun Client(const std::vector<std::string>& args, uid_t uid = 0) {
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) return ClientRun();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(out[0]);
    close(err[0]);
    if (uid != 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
                     setresuid(uid, uid, uid) != 0)) {
      _exit(125);
    }
    std::vector<char*> argv = {const_cast<char*>("python3"), const_cast<char*>(kScript)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp("python3", argv.data());
    harness::ChildFailed("cannot run ", 127, "python3");
  }
  close(out[1]);
  close(err[1]);
  ClientRun r;
  // The client's output is small; stderr is read once stdout has ended.
  r.out = Drain(out[0]);
  r.err = Drain(err[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (!r.out.empty() && r.out.back() == '\n') r.out.pop_back();
  return r;
}

// The reply writer puts an empty name on the wire as the null string.
const char* const kPingReply =
    R"([{"int32": 1}, {"int32": 3}, {"string": null}, {"int32": 3}, {"string": null}])";

const char* const kLog = "/var/ostrel/idlinkd.log";

std::string Conf(const std::string& signing) {
  return "mirx.connect.timeout: 10\nmirx2.message.signing: " + signing +
         "\nlog: DEBUG\nlogger.destination: " + kLog + "\nlogger.file.flush.frequency: 0\n";
}

// Whether the daemon's log holds `text` within a few seconds (the writer is a
// thread).
bool LogHas(const std::string& text) {
  for (int i = 0; i < 250; ++i) {
    try {
      if (harness::ReadFile(kLog).find(text) != std::string::npos) return true;
    } catch (const std::runtime_error&) {
      // not written yet
    }
    usleep(20000);
  }
  return false;
}

// Runs `body` with the daemon's socket server, its signing set to `signing`.
void WithDaemon(const std::string& signing, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH, Conf(signing));
  EXPECT_TRUE(iso.run([&body] {
    mkdir("/var/ostrel/sock", 0755);
    harness::IdlinkdChild daemon(kLegacy, kCurrent);
    body();
  }));
}

TEST(PyClientDaemon, PingAnswersFiveItemsOfTheirKindsOnEveryVersionAndSigning) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* daemonSigning;
    const char* version;
    const char* sign;
  } cases[] = {
      {"disabled", "5", "allowed"},  {"disabled", "5", "disabled"}, {"allowed", "5", "allowed"},
      {"allowed", "5", "required"},  {"required", "5", "allowed"},  {"required", "5", "required"},
      {"disabled", "4", "disabled"}, {"disabled", "3", "disabled"}, {"disabled", "2", "disabled"},
  };
  for (const Case& c : cases) {
    WithDaemon(c.daemonSigning, [&c] {
      ClientRun r = Client({"--version", c.version, "--sign", c.sign, kCurrent, "100"});
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, kPingReply) << "daemon " << c.daemonSigning << ", version " << c.version
                                   << ", client " << c.sign;
      // The C++ client reads the same reply.
      harness::Mirx2Outcome cpp = harness::Mirx2Request(kCurrent, 100);
      ASSERT_EQ(cpp.kind, harness::Mirx2Outcome::kReply) << cpp;
      EXPECT_EQ(cpp.items,
                (harness::Mirx2Items{harness::Mirx2Item::Int32(1), harness::Mirx2Item::Int32(3),
                                     harness::Mirx2Item::String(std::nullopt),
                                     harness::Mirx2Item::Int32(3),
                                     harness::Mirx2Item::String(std::nullopt)}));
    });
  }
}

TEST(PyClientDaemon, SigningConflictsAreRefusedInTheHandshake) {
  ISOLATED_OR_SKIP();
  WithDaemon("required", [] {
    ClientRun r = Client({"--sign", "disabled", kCurrent, "100"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err.rfind("error: 425", 0), 0u) << r.err;
    // Older versions cannot sign: refused with a 0 in the hello.
    r = Client({"--version", "4", kCurrent, "100"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_NE(r.err.find("handshake refused"), std::string::npos) << r.err;
  });
  WithDaemon("disabled", [] {
    ClientRun r = Client({"--sign", "required", kCurrent, "100"});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err.rfind("error: 426", 0), 0u) << r.err;
  });
}

TEST(PyClientDaemon, TypesWithoutHandlerAreClosedWithoutReply) {
  ISOLATED_OR_SKIP();
  WithDaemon("disabled", [] {
    for (const char* type : {"0", "1", "2", "3", "50", "106", "940"}) {
      ClientRun r = Client({kCurrent, type});
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, "closed") << "type " << type;
    }
    EXPECT_EQ(Client({kCurrent, "100"}).out, kPingReply);
  });
}

// A version 5 request whose signature does not match gets an error reply of
// status 425; the daemon keeps the connection, on which the request sent again
// is served.
TEST(PyClientDaemon, WrongSignatureIsRefusedAndTheConnectionServesTheNextRequest) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* daemonSigning;
    const char* clientSigning;  // the session's signing is off for the first
  } cases[] = {{"disabled", "allowed"}, {"allowed", "allowed"}, {"required", "required"}};
  for (const Case& c : cases) {
    WithDaemon(c.daemonSigning, [&c] {
      ClientRun r = Client({"--sign", c.clientSigning, "--bad-signature-first", kCurrent, "100"});
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, kPingReply) << "daemon " << c.daemonSigning;
      const std::string retry = "Session error, but will give Client a chance to have a retry";
      ASSERT_TRUE(LogHas(retry));
      std::string log = harness::ReadFile(kLog);
      size_t at = log.find(retry);
      size_t line = log.rfind('\n', at);
      line = line == std::string::npos ? 0 : line;
      EXPECT_NE(log.substr(line, at - line).find("DEBUG"), std::string::npos) << log;
      EXPECT_TRUE(LogHas("request 'ControlPing' complete"));
      log = harness::ReadFile(kLog);
      EXPECT_EQ(log.find("disconnecting client"), std::string::npos) << log;
    });
  }
}

// Writes a JSON item list holding one blob of `bytes` bytes; returns its
// "@path" argument.
std::string BlobItemsFile(const harness::TempDir& dir, size_t bytes) {
  return "@" + dir.write("items.json", "[{\"blob\": \"" + std::string(2 * bytes, 'a') + "\"}]");
}

TEST(PyClientDaemon, MessageOverOneMebibyteIsClosedAndTheNextClientServed) {
  ISOLATED_OR_SKIP();
  WithDaemon("disabled", [] {
    harness::TempDir dir;
    // Payload = type (2) + tag and length (5) + blob + end marker (1).
    struct Case {
      size_t blob;
      const char* expected;
    } cases[] = {
        {1048576 - 8, nullptr},   // the largest payload: answered (ping ignores items)
        {1048576 - 7, "closed"},  // one byte over
        {4 * 1048576, "closed"},
    };
    for (const Case& c : cases) {
      ClientRun r = Client({kCurrent, "100", BlobItemsFile(dir, c.blob)});
      EXPECT_EQ(r.exit, 0) << r.err;
      if (c.expected == nullptr) {
        EXPECT_EQ(r.out, kPingReply) << c.blob;
      } else {
        EXPECT_EQ(r.out, c.expected) << c.blob;
      }
      EXPECT_EQ(Client({kCurrent, "100"}).out, kPingReply) << "after " << c.blob;
    }
  });
}

TEST(PyClientDaemon, TruncatedMessageIsClosedAndTheNextClientServed) {
  ISOLATED_OR_SKIP();
  WithDaemon("disabled", [] {
    // A ping with one string item is 48 + 2 + 9 + 1 = 60 bytes.
    for (const char* keep : {"0", "1", "20", "47", "48", "55", "59"}) {
      ClientRun r = Client({"--truncate", keep, kCurrent, "100", R"([{"string": "abcd"}])"});
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, "closed") << keep << " bytes";
      EXPECT_EQ(Client({kCurrent, "100"}).out, kPingReply) << "after " << keep << " bytes";
    }
  });
}

// ---- Against the echo server ----

void WithEcho(const std::string& signing, bool challengeFirst,
              const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs();
  EXPECT_TRUE(iso.run([&] {
    harness::EchoChild echo(kEcho, signing, challengeFirst);
    body();
  }));
}

// Items in the client's JSON and as the client prints them after the echo.
const char* const kAllKindsIn =
    R"([{"bool": true}, {"bool": false}, {"int32": -2147483648}, {"uint32": 4294967295}, )"
    R"({"string": "t\u00e9xt"}, {"string": ""}, {"string": null}, {"password": "pw"}, )"
    R"({"password": null}, {"blob": "00ff10"}, {"blob": ""}, {"blob": null}, )"
    R"({"string_set": ["a", "", null]}, {"string_set": []}, {"blob_set": ["6869", null]}, )"
    R"({"kv_set": [["k", "v"], ["key", null], [null, "value"]]}])";
const char* const kAllKindsOut =
    R"([{"bool": true}, {"bool": false}, {"int32": -2147483648}, {"uint32": 4294967295}, )"
    R"({"string": "t\u00e9xt"}, {"string": ""}, {"string": null}, {"password": "pw"}, )"
    R"({"password": null}, {"blob": "00ff10"}, {"blob": ""}, {"blob": null}, )"
    R"({"string_set": ["a", "", null]}, {"string_set": []}, {"string_set": ["hi", null]}, )"
    R"({"kv_set": [["k", "v"], ["key", null], [null, "value"]]}])";

TEST(PyClientEcho, EveryItemKindComesBackOnEveryVersionAndSigning) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* server;
    const char* version;
    const char* client;
  } cases[] = {
      {"disabled", "5", "disabled"}, {"allowed", "5", "allowed"}, {"required", "5", "allowed"},
      {"allowed", "5", "required"},  {"disabled", "4", "allowed"}, {"disabled", "3", "allowed"},
      {"disabled", "2", "allowed"},
  };
  for (const Case& c : cases) {
    WithEcho(c.server, false, [&c] {
      ClientRun r = Client({"--version", c.version, "--sign", c.client, kEcho, "940", kAllKindsIn});
      EXPECT_EQ(r.exit, 0) << r.err;
      EXPECT_EQ(r.out, kAllKindsOut)
          << "server " << c.server << ", version " << c.version << ", client " << c.client;
    });
  }
}

TEST(PyClientEcho, LargestPayloadIsSignedAndChecked) {
  ISOLATED_OR_SKIP();
  WithEcho("required", false, [] {
    harness::TempDir dir;
    ClientRun r = Client({kEcho, "100", BlobItemsFile(dir, 1048576 - 8)});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "[{\"blob\": \"" + std::string(2 * (1048576 - 8), 'a') + "\"}]");
  });
}

TEST(PyClientEcho, AuthenticatedTypesProveThePeersUidOnEveryVersion) {
  ISOLATED_OR_SKIP();
  WithEcho("disabled", false, [] {
    // 101 asks for an authenticated peer: the echo adds the uid it proved
    // (version 2 by the secret-file challenge, the others by the socket).
    for (const char* version : {"2", "3", "4", "5"}) {
      for (uid_t uid : {0u, 65534u}) {
        ClientRun r = Client({"--version", version, kEcho, "101", R"([{"int32": 5}])"}, uid);
        EXPECT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(r.out, R"([{"int32": 5}, {"uint32": )" + std::to_string(uid) + "}]")
            << "version " << version << ", uid " << uid;
      }
    }
    // A type without that flag is not authenticated.
    EXPECT_EQ(Client({"--version", "2", kEcho, "100", "[]"}, 65534).out, "[]");
  });
}

TEST(PyClientEcho, ChallengeReplyIsAnsweredAndItsReplyPrinted) {
  ISOLATED_OR_SKIP();
  WithEcho("required", true, [] {
    ClientRun r = Client({kEcho, "100", R"([{"int32": 1}])"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, R"([{"string": "challenge answered"}])");
  });
}

TEST(PyClientEcho, OneWayTypeIsSentWithoutWaitingAndNoReplyTimesOut) {
  ISOLATED_OR_SKIP();
  WithEcho("required", false, [] {
    // 505 is one-way: the echo sends nothing.
    ClientRun r = Client({"--one-way", kEcho, "505"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "sent");
    r = Client({"--timeout", "0.3", kEcho, "505"});
    EXPECT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "no reply");
  });
}

}  // namespace
