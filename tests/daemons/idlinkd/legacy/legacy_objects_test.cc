// The legacy object, list and paged-search requests answered by a
// connection without a directory agent: the replies that need no look-up,
// the bad requests, and the handles of the paged searches.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/ldap/ldap_search_data.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Logged;
using legacytest::Show;
using legacytest::WithLegacy;

// Opcode 11 or 12: type, system, key kind, the three flags, then `key` (a
// name, or an id for key kind 2); none when `withKey` is false.
void GetObject(Legacy& l, IPC_OPCODE opcode, int type, int system, int kind,
               const std::string& key, torvic::IPCReply* reply, bool withKey = true) {
  torvic::IPCRequest request(opcode);
  for (int v : {type, system, kind, 0, 0, 0}) request += v;
  if (withKey) {
    if (kind == 2) {
      request += std::stoi(key);
    } else {
      request += key;
    }
  }
  l.Call(request, reply);
}

void IntRequest(Legacy& l, IPC_OPCODE opcode, const std::vector<int>& ints,
                torvic::IPCReply* reply) {
  torvic::IPCRequest request(opcode);
  for (int v : ints) request += v;
  l.Call(request, reply);
}

// The status block of a successful reply, the health block read past; the
// reply must end there.
Block OnlyStatus(torvic::IPCReply& reply) {
  EXPECT_EQ(IPC_SUCCESS, reply.getResult());
  Block b = torvic::ReadStatus(reply);
  torvic::ReadStatus(reply);
  EXPECT_TRUE(reply.atEnd());
  return b;
}

TEST(LegacyObjects, RepliesThatNeedNoLookUp) {
  ISOLATED_OR_SKIP();
  const struct {
    IPC_OPCODE opcode;
    int type, system, kind;
    const char* key;
    Block expected;
    const char* logged;
  } cases[] = {
      {IPC_GET_OBJECT, 3, 2, 0, "bob", {1, 0, 0, "Invalid object type"},
       "Bad object type (3) in request"},
      {IPC_GET_OBJECT, 9, 0, 2, "7", {1, 0, 0, "Invalid object type"},
       "Bad object type (9) in request"},
      {IPC_GET_OBJECT, 8, 2, 2, "5", {1, 0, 0, "Not found"},
       "Netgroup search with illegal parameter type 2"},
      {IPC_GET_OBJECT, 27, 2, 0, "bob", {1, 0, 0, "Not found"},
       "Get object: any, by string, sys = any, cache, no group membership, do not expire"},
      {IPC_GET_OBJECT, 27, 0, 2, "10001", {1, 0, 0, "Not found"}, "Get object: id = 10001"},
      {IPC_GET_OBJECT, 0, 0, 0, "@#", {1, 0, 0, "Object not found"}, "Get object: name = @#"},
      {IPC_GET_OBJECT2, 1, 0, 0, "@#", {1, 10, 0, "List end"}, "sys = unix"},
  };
  WithLegacy([&](Legacy& l) {
    for (const auto& c : cases) {
      torvic::IPCReply reply;
      GetObject(l, c.opcode, c.type, c.system, c.kind, c.key, &reply);
      EXPECT_EQ(Show(c.expected), Show(OnlyStatus(reply))) << c.type << " " << c.key;
      EXPECT_LE(1, Logged(c.logged)) << c.logged;
    }
    l.ExpectPingWorks();
  });
}

TEST(LegacyObjects, BadRequestsLeaveTheConnectionUsable) {
  ISOLATED_OR_SKIP();
  const struct {
    int type, system, kind;
    bool withKey;
    IPC_RESULT result;
  } cases[] = {
      {28, 0, 0, true, IPC_BAD_REQUEST},    // object type out of range
      {-1, 0, 0, true, IPC_BAD_REQUEST},
      {0, 3, 0, true, IPC_BAD_REQUEST},     // system kind out of range
      {0, 0, 4, true, IPC_BAD_REQUEST},     // key kind out of range
      {0, 0, 0, false, IPC_UNSUCCESSFUL},   // the key is missing
  };
  WithLegacy([&](Legacy& l) {
    for (const auto& c : cases) {
      torvic::IPCReply reply;
      GetObject(l, IPC_GET_OBJECT, c.type, c.system, c.kind, "bob", &reply, c.withKey);
      EXPECT_EQ(c.result, reply.getResult()) << c.type << " " << c.system << " " << c.kind;
      EXPECT_EQ(1, torvic::ReadStatus(reply).result);
      l.ExpectPingWorks();
    }
    for (IPC_OPCODE opcode : {IPC_START_LIST, IPC_END_LIST}) {
      torvic::IPCReply reply;
      IntRequest(l, opcode, {28, 0}, &reply);
      EXPECT_EQ(IPC_BAD_REQUEST, reply.getResult()) << opcode;
    }
    l.ExpectPingWorks();
  });
}

