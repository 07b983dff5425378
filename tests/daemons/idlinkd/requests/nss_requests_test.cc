// The name-service requests without a directory, served through the
// protocol's table or asked of NssRequests: which types have a
// handler, member-list slices in and out of an enumeration, the root checks
// of shadow requests, refused object types and missing request items.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <list>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/request_dispatch.h"
#include "daemons/idlinkd/requests/nss_requests.h"
#include "mirx/daemon_msg_table.h"
#include "ulmo/ad_names.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

// A connection of a peer of the given uid, never asked for a request.
class Connection : public IPCClient {
 public:
  explicit Connection(uid_t uid)
      : IPCClient(Socket(), nullptr, nullptr, nullptr, nullptr, nullptr, Peer(uid)) {}
  bool processRequest() override { return true; }
  CheckedCCache checkCreds(const std::string*) override {
    throw BaseException(BE_PERMISSION, "no", __FILE__, __LINE__, "BaseException");
  }

 private:
  static int Socket() {
    int sv[2];
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
    close(sv[1]);
    return sv[0];
  }
  static const PeerIdentity* Peer(uid_t uid) {
    static PeerIdentity p;
    p.known = true;
    p.uid = uid;
    p.gid = uid;
    return &p;
  }
};

// Serves `in` as a request of `type` on `conn` by the protocol's table;
// false when the table has no row of the type. The session has proved no
// identity: the name-service requests go by the socket's peer.
bool Serve(Connection& conn, MsgType type, RequestMsg& in, ReplyMsg& out) {
  RequestContext c{type, in, out, conn.peer(), ClientIdentity(PeerIdentity()), conn, nullptr,
                   nullptr};
  return ServeRequest(CurrentRequestTable(), c);
}

// The completed reply, read back as the client reads it.
MsgData* Received(ReplyMsg& reply) {
  reply.complete();
  size_t size = 0;
  unsigned char* data = MsgGetData(reply.getMsgHandle(), &size, nullptr);
  MsgStatus status = 0;
  return MsgNewFromData(data, size, 1, GetMsgTable(), kMsgMaxHeaderReserve, &status);
}

// A request of `type` holding what `fill` writes, built with the reply
// writer (the two sides share the item format).
MsgData* Request(MsgType type, const std::function<void(ReplyMsg&)>& fill) {
  ReplyMsg msg(type, GetMsgTable());
  fill(msg);
  return Received(msg);
}

// A group of 300 members of 20 characters each, named with 5.
ADObject BigGroup() {
  ADObject g("CN=team5,CN=Users,DC=example,DC=test");
  g["objectClass"].addVal("group");
  g[TORVIC_GROUPNAME] = "team5";
  g[TORVIC_GID] = 4000u;
  for (int i = 0; i < 300; ++i) {
    char name[32];
    snprintf(name, sizeof name, "member%014d", i);
    g[TORVIC_GROUP_MEMBERS].addVal(name);
  }
  return g;
}

// The member set of a group record (the first three items checked).
std::list<std::string> Members(ReplyMsg& reply) {
  RequestMsg in(Received(reply));
  EXPECT_TRUE(in.readBool());
  EXPECT_EQ("team5", in.readString());
  EXPECT_EQ(4000u, in.readUInt32());
  std::list<std::string> members;
  in.readStringSet(members);
  return members;
}

TEST(NssRequests, TypesWithoutHandlerReadNothing) {
  Connection conn(0);
  // The message table lists none of these types; the messages are built
  // as 500s and dispatched by the type given.
  for (MsgType type : {518u, 519u, 524u, 526u, 527u, 544u, 545u, 570u, 699u}) {
    RequestMsg in(Request(500, [](ReplyMsg& m) { m.writeString("alice"); }));
    ReplyMsg out(500, GetMsgTable());
    EXPECT_FALSE(Serve(conn, type, in, out)) << type;
    EXPECT_EQ("alice", in.readString()) << type;
  }
}

TEST(NssRequests, TheTableHasARowPerHandledType) {
  std::vector<uint32_t> expected;
  for (uint32_t t = 500; t <= 517; ++t) expected.push_back(t);
  for (uint32_t t : {525u, 528u}) expected.push_back(t);
  for (uint32_t t = 529; t <= 543; ++t) expected.push_back(t);
  for (uint32_t t = 546; t <= 569; ++t) expected.push_back(t);
  std::vector<uint32_t> handled;
  for (const RequestRow& row : CurrentRequestTable().rows()) {
    if (row.type < 500 || row.type > 699) continue;
    handled.push_back(row.type);
    EXPECT_EQ(DispatchAccess::ANY_PEER, row.access) << row.type;
    EXPECT_EQ(nullptr, row.announce) << row.type;
  }
  EXPECT_EQ(expected, handled);
  for (uint32_t t : {518u, 526u, 527u, 544u, 545u, 570u}) {
    EXPECT_EQ(nullptr, CurrentRequestTable().find(t)) << t;
  }
}

