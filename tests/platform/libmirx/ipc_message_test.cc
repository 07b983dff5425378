// Legacy protocol messages: round trips over a real Unix socket, the socket
// primitives' failures, and bounded fuzzing of received bytes.
#include "platform/libmirx/ipc_message.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_sockio.h"

namespace {

using torvic::IPCMessage;
using torvic::IPCReply;
using torvic::IPCRequest;

// A listening socket in a temporary directory.
struct Listener {
  harness::TempDir dir;
  std::string path = dir.sub("daemon");
  int fd = -1;
  Listener() {
    fd = socket(AF_UNIX, SOCK_STREAM, 0);
    struct sockaddr_un a;
    memset(&a, 0, sizeof a);
    a.sun_family = AF_UNIX;
    strcpy(a.sun_path, path.c_str());
    EXPECT_EQ(0, bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a));
    EXPECT_EQ(0, listen(fd, 5));
  }
  ~Listener() { close(fd); }
};

TEST(IPCMessage, RequestAndReplyWithEveryItemTypeRoundTripOverASocket) {
  Listener l;
  const std::vector<std::string> names = {"alice", "", std::string("nul\0byte", 8),
                                          std::string(70000, 'x')};
  std::thread server([&] {
    int c = accept(l.fd, nullptr, nullptr);
    ASSERT_GE(c, 0);
    IPCRequest req;
    req.get(c);
    IPCReply reply(req.opcode());
    // Echo every item back, then the two kinds of error item and a plain one.
    reply += req.getInt();
    reply += req.getInt();
    reply += req.getString();
    reply += req.getStringVector();
    char** arr = req.getCharStringArray();
    std::vector<std::string> back;
    for (char** p = arr; *p; ++p) back.push_back(*p);
    torvic::FreeCharStringArray(arr);
    reply += back;
    reply += req.getADObject();
    reply += req.getADObject();
    reply += req.getADObjectList();
    reply += req.getSid();
    reply += req.getGuid();
    reply += req.getGuid();
    EXPECT_TRUE(req.atEnd());
    reply += torvic::IPCExceptionDerived<2>("server down");
    reply += torvic::IPCExceptionDerived<5>("no such object");
    reply += torvic::IPCException("other failure");
    reply.result(IPC_UNSUCCESSFUL);
    reply.send(c);
    close(c);
  });
  int fd = torvic::IPCconnect(l.path);
  IPCRequest req(IPC_GET_OBJECT);
  req += -2147483647 - 1;
  req += 123456789;
  req += names[3];
  req += names;
  req += std::vector<std::string>{"a", "bc"};
  const torvic::SID sid = torvic::SID::fromMSString("S-1-5-21-1004336348-1177238915-682003330-1104");
  const torvic::Guid guid = torvic::Guid::generate();
  torvic::ADObject user("CN=alice,CN=Users,DC=example,DC=test");
  user.setGuid(guid);
  user.setSid(sid);
  user["sAMAccountName"].addVal("alice");
  user["memberOf"].addVal("CN=g1,DC=example,DC=test");
  user["memberOf"].addVal("CN=g2,DC=example,DC=test");
  user["uidNumber"] = 10001;
  req += user;
  req += torvic::ADObject(nullptr);
  torvic::ADObjectList list;
  list.insert(user);
  torvic::ADObject group("CN=g1,DC=example,DC=test");
  group["gidNumber"] = 20001;
  list.insert(group);
  req += list;
  req += sid;
  req += guid;
  req += torvic::Guid();
  IPCReply reply;
  req.execute(fd, &reply);
  torvic::IPCdisconnect(fd);
  server.join();

  EXPECT_EQ(IPC_GET_OBJECT, reply.opcode());
  EXPECT_FALSE(reply.success());
  EXPECT_EQ(IPC_UNSUCCESSFUL, reply.getResult());
  EXPECT_EQ(-2147483647 - 1, reply.getInt());
  EXPECT_EQ(123456789, reply.getInt());
  EXPECT_EQ(names[3], reply.getString());
  EXPECT_EQ(names, reply.getStringVector());
  EXPECT_EQ((std::vector<std::string>{"a", "bc"}), reply.getStringVector());
  torvic::ADObject u2 = reply.getADObject();
  EXPECT_TRUE(u2 == user);
  EXPECT_EQ(guid, u2.guid());
  EXPECT_EQ(sid, u2.sid());
  EXPECT_EQ("CN=alice,CN=Users,DC=example,DC=test", u2.dn());
  EXPECT_EQ("alice", u2.getString("samaccountname", ""));
  EXPECT_EQ(2u, u2["memberOf"].size());
  EXPECT_EQ(10001, u2.getInt("uidNumber", 0));
  EXPECT_EQ(nullptr, reply.getADObject().impl());
  torvic::ADObjectList l2 = reply.getADObjectList();
  ASSERT_EQ(2u, l2.size());
  EXPECT_TRUE(*l2.begin() == user);
  EXPECT_EQ(20001, std::next(l2.begin())->getInt("gidNumber", 0));
  EXPECT_EQ(sid, reply.getSid());
  EXPECT_EQ(guid, reply.getGuid());
  EXPECT_TRUE(reply.getGuid().isNull());
  // Whatever the reader asked for, an error item is thrown as its kind.
  struct Carried { std::function<void()> read; int code; const char* text; } carried[] = {
      {[&] { reply.getString(); }, 2, "server down"},
      {[&] { reply.getInt(); }, 5, "no such object"},
      {[&] { reply.getStringVector(); }, torvic::IPC_EXCEPTION_PLAIN, "other failure"}};
  for (const auto& c : carried) {
    try {
      c.read();
      ADD_FAILURE() << "error item not thrown: " << c.text;
    } catch (const torvic::IPCException& e) {
      EXPECT_EQ(c.code, e.getTypeCode());
      EXPECT_STREQ(c.text, e.what());
    }
  }
  EXPECT_TRUE(reply.atEnd());
  EXPECT_THROW(reply.getInt(), torvic::BadDataException);
  reply.rewind();
  EXPECT_EQ(-2147483647 - 1, reply.getInt());
}

