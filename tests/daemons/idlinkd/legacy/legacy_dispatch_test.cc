// The legacy connection's dispatch and reply blocks: requests over a socket
// pair answered by processRequest, and the reply blocks read back from the
// bytes they encode.
#include <gtest/gtest.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "daemons/idlinkd/legacy/legacy_dispatch.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "daemons/idlinkd/legacy/legacy_request.h"
#include "mirx/dispatch_table.h"
#include "platform/libmirx/ipc_connect.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libulmo/sys_status.h"
#include "tests/daemons/idlinkd/legacy/legacy_conn.h"

namespace {

using legacytest::Block;
using legacytest::Legacy;
using legacytest::Show;
using legacytest::WithLegacy;
using torvic::LegacyRequest;

// Every opcode that the protocol's one definition names has exactly one row,
// and no row serves anything else. The superuser's rows are exactly these.
TEST(LegacyRows, OneRowPerOpcodeOfTheProtocol) {
  const std::set<uint32_t> rootOnly = {IPC_STOP, IPC_FLUSH_CACHE, IPC_RENEW_CREDENTIALS,
                                       IPC_DUMP_CACHE};
  const std::vector<torvic::LegacyTable::Row>& rows = torvic::LegacyRows().rows();
  size_t named = 0;
  for (int opcode = 0; opcode < IPC_OPCODE_COUNT; ++opcode) {
    const bool defined =
        std::string(torvic::IPCMessage::IPC_OPCODEToStr(static_cast<IPC_OPCODE>(opcode))) !=
        "unknown";
    if (defined) ++named;
    auto served = std::count_if(rows.begin(), rows.end(), [&](const torvic::LegacyTable::Row& r) {
      return r.type == static_cast<uint32_t>(opcode);
    });
    EXPECT_EQ(defined ? 1 : 0, served) << opcode;
  }
  EXPECT_EQ(52u, named);
  EXPECT_EQ(named, rows.size());
  for (const torvic::LegacyTable::Row& r : rows) {
    EXPECT_NE(nullptr, r.handler) << r.type;
    EXPECT_EQ(rootOnly.count(r.type) != 0, r.access == DispatchAccess::ROOT_ONLY) << r.type;
  }
}

TEST(LegacyDispatch, OpcodesWithoutRowAnswerBadRequestWithEmptyBody) {
  ISOLATED_OR_SKIP();
  // The unused 32, and out of range.
  const int32_t opcodes[] = {32, -1, IPC_OPCODE_COUNT, 1000, INT32_MIN, INT32_MAX};
  for (int32_t opcode : opcodes) {
    ASSERT_EQ(nullptr, torvic::LegacyRows().find(static_cast<uint32_t>(opcode))) << opcode;
  }
  WithLegacy([&](Legacy& l) {
    int pings = 0;
    for (int32_t opcode : opcodes) {
      torvic::IPCReply reply;
      l.Call(static_cast<IPC_OPCODE>(opcode), &reply);
      EXPECT_EQ(opcode, reply.opcode());
      EXPECT_EQ(IPC_BAD_REQUEST, reply.getResult()) << opcode;
      EXPECT_TRUE(reply.atEnd()) << opcode;
      l.ExpectPingWorks();
      ++pings;
    }
    // Nothing is logged for them: the pings are the only requests executed.
    EXPECT_EQ(pings, legacytest::Logged("executing request"));
  });
}

TEST(LegacyDispatch, AFailingHandlerIsAnsweredWithTheFailureBlocks) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    // Set session id without its string item: the missing item fails the handler.
    torvic::IPCReply reply;
    l.Call(IPC_SET_SESSION_ID, &reply);
    EXPECT_EQ(IPC_UNSUCCESSFUL, reply.getResult());
    Block failure = torvic::ReadStatus(reply);
    EXPECT_EQ(1, failure.result);
    EXPECT_EQ(torvic::QHN_ERR_DIRECTORY, failure.subsystem);
    EXPECT_EQ("legacy message: no more items", failure.text);
    Block health = l.conn_->healthBlock();
    EXPECT_EQ(Show(health), Show(torvic::ReadStatus(reply)));
    EXPECT_EQ(Show(health), Show(torvic::ReadStatus(reply)));
    EXPECT_TRUE(reply.atEnd());
    l.ExpectPingWorks();
  });
}

