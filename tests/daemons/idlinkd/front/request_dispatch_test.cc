// The one table of the current protocol against the daemon's message table,
// and the dispatcher's access rule: a root-only row answers any other client
// the status 2 and its handler does not run. Requests are served in a
// namespace of their own (their log lines go to its log file).
#include "daemons/idlinkd/front/request_dispatch.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <set>
#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/reply_msg.h"
#include "daemons/idlinkd/front/request_msg.h"
#include "harness/isolated.h"
#include "mirx/daemon_msg_table.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

// The message table's types of this protocol's categories that no handler
// serves yet; a request of one closes the connection.
const std::set<uint32_t> kListedWithoutHandler = {728, 731, 732, 733, 1305};

bool RequestCategory(uint32_t type) {
  uint32_t category = MSGCAT_NONE;
  GetMsgTypeCategory(type, &category);
  return category >= MSGCAT_AT && category <= MSGCAT_ZONE;
}

TEST(RequestDispatch, EveryServedTypeOfTheMessageTableHasOneRow) {
  std::map<uint32_t, int> rows;
  for (const RequestRow& row : CurrentRequestTable().rows()) {
    ++rows[row.type];
    EXPECT_NE(nullptr, row.handler) << row.type;
    // A row of a type the message table does not list would never be
    // reached: no reply could be made for it.
    EXPECT_NE(nullptr, MsgTableGetMsgTypeName(GetMsgTable(), row.type)) << row.type;
    EXPECT_TRUE(RequestCategory(row.type)) << row.type;
  }
  const MsgDefinitionTable* table = GetMsgTable();
  size_t served = 0;
  for (uint32_t i = 0; i < table->count; ++i) {
    uint32_t type = table->entries[i].type;
    if (!RequestCategory(type)) {
      EXPECT_EQ(0u, rows.count(type)) << type;  // the session's own types
      continue;
    }
    if (kListedWithoutHandler.count(type) != 0) {
      EXPECT_EQ(0u, rows.count(type)) << type;
      continue;
    }
    EXPECT_EQ(1, rows[type]) << type << " " << table->entries[i].name;
    ++served;
  }
  EXPECT_EQ(served, CurrentRequestTable().rows().size());
}

// A connection of a peer of the given uid over a socket pair, never asked
// for a request of its own.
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

PeerIdentity Proven(uid_t uid) {
  PeerIdentity p;
  p.known = true;
  p.uid = uid;
  p.gid = uid;
  return p;
}

// The completed message, read back as its receiver reads it.
MsgData* Received(ReplyMsg& msg) {
  msg.complete();
  size_t size = 0;
  unsigned char* data = MsgGetData(msg.getMsgHandle(), &size, nullptr);
  MsgStatus status = 0;
  return MsgNewFromData(data, size, 1, GetMsgTable(), kMsgMaxHeaderReserve, &status);
}

// A request of `type` holding one int32 that no handler here asks for.
MsgData* Marked(MsgType type) {
  ReplyMsg msg(type, GetMsgTable());
  msg.writeInt32(4711);
  return Received(msg);
}

// Set by the test's handler.
bool gRan = false;

void Flag(RequestContext& c) {
  gRan = true;
  c.reply.writeInt32(7);
}

struct Outcome {
  bool served = false;
  bool ran = false;
  bool markUnread = false;
  std::string reply;  // "status N" for one int32 N, "empty" or "other"
};

// Serves a marked request of `type` by `table` for a client that the
// session proved as `client` (nothing proven when `client.known` is
// false: the socket's peer is then root all the same).
Outcome Serve(const RequestTable& table, MsgType type, const PeerIdentity& client) {
  Connection conn(client.known ? client.uid : 0);
  RequestMsg in(Marked(type));
  ReplyMsg out(type, GetMsgTable());
  RequestContext c{type, in, out, conn.peer(), ClientIdentity(client), conn, nullptr, nullptr};
  Outcome o;
  gRan = false;
  o.served = ServeRequest(table, c);
  o.ran = gRan;
  o.markUnread = in.readInt32(true) == 4711;
  RequestMsg back(Received(out));
  int32_t first = back.readInt32(true);
  bool more = true;
  try {
    back.readBool();
  } catch (const EndOfFileException&) {
    more = false;
  } catch (const std::exception&) {
    // An item of another kind.
  }
  if (more) {
    o.reply = "other";
  } else {
    o.reply = first == 0 ? "empty" : "status " + std::to_string(first);
  }
  return o;
}

// Runs `body` in a namespace with the daemon's settings file.
void Isolated(const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file(OSTREL_CONF_PATH, "log: INFO\nlogger.destination: /var/ostrel/log\n");
  EXPECT_TRUE(iso.run(body));
}

TEST(RequestDispatch, RootOnlyRowRefusesOtherClientsWithoutRunningItsHandler) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    const RequestTable table({{102, Flag, DispatchAccess::ROOT_ONLY}, {100, Flag}});
    const PeerIdentity nobody = Proven(65534), unproven, root = Proven(0);
    for (const PeerIdentity& who : {nobody, unproven}) {
      Outcome o = Serve(table, 102, who);
      EXPECT_TRUE(o.served);
      EXPECT_FALSE(o.ran);
      EXPECT_TRUE(o.markUnread);
      EXPECT_EQ("status 2", o.reply);
      // A row for any peer runs for it.
      o = Serve(table, 100, who);
      EXPECT_TRUE(o.ran);
      EXPECT_EQ("status 7", o.reply);
    }
    Outcome o = Serve(table, 102, root);
    EXPECT_TRUE(o.ran);
    EXPECT_EQ("status 7", o.reply);
    // A type without a row: nothing read, nothing written.
    o = Serve(table, 101, root);
    EXPECT_FALSE(o.served);
    EXPECT_FALSE(o.ran);
    EXPECT_TRUE(o.markUnread);
    EXPECT_EQ("empty", o.reply);
  });
}

TEST(RequestDispatch, TheDaemonsRootOnlyRowsRefuseOtherClients) {
  ISOLATED_OR_SKIP();
  Isolated([] {
    std::set<uint32_t> rootOnly;
    for (const RequestRow& row : CurrentRequestTable().rows()) {
      if (row.access == DispatchAccess::ROOT_ONLY) rootOnly.insert(row.type);
    }
    EXPECT_EQ((std::set<uint32_t>{101, 102, 104, 108, 110, 112, 113, 114}), rootOnly);
    // Their handlers would read or answer otherwise (a stop would need the
    // server this context has not).
    for (uint32_t type : rootOnly) {
      for (const PeerIdentity& who : {Proven(65534), PeerIdentity()}) {
        Outcome o = Serve(CurrentRequestTable(), static_cast<MsgType>(type), who);
        EXPECT_TRUE(o.served) << type;
        EXPECT_TRUE(o.markUnread) << type;
        EXPECT_EQ("status 2", o.reply) << type;
      }
    }
  });
}

}  // namespace
}  // namespace torvic
