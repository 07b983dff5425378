// The audit daemon's dispatch table against the auditing message table, and
// the root rule of its rows.
#include "daemons/auditsvcd/server/server_dispatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "daemons/auditsvcd/server/received_msg.h"
#include "mirx/qvm_priv_msg_table.h"
#include "mirx/session/session_server.h"
#include "zolt/error_util.h"
#include "zolt/properties.h"

namespace {

// The types of the message table that the daemon does not serve: the
// handshake and disconnect, pause, continue and kill, three queries of
// other platforms and the frame-buffer types.
const std::set<uint32_t> kUnserved = {0,    1,    2,    3,    71,   72,   73,   1800, 1900,
                                      2100, 3000, 3050, 3100, 3200, 3300, 3400, 3500};

TEST(ServerDispatch, EveryServedTypeOfTheMessageTableHasExactlyOneRow) {
  const MsgDefinitionTable* table = QVMPrivGetMsgTable();
  const std::vector<DispatchRow<AuditRequest>>& rows = AuditDispatchRows().rows();
  for (uint32_t i = 0; i < table->count; ++i) {
    const MsgDefinitionEntry& e = table->entries[i];
    size_t found = 0;
    for (const auto& row : rows) found += row.type == e.type ? 1 : 0;
    EXPECT_EQ(found, kUnserved.count(e.type) ? 0u : 1u) << e.type << " " << e.name;
  }
  for (uint32_t type : kUnserved) EXPECT_NE(MsgTableGetMsgTypeName(table, type), nullptr) << type;
  for (const auto& row : rows) EXPECT_NE(MsgTableGetMsgTypeName(table, row.type), nullptr) << row.type;
  EXPECT_EQ(rows.size(), table->count - kUnserved.size());
}

TEST(ServerDispatch, OnlyTheStopsAndTheSpoolReportAreRootRows) {
  std::set<uint32_t> root;
  for (const auto& row : AuditDispatchRows().rows()) {
    if (row.access == DispatchAccess::ROOT_ONLY) root.insert(row.type);
  }
  EXPECT_EQ(root, (std::set<uint32_t>{20, 21, 151}));
}

// The reply holds no item.
bool Empty(ReplyMsg& reply) {
  std::unique_ptr<RequestMsg> back = auditsvcdtest::AsReceived(reply);
  try {
    back->readBool();
  } catch (const zolt::EndOfFileException&) {
    return true;
  }
  return false;
}

int gRan = 0;

// Reads the request's bool and answers.
void Answers(AuditRequest& c) {
  ++gRan;
  c.reply.writeBool(c.request.readBool());
}

TEST(ServerDispatch, ARootRowNeitherRunsNorAnswersForAPeerThatIsNotRoot) {
  // The daemon's rows with their access rules, each handler replaced by one
  // that shows whether it ran.
  DispatchTable<AuditRequest> table = AuditDispatchRows();
  for (const auto& row : AuditDispatchRows().rows()) table.add({row.type, Answers, row.access, row.announce});
  struct Peer {
    const char* name;
    bool authenticated;
    uid_t uid;
    bool root;
  } peers[] = {
      {"identity unknown", false, static_cast<uid_t>(-1), false},
      {"uid 1000", true, 1000, false},
      {"uid 0 unauthenticated", false, 0, false},
      {"uid 0", true, 0, true},
  };
  zolt::Properties settings(true, false, true);
  zolt::LoggerPtr logger;
  for (const Peer& p : peers) {
    SessionServerData session{};
    session.authenticated = p.authenticated ? 1 : 0;
    session.uid = p.uid;
    PeerIdentity peer;
    peer.attach(&session, -1);
    for (const DispatchRow<AuditRequest>& row : table.rows()) {
      MsgType type = static_cast<MsgType>(row.type);
      SCOPED_TRACE(std::string(p.name) + ", type " + std::to_string(type));
      bool rootRow = row.access == DispatchAccess::ROOT_ONLY;
      std::unique_ptr<RequestMsg> request = auditsvcdtest::Received(type, [](RequestMsg& q) { q.writeBool(true); });
      ReplyMsg reply(type, QVMPrivGetMsgTable());
      ConnectionState connection;
      AuditRequest c{type, *request, reply, peer, connection, nullptr, nullptr, nullptr, settings, logger};
      gRan = 0;
      EXPECT_TRUE(DispatchAuditRequest(table, c));
      bool runs = !rootRow || p.root;
      EXPECT_EQ(gRan, runs ? 1 : 0);
      EXPECT_EQ(Empty(reply), !runs);
      // A refused request is left unread.
      if (!runs) {
        EXPECT_TRUE(request->readBool());
      }
    }
  }
}

}  // namespace