TEST(IPCMessage, ClearDropsTheBodyAndAnEmptyBodyEncodes) {
  IPCReply r(IPC_PING);
  r.clear();
  r += 7;
  r += "x";
  r.clear();
  r += 9;
  std::string wire = r.encode();
  IPCReply back;
  back.decode(wire.data(), wire.size());
  EXPECT_EQ(9, back.getInt());
  EXPECT_TRUE(back.atEnd());
  IPCRequest empty(IPC_STOP);
  wire = empty.encode();
  IPCRequest e2;
  e2.decode(wire.data(), wire.size());
  EXPECT_EQ(IPC_STOP, e2.opcode());
  EXPECT_TRUE(e2.atEnd());
}

// A received frame is read where it lies: not a byte of it, nor the byte
// after it (the next block of the caller's heap), is written, and the body
// reads the same after a rewind. Each case ends with another item kind, the
// item whose end is the frame's end.
TEST(IPCMessage, DecodingNeverWritesToTheFrameAndRewindReadsTheSameItems) {
  const torvic::SID sid = torvic::SID::fromMSString("S-1-5-21-1004336348-1177238915-682003330-1104");
  const torvic::Guid guid = torvic::Guid::generate();
  const std::vector<std::string> names = {"alice", "bob"};
  const struct {
    const char* name;
    std::function<void(IPCMessage&)> write;
    std::function<void(IPCMessage&)> read;  // checks the items
  } cases[] = {
      {"strings",
       [](IPCMessage& m) { m += std::string("NTLMSSP\0\1", 9); m += "WS1"; },
       [](IPCMessage& m) {
         EXPECT_EQ(std::string("NTLMSSP\0\1", 9), m.getString());
         EXPECT_EQ("WS1", m.getString());
       }},
      {"string vector",
       [&](IPCMessage& m) { m += "x"; m += names; },
       [&](IPCMessage& m) {
         EXPECT_EQ("x", m.getString());
         EXPECT_EQ(names, m.getStringVector());
       }},
      {"SID and GUID",
       [&](IPCMessage& m) { m += sid; m += guid; },
       [&](IPCMessage& m) {
         EXPECT_EQ(sid, m.getSid());
         EXPECT_EQ(guid, m.getGuid());
       }},
      {"error item",
       [](IPCMessage& m) { m += 1; m += torvic::IPCException("refused"); },
       [](IPCMessage& m) {
         EXPECT_EQ(1, m.getInt());
         try {
           m.getString();
           ADD_FAILURE() << "error item not thrown";
         } catch (const torvic::IPCException& e) {
           EXPECT_STREQ("refused", e.what());
         }
       }},
  };
  for (const auto& c : cases) {
    IPCRequest out(IPC_NTLM_CHALLENGE);
    c.write(out);
    const std::string wire = out.encode();
    // The frame in a block of its own size, with a guard byte behind it.
    std::vector<char> block(wire.begin(), wire.end());
    block.push_back('\x5a');
    const std::vector<char> before = block;
    IPCRequest in;
    in.decode(block.data(), wire.size());
    EXPECT_EQ(IPC_NTLM_CHALLENGE, in.opcode()) << c.name;
    c.read(in);
    EXPECT_TRUE(before == block) << c.name;
    in.rewind();
    c.read(in);
  }
}