TEST(LegacyObjects, AnEmptyListEndsAtOnce) {
  ISOLATED_OR_SKIP();
  WithLegacy([&](Legacy& l) {
    // Type "any" has no objects to enumerate.
    torvic::IPCReply started;
    IntRequest(l, IPC_START_LIST, {27, 1}, &started);
    EXPECT_EQ(Show({0, 0, 0, ""}), Show(OnlyStatus(started)));
    EXPECT_EQ(1, Logged("Start list any.  Truncate membership 1"));
    torvic::IPCReply item;
    GetObject(l, IPC_GET_OBJECT, 27, 2, 0, "@#", &item);
    EXPECT_EQ(Show({1, 0, 0, "Object not found"}), Show(OnlyStatus(item)));
    torvic::IPCReply ended;
    IntRequest(l, IPC_END_LIST, {27}, &ended);
    EXPECT_EQ(Show({0, 0, 0, ""}), Show(OnlyStatus(ended)));
  });
}

TEST(LegacyPagedSearch, HandlesOutOfRangeEmptyOrOfAnotherKind) {
  ISOLATED_OR_SKIP();
  WithLegacy([&](Legacy& l) {
    torvic::SessionData& session = l.conn_->sessionData();
    // Slot 0: a search of the client API's kind; slot 1 removed.
    session.addLdapSearch(new torvic::LdapPagedSearchList(torvic::ADObjectList()));
    session.addLdapSearch(new torvic::LdapPagedSearchList(torvic::ADObjectList()));
    session.removeLdapSearch(1);
    ASSERT_EQ(2u, session.ldapSearchSlots());
    for (int handle : {2, 99, -1}) {
      torvic::IPCReply reply;
      IntRequest(l, IPC_LDAP_PAGED_NEXT, {handle}, &reply);
      EXPECT_EQ(IPC_SUCCESS, reply.getResult()) << handle;
      EXPECT_EQ(Show({1, 0, 0, "Invalid search handle"}), Show(torvic::ReadStatus(reply)));
      torvic::ReadStatus(reply);
      try {
        reply.getInt();
        ADD_FAILURE() << "no error item for " << handle;
      } catch (const torvic::IPCException& e) {
        EXPECT_EQ(torvic::IPC_EXCEPTION_PLAIN, e.getTypeCode());
        EXPECT_STREQ("Invalid search handle", e.what());
      }
      EXPECT_TRUE(reply.atEnd());
    }
    for (int handle : {0, 1}) {
      torvic::IPCReply reply;
      IntRequest(l, IPC_LDAP_PAGED_NEXT, {handle}, &reply);
      EXPECT_EQ(IPC_BAD_REQUEST, reply.getResult()) << handle;
      EXPECT_EQ("Invalid search handle", torvic::ReadStatus(reply).text) << handle;
    }
    // A missing handle is the dispatcher's failure.
    torvic::IPCReply missing;
    IntRequest(l, IPC_LDAP_PAGED_NEXT, {}, &missing);
    EXPECT_EQ(IPC_UNSUCCESSFUL, missing.getResult());
    l.ExpectPingWorks();
  });
}

TEST(LegacyPagedSearch, ANewSearchDropsThoseStaleFor900Seconds) {
  ISOLATED_OR_SKIP();
  WithLegacy([&](Legacy& l) {
    time_t now = 100000;
    zolt::SetClock([&] { return now; });
    torvic::SessionData& session = l.conn_->sessionData();
    auto none = [] { return std::vector<torvic::ADObject>(); };
    session.addLdapSearch(new torvic::LdapPagedSearchData1(2, none, 0, torvic::CacheOps(0), nullptr));
    session.addLdapSearch(new torvic::LdapPagedSearchData1(2, none, 0, torvic::CacheOps(0), nullptr));
    now += 600;
    session.ldapSearch(1)->touch();
    now += 301;
    // Without an agent the new search fails; the sweep came first.
    torvic::IPCRequest request(IPC_LDAP_PAGED_SEARCH);
    request += std::string();
    request += std::string("(objectClass=user)");
    request += std::string();
    request += std::vector<std::string>{"cn"};
    for (int v : {2, 0, 0}) request += v;
    torvic::IPCReply reply;
    l.Call(request, &reply);
    EXPECT_EQ(IPC_SUCCESS, reply.getResult());
    EXPECT_EQ(1, torvic::ReadStatus(reply).result);
    EXPECT_EQ(nullptr, session.ldapSearch(0));
    EXPECT_NE(nullptr, session.ldapSearch(1));
    zolt::SetClock(nullptr);
  });
}

}  // namespace