// The superuser's requests from a root peer that never sent the auth
// request: refused before anything of the request is read (these carry
// nothing), each with its own log line, stop and renew with the privilege
// text after the blocks.
TEST(LegacyDispatch, SuperuserRowsNeedTheAuthRequestEvenFromRoot) {
  ISOLATED_OR_SKIP();
  struct Case {
    IPC_OPCODE opcode;
    const char* logged;
    bool privilegeText;
  } cases[] = {
      {IPC_STOP, "stop denied: client unknown or lacks privilege", true},
      {IPC_FLUSH_CACHE, "Only root is allowed to flush cache.", false},
      {IPC_RENEW_CREDENTIALS, "doRenewUserCredentials: client unknown or lacks privilege", true},
      {IPC_DUMP_CACHE, "Only root is allowed to dump cache.", false},
  };
  WithLegacy([&](Legacy& l) {
    Block health = l.conn_->healthBlock();
    for (const Case& c : cases) {
      torvic::IPCReply reply;
      l.Call(c.opcode, &reply);
      EXPECT_TRUE(reply.success()) << c.opcode;
      EXPECT_EQ(Show({torvic::VALIDATION_NO_PRIVILEGE, 0, 0, ""}), Show(torvic::ReadStatus(reply)))
          << c.opcode;
      EXPECT_EQ(Show(health), Show(torvic::ReadStatus(reply))) << c.opcode;
      if (c.privilegeText) {
        EXPECT_EQ("Client lacks privilege", reply.getString()) << c.opcode;
      }
      EXPECT_TRUE(reply.atEnd()) << c.opcode;
      EXPECT_EQ(1, legacytest::Logged(c.logged)) << c.opcode;
      l.ExpectPingWorks();
    }
  });
}

TEST(LegacyDispatch, AnUnreadableRequestDropsTheConnection) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    const char junk[] = {0, 0, 0, 3, 1, 2, 3};
    ASSERT_EQ(static_cast<ssize_t>(sizeof junk), write(l.sv_[1], junk, sizeof junk));
    EXPECT_THROW(l.conn_->processRequest(), TORVICException);
  });
}

// The reply that `fill` writes through a request context of the
// connection, as the client decodes it.
void Written(Legacy& l, const std::function<void(LegacyRequest&)>& fill,
             torvic::IPCReply* back) {
  torvic::IPCRequest request(IPC_PING);
  torvic::IPCReply reply(IPC_PING);
  LegacyRequest r = l.conn_->context(request, reply);
  fill(r);
  std::string frame = reply.encode();
  back->decode(frame.data(), frame.size());
}

TEST(LegacyDispatch, FailureReplyByKindOfException) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    struct Case {
      const char* what;
      std::function<void()> raise;
      IPC_RESULT result;
      bool unavailableItem;
      Block failure;
    } cases[] = {
        {"bad data 2", [] { torvic::IntToPolicyType(2); }, IPC_BAD_REQUEST, false,
         {1, torvic::QHN_ERR_DIRECTORY, 2, "PolicyType value out of range: 2"}},
        {"bad data 0",
         [] { throw torvic::BadDataException(0, "short", __FILE__, __LINE__, "BadDataException"); },
         IPC_UNSUCCESSFUL, false, {1, torvic::QHN_ERR_DIRECTORY, 0, "short"}},
        {"server down",
         [] { throw LDAPException(-1, "Can't contact LDAP server", __FILE__, __LINE__,
                                  "LDAPException"); },
         IPC_SUCCESS, true, {1, torvic::QHN_ERR_DIRECTORY, -1, "Can't contact LDAP server"}},
        {"no DNS",
         [] { throw torvic::DNSUnavailableException(3, "no dns", __FILE__, __LINE__,
                                                    "DNSUnavailableException"); },
         IPC_SUCCESS, true, {1, torvic::QHN_ERR_DIRECTORY, 3, "no dns"}},
        {"NTLM", [] { throw torvic::NTLMException(-5, "nt", __FILE__, __LINE__, "NTLMException"); },
         IPC_UNSUCCESSFUL, false, {1, torvic::QHN_ERR_NTSTATUS, -5, "nt"}},
    };
    Block health = l.conn_->healthBlock();
    for (const Case& c : cases) {
      torvic::IPCReply back;
      Written(
          l,
          [&](LegacyRequest& r) {
            r.out += std::string("appended before the failure");
            try {
              c.raise();
              ADD_FAILURE() << c.what << ": nothing raised";
            } catch (const TORVICException& e) {
              torvic::SetFailureReply(r, e);
            }
          },
          &back);
      EXPECT_EQ(c.result, back.getResult()) << c.what;
      EXPECT_EQ(Show(c.failure), Show(torvic::ReadStatus(back))) << c.what;
      EXPECT_EQ(Show(health), Show(torvic::ReadStatus(back))) << c.what;
      if (c.unavailableItem) {
        try {
          back.getInt();
          ADD_FAILURE() << c.what << ": no error item";
        } catch (const torvic::IPCException& e) {
          EXPECT_EQ(2, e.getTypeCode()) << c.what;
          EXPECT_STREQ("AD is unavailable", e.what()) << c.what;
        }
      }
      EXPECT_EQ(Show(health), Show(torvic::ReadStatus(back))) << c.what;
      EXPECT_TRUE(back.atEnd()) << c.what;
    }
  });
}