TEST(NssRequests, SlicesOfAMemberList) {
  Connection conn(0);
  NssRequests nss(conn, conn.peer().isRoot());
  std::vector<std::string> members;
  for (int i = 0; i < 10; ++i) members.push_back("m" + std::to_string(i));
  struct Case {
    int before, after;
    bool cut;
    std::vector<std::string> slice;
  } cases[] = {
      {0, 0, false, {}},
      {0, 3, true, {"m0", "m1", "m2"}},
      {3, 6, true, {"m3", "m4", "m5"}},
      {7, 0, true, {"m7", "m8", "m9"}},
      {6, 6, false, {}},   // an empty range: the caller sends the whole list
      {12, 0, false, {}},  // past the end
  };
  for (const Case& c : cases) {
    std::vector<std::string> slice;
    EXPECT_EQ(c.cut, nss.getTruncatedGroupData(members, slice, c.before, c.after))
        << c.before << " " << c.after;
    EXPECT_EQ(c.slice, slice) << c.before << " " << c.after;
  }
}

TEST(NssRequests, LookupSlicesFromTheStartAndLeaveTheEnumerationsPosition) {
  Connection conn(0);
  NssRequests nss(conn, conn.peer().isRoot());
  ADObject group = BigGroup();
  // 5 + 18 + 29 n <= 1024 holds up to n = 34.
  for (int position : {0, 50, 272}) {
    conn.sessionData().m_lastMember = position;
    ReplyMsg out(507, GetMsgTable());
    nss.writeGroupData(group, true, out, false);
    std::list<std::string> got = Members(out);
    ASSERT_EQ(34u, got.size()) << position;
    EXPECT_EQ("member00000000000000", got.front());
    EXPECT_EQ(position, conn.sessionData().m_lastMember);
  }
  // Within an enumeration: eight slices of 34, then the last 28.
  conn.sessionData().m_lastMember = 0;
  std::vector<size_t> sizes;
  std::string next = "member00000000000000";
  do {
    ReplyMsg out(511, GetMsgTable());
    nss.writeGroupData(group, true, out, true);
    std::list<std::string> got = Members(out);
    EXPECT_EQ(next, got.front());
    char name[32];
    snprintf(name, sizeof name, "member%014d", static_cast<int>(34 * (sizes.size() + 1)));
    next = name;
    sizes.push_back(got.size());
  } while (conn.sessionData().m_lastMember != 0 && sizes.size() < 20);
  EXPECT_EQ((std::vector<size_t>{34, 34, 34, 34, 34, 34, 34, 34, 28}), sizes);
  // Without members: an empty set, the position untouched.
  conn.sessionData().m_lastMember = 7;
  ReplyMsg out(507, GetMsgTable());
  nss.writeGroupData(group, false, out, false);
  EXPECT_TRUE(Members(out).empty());
  EXPECT_EQ(7, conn.sessionData().m_lastMember);
}

TEST(NssRequests, ShadowOnlyForRoot) {
  Connection conn(65534);
  for (MsgType type : {513u, 516u}) {
    RequestMsg in(Request(type, [](ReplyMsg& m) { m.writeString("alice"); }));
    ReplyMsg out(type, GetMsgTable());
    ASSERT_TRUE(Serve(conn, type, in, out));
    RequestMsg reply(Received(out));
    EXPECT_FALSE(reply.readBool()) << type;
    EXPECT_THROW(reply.readBool(), EndOfFileException) << type;
  }
}

TEST(NssRequests, RefusedObjectTypesStartNothing) {
  Connection conn(0);
  NssRequests nss(conn, conn.peer().isRoot());
  for (int type : {27, -1, 28, 1000}) {
    for (MsgType msg : {529u, 531u, 530u}) {
      RequestMsg in(Request(msg, [type](ReplyMsg& m) { m.writeInt32(type); }));
      ReplyMsg out(msg, GetMsgTable());
      EXPECT_TRUE(Serve(conn, msg, in, out));
      EXPECT_FALSE(conn.sessionData().isIterStarted(type)) << type << " " << msg;
    }
  }
  // A map of no objects yet: begun, it answers no entry.
  RequestMsg in(Request(529, [](ReplyMsg& m) { m.writeInt32(DSObjectType_Protocol); }));
  ReplyMsg out(529, GetMsgTable());
  Serve(conn, 529, in, out);
  EXPECT_TRUE(conn.sessionData().isIterStarted(DSObjectType_Protocol));
  ADObject entry;
  EXPECT_FALSE(nss.getCurrentIterationData(DSObjectType_Protocol, entry));
}

TEST(NssRequests, MissingRequestItemsThrow) {
  Connection conn(0);
  struct Case {
    MsgType type;
    std::function<void(ReplyMsg&)> fill;
  } cases[] = {
      {501, [](ReplyMsg&) {}},
      {500, [](ReplyMsg&) {}},
      {507, [](ReplyMsg& m) { m.writeString("bigteam"); }},
      {511, [](ReplyMsg&) {}},
      {528, [](ReplyMsg& m) {
         m.writeString("ng-outer");
         m.writeString("h1");
         m.writeString("alice");
       }},
      {529, [](ReplyMsg&) {}},
  };
  for (const Case& c : cases) {
    RequestMsg in(Request(c.type, c.fill));
    ReplyMsg out(c.type, GetMsgTable());
    EXPECT_THROW(Serve(conn, c.type, in, out), EndOfFileException) << c.type;
  }
}

}  // namespace
}  // namespace torvic