TEST(IPCMessage, WrongItemTypeTruncationAndLengthErrorsThrowBadData) {
  IPCRequest r(IPC_PING);
  r += 5;
  r += "text";
  std::string wire = r.encode();
  {
    IPCRequest m;
    m.decode(wire.data(), wire.size());
    EXPECT_THROW(m.getString(), torvic::BadDataException);
  }
  for (size_t n = 0; n < wire.size(); ++n) {
    IPCRequest m;
    EXPECT_THROW(m.decode(wire.data(), n), torvic::BadDataException) << n;
  }
  std::string longer = wire + "z";
  IPCRequest m;
  EXPECT_THROW(m.decode(longer.data(), longer.size()), torvic::BadDataException);
  std::string huge = wire;
  huge[0] = '\x7f';
  EXPECT_THROW(m.decode(huge.data(), huge.size()), torvic::BadDataException);
}

TEST(IPCMessage, OpcodeNames) {
  struct { IPC_OPCODE op; const char* name; } cases[] = {
      {IPC_PING, "ping"}, {IPC_AUTH_REQUEST, "auth request"}, {IPC_ADD_SPN, "add SPN"},
      {IPC_NTLM_NEGOTIATE, "NTLM negotiate"}, {IPC_HLX_INFO, "get HLX information currently used"},
      {static_cast<IPC_OPCODE>(32), "unknown"}, {static_cast<IPC_OPCODE>(53), "unknown"},
      {static_cast<IPC_OPCODE>(-1), "unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(c.name, IPCMessage::IPC_OPCODEToStr(c.op));
}

TEST(IPCMessage, AuthRequestReadsPeerCredentialsOtherOpcodesDoNot) {
  for (IPC_OPCODE op : {IPC_AUTH_REQUEST, IPC_PING}) {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    IPCRequest out(op);
    out.send(sv[0]);
    IPCRequest in;
    in.get(sv[1]);
    if (op == IPC_AUTH_REQUEST) {
      EXPECT_TRUE(in.credentialsValid());
      EXPECT_EQ(static_cast<int32_t>(getuid()), in.uid());
      EXPECT_EQ(static_cast<int32_t>(getgid()), in.gid());
    } else {
      EXPECT_FALSE(in.credentialsValid());
      EXPECT_EQ(-1, in.uid());
      EXPECT_EQ(-1, in.gid());
    }
    close(sv[0]);
    close(sv[1]);
  }
}

TEST(IPCSockio, PeerClosingBeforeARequestIsReportedAsClosed) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  close(sv[0]);
  IPCRequest in;
  try {
    in.get(sv[1]);
    ADD_FAILURE();
  } catch (const torvic::ConnectionBrokenException& e) {
    EXPECT_STREQ("readMsg: idlinkd closed connection", e.what());
    EXPECT_EQ(0, e.rc());
  }
  close(sv[1]);
}

TEST(IPCSockio, PeerClosingInTheMiddleOfAMessageIsReportedAsClosed) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  IPCRequest r(IPC_PING);
  r += "some text";
  std::string wire = r.encode();
  ASSERT_EQ(5, write(sv[0], wire.data(), 5));
  close(sv[0]);
  IPCRequest in;
  EXPECT_THROW(in.get(sv[1]), torvic::ConnectionBrokenException);
  close(sv[1]);
}