TEST(LegacyDispatch, ReplyHelpersWriteTheirStatusBlock) {
  ISOLATED_OR_SKIP();
  WithLegacy([](Legacy& l) {
    torvic::NotFoundException missing(7, "no such user", __FILE__, __LINE__, "NotFoundException");
    torvic::SysStatusMap record;
    record.setError(torvic::QHN_ERR_NTSTATUS, 0x22, torvic::VALIDATION_FAILED, 0);
    record.setWhat("wrong password");
    struct Case {
      const char* what;
      std::function<void(LegacyRequest&)> write;
      bool keepsEarlierItems;
      Block status;
    } cases[] = {
        {"results record", [&](LegacyRequest& r) { torvic::SetResults(r, record); }, true,
         {9, 3, 0x22, "wrong password"}},
        {"results value and code",
         [&](LegacyRequest& r) {
           torvic::SetResults(r, torvic::VALIDATION_FAILED, torvic::QHN_ERR_NTSTATUS, 5);
         },
         true, {9, 3, 5, ""}},
        {"results value",
         [&](LegacyRequest& r) { torvic::SetResults(r, torvic::VALIDATION_NO_PRIVILEGE); },
         true, {10, 0, 0, ""}},
        {"error reply",
         [&](LegacyRequest& r) { torvic::SetErrorReply(r, missing, "Dump Cache", ""); }, true,
         {9, 2, 7, "no such user: Dump Cache"}},
        {"error reply with detail",
         [&](LegacyRequest& r) { torvic::SetErrorReply(r, missing, "Get", "alice"); }, true,
         {9, 2, 7, "no such user: Get: alice"}},
        {"op results",
         [&](LegacyRequest& r) { torvic::SetOpResults(r, record, torvic::OPERATION_FAILED); },
         true, {1, 3, 0x22, "wrong password"}},
        {"op success", [&](LegacyRequest& r) { torvic::SetOpSuccess(r); }, true, {0, 0, 0, ""}},
        {"op success text", [&](LegacyRequest& r) { torvic::SetOpSuccess(r, "Success"); }, true,
         {0, 0, 0, "Success"}},
        {"op failure exception",
         [&](LegacyRequest& r) { torvic::SetOpFailure(r, missing, "Find", ""); }, false,
         {1, 2, 7, "no such user: Find"}},
        {"op failure code",
         [&](LegacyRequest& r) {
           torvic::SetOpFailure(r, torvic::QHN_ERR_NTSTATUS, 9, "denied");
         },
         false, {1, 3, 9, "denied"}},
        {"op failure code without detail",
         [&](LegacyRequest& r) { torvic::SetOpFailure(r, torvic::QHN_ERR_NONE, 4, ""); }, false,
         {1, 0, 4, ""}},
        {"extended error",
         [&](LegacyRequest& r) {
           torvic::SetExtendedError(r, torvic::QHN_ERR_NTSTATUS, 0x6d, "Logon failure");
         },
         false, {9, 3, 0x6d, "Logon failure"}},
    };
    Block health = l.conn_->healthBlock();
    for (const Case& c : cases) {
      torvic::IPCReply back;
      Written(
          l,
          [&](LegacyRequest& r) {
            r.out += 77;
            c.write(r);
          },
          &back);
      EXPECT_EQ(IPC_SUCCESS, back.getResult()) << c.what;
      if (c.keepsEarlierItems) {
        EXPECT_EQ(77, back.getInt()) << c.what;
      }
      EXPECT_EQ(Show(c.status), Show(torvic::ReadStatus(back))) << c.what;
      EXPECT_EQ(Show(health), Show(torvic::ReadStatus(back))) << c.what;
      EXPECT_TRUE(back.atEnd()) << c.what;
    }
  });
}

TEST(LegacyConverters, ValuesInRangePassOthersAreBadData) {
  struct Case {
    const char* type;
    std::function<int(int)> convert;
    int last;
  } cases[] = {
      {"GroupNameType", [](int v) { return static_cast<int>(torvic::IntToGroupNameType(v)); }, 2},
      {"DSObjectType", [](int v) { return static_cast<int>(torvic::IntToDSObjectType(v)); }, 27},
      {"UserSystemType", [](int v) { return static_cast<int>(torvic::IntToUserSystemType(v)); }, 2},
      {"ParameterType", [](int v) { return static_cast<int>(torvic::IntToParameterType(v)); }, 3},
      {"PolicyType", [](int v) { return static_cast<int>(torvic::IntToPolicyType(v)); }, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, c.convert(0)) << c.type;
    EXPECT_EQ(c.last, c.convert(c.last)) << c.type;
    for (int bad : {-1, c.last + 1, -2147483647 - 1}) {
      try {
        c.convert(bad);
        ADD_FAILURE() << c.type << " accepted " << bad;
      } catch (const torvic::BadDataException& e) {
        EXPECT_EQ(2, e.rc());
        EXPECT_EQ(std::string(c.type) + " value out of range: " + std::to_string(bad), e.what());
        EXPECT_STREQ("BadDataException", e.className());
      }
    }
  }
}

}  // namespace