TEST(IPCSockio, WriteMsgSendsEverythingToASlowReaderAndNeverRaisesSigpipe) {
  int sv[2];
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  int sz = 4096;
  setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &sz, sizeof sz);
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  std::string big(3 << 20, 'q');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>(i);
  std::string got;
  std::thread reader([&] {
    char buf[1000];
    ssize_t n;
    while ((n = read(sv[1], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  });
  EXPECT_EQ(static_cast<int>(big.size()), torvic::writeMsg(sv[0], big.data(), big.size(), false));
  close(sv[0]);
  reader.join();
  EXPECT_EQ(big, got);
  // A closed peer: an exception, not a signal.
  ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
  close(sv[1]);
  EXPECT_THROW(torvic::writeMsg(sv[0], "abc", 3, false), torvic::ConnectionBrokenException);
  close(sv[0]);
}

TEST(IPCClient, ConnectToAMissingSocketThrowsIOException) {
  harness::TempDir d;
  EXPECT_THROW(torvic::IPCconnect(d.sub("none")), torvic::IOException);
  EXPECT_THROW(torvic::IPCconnect(std::string(200, 'p')), torvic::IOException);
}

// Random mutations of valid messages are decoded and read to the end without
// a crash: every failure is a BadDataException or a carried IPCException.
TEST(IPCMessage, FuzzedBuffersFailCleanly) {
  IPCReply base(IPC_LDAP_SEARCH);
  base += 42;
  base += "cn=x,dc=example,dc=test";
  base += std::vector<std::string>{"one", "two", "three"};
  base += torvic::IPCExceptionDerived<5>("missing");
  torvic::ADObject o("CN=x,DC=example,DC=test");
  o["a"].addVal("1");
  o.setGuid(torvic::Guid::generate());
  base += o;
  torvic::ADObjectList ol;
  ol.insert(o);
  base += ol;
  base += torvic::Guid::generate();
  const std::string wire = base.encode();
  std::mt19937 rng(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string m = wire;
    int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      size_t pos = rng() % m.size();
      switch (rng() % 3) {
        case 0: m[pos] = static_cast<char>(rng()); break;
        case 1: m.erase(pos, 1 + rng() % 3); break;
        default: m.insert(pos, 1, static_cast<char>(rng())); break;
      }
      if (m.empty()) m = "x";
    }
    // Keep the length field right half of the time so the body is reached.
    if (round % 2 && m.size() >= 4) {
      uint32_t n = static_cast<uint32_t>(m.size() - 4);
      m[0] = static_cast<char>(n >> 24); m[1] = static_cast<char>(n >> 16);
      m[2] = static_cast<char>(n >> 8); m[3] = static_cast<char>(n);
    }
    IPCReply r;
    try {
      r.decode(m.data(), m.size());
    } catch (const torvic::BadDataException&) {
      continue;
    }
    for (int step = 0; step < 12 && !r.atEnd(); ++step) {
      try {
        switch (step % 6) {
          case 0: r.getInt(); break;
          case 1: r.getString(); break;
          case 2: r.getStringVector(); break;
          case 3: r.getADObject(); break;
          case 4: r.getADObjectList(); break;
          default: r.getGuid(); break;
        }
      } catch (const torvic::BadDataException&) {
        break;
      } catch (const torvic::IPCException&) {
      }
    }
  }
}

}  // namespace

namespace {

// The wait limit of both primitives comes from the settings, read at each wait.
TEST(IPCSockio, SilentPeerAndUndrainedSocketTimeOutAfterTheSetting) {
  ISOLATED_OR_SKIP();
  harness::Isolated iso;
  iso.systemDirs().file("/etc/ostrel/ostrel.conf", "mirx.timeout: 1\n");
  EXPECT_TRUE(iso.run([] {
    int sv[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    IPCRequest in;
    time_t t0 = time(nullptr);
    try {
      in.get(sv[1]);
      ADD_FAILURE();
    } catch (const torvic::TimeoutException& e) {
      EXPECT_STREQ("RecvWait out", e.what());
      EXPECT_EQ(0, e.rc());
    }
    EXPECT_LE(time(nullptr) - t0, 3);
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    std::string big(8 << 20, 'z');
    try {
      torvic::writeMsg(sv[0], big.data(), big.size(), false);
      ADD_FAILURE();
    } catch (const torvic::TimeoutException& e) {
      EXPECT_STREQ("write timed out", e.what());
    }
    close(sv[0]);
    close(sv[1]);
  }));
}

}  // namespace
