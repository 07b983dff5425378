// The typed reply writer: what it puts on the wire, read back with the message
// library's own readers and with the daemon's request reader, and how its
// failures surface.
#include "daemons/idlinkd/front/reply_msg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <climits>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/request_msg.h"
#include "mirx/daemon_msg_table.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

constexpr MsgType kType = 917;  // QUILPing

// The completed reply as the client receives it (header room included).
MsgData* AsReceived(ReplyMsg& reply) {
  reply.complete();
  size_t size = 0;
  unsigned char* data = MsgGetData(reply.getMsgHandle(), &size, nullptr);
  EXPECT_NE(nullptr, data);
  MsgStatus status = 0;
  MsgData* msg = MsgNewFromData(data, size, 1, GetMsgTable(), kMsgMaxHeaderReserve, &status);
  EXPECT_NE(nullptr, msg) << status;
  return msg;
}

// The BaseException that `f` throws: its text and code ("none" when none).
std::pair<std::string, int> BaseFailure(const std::function<void()>& f) {
  try {
    f();
  } catch (const BaseException& e) {
    return {e.what(), e.rc()};
  }
  return {"none", -1};
}

TEST(ReplyMsg, ReservesTheSessionHeaderBeforeTheType) {
  ReplyMsg reply(kType, GetMsgTable());
  reply.complete();
  size_t size = 0;
  unsigned char* data = MsgGetData(reply.getMsgHandle(), &size, nullptr);
  ASSERT_EQ(48u + sizeof(MsgType) + 1, size);  // header room, type, end marker
  for (size_t i = 0; i < 48; ++i) ASSERT_EQ(0, data[i]) << i;
  MsgType type = 0;
  memcpy(&type, data + 48, sizeof type);
  EXPECT_EQ(kType, type);
  EXPECT_EQ(MSG_TAG_END, data[50]);
}

TEST(ReplyMsg, TypeOutsideTheTableCannotBeAnswered) {
  struct {
    MsgType type;
    const MsgDefinitionTable* table;
  } cases[] = {{106, GetMsgTable()}, {526, GetMsgTable()}, {kType, nullptr}};
  for (const auto& c : cases) {
    auto got = BaseFailure([&] { ReplyMsg reply(c.type, c.table); });
    EXPECT_EQ("Unable to create reply message", got.first) << c.type;
    EXPECT_EQ(MSG_INVALID, got.second) << c.type;
  }
}

TEST(ReplyMsg, ScalarsStringsAndBlobsReadBack) {
  const unsigned char bytes[] = {0, 0xff, 7};
  ReplyMsg reply(kType, GetMsgTable());
  reply.writeBool(true);
  reply.writeBool(false);
  reply.writeInt32(INT32_MIN);
  reply.writeInt32(-1);
  reply.writeUInt32(0xffffffffu);
  reply.writeString("dc1.example.test");
  reply.writeBlob(bytes, sizeof bytes);
  reply.writeBlob(nullptr, 5);
  RequestMsg req(AsReceived(reply));
  EXPECT_TRUE(req.readBool());
  EXPECT_FALSE(req.readBool());
  EXPECT_EQ(INT32_MIN, req.readInt32());
  EXPECT_EQ(-1, req.readInt32());
  EXPECT_EQ(0xffffffffu, req.readUInt32());
  EXPECT_EQ("dc1.example.test", req.readString());
  unsigned char* data = nullptr;
  uint32_t length = 0;
  req.readBlob(&data, &length);
  ASSERT_EQ(sizeof bytes, length);
  EXPECT_EQ(0, memcmp(bytes, data, length));
  free(data);
  req.readBlob(&data, &length);
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, length);
  EXPECT_EQ(0, req.readInt32(true));  // end of message
}

TEST(ReplyMsg, EmptyStringIsNullAloneButZeroLengthInASet) {
  ReplyMsg reply(kType, GetMsgTable());
  reply.writeString("");
  reply.writeStringSet(std::list<std::string>{"", "a"});
  reply.writeStringSet(std::vector<std::string>{"b", ""});
  reply.writeBlobSet(std::list<std::string>{"", std::string("x\0y", 3)});
  MsgData* msg = AsReceived(reply);
  char* str = reinterpret_cast<char*>(1);
  ASSERT_EQ(MSG_SUCCESS, MsgReadString(msg, &str));
  EXPECT_EQ(nullptr, str);
  const std::vector<std::vector<std::string>> sets = {{"", "a"}, {"b", ""}};
  for (const auto& want : sets) {
    char** set = nullptr;
    ASSERT_EQ(MSG_SUCCESS, MsgReadStringSet(msg, &set));
    ASSERT_EQ(want.size(), StringSetSize(set));
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_NE(nullptr, set[i]);
      EXPECT_EQ(want[i], set[i]);
    }
    FreeMsgStringSet(set, 0);
  }
  MsgBlobEntry* blobs = nullptr;
  ASSERT_EQ(MSG_SUCCESS, MsgReadBlobSet(msg, &blobs));
  EXPECT_EQ(kMsgNullLength, blobs[0].length);
  EXPECT_EQ(nullptr, blobs[0].data);
  ASSERT_EQ(3u, blobs[1].length);
  EXPECT_EQ(0, memcmp("x\0y", blobs[1].data, 3));
  EXPECT_EQ(nullptr, blobs[2].data);
  for (MsgBlobEntry* b = blobs; b->data != nullptr || b->length != 0; ++b) free(b->data);
  free(blobs);
  int tag = -1;
  EXPECT_EQ(MSG_SUCCESS, MsgPeekData(msg, &tag));
  EXPECT_EQ(MSG_TAG_END, tag);
  MsgFree(msg);
}

TEST(ReplyMsg, SetsAreCountedWhenTheNextFieldFollows) {
  using Pairs = std::list<std::pair<std::string, std::string>>;
  const Pairs pairs = {{"uid", "1001"}, {"shell", ""}, {"", "x"}};
  ReplyMsg reply(kType, GetMsgTable());
  reply.writeStringSet(std::list<std::string>{});
  reply.writeKeyValuePairs(pairs);
  reply.writeStringSet(std::vector<std::string>{"one", "two", "three"});
  reply.writeInt32(12);
  reply.writeKeyValuePairs(Pairs{});  // closed by complete()
  RequestMsg req(AsReceived(reply));
  std::list<std::string> members{"kept"};
  req.readStringSet(members);
  EXPECT_EQ(std::list<std::string>{"kept"}, members);
  Pairs got;
  req.readKeyValuePairs(got);
  EXPECT_EQ(pairs, got);
  members.clear();
  req.readStringSet(members);
  EXPECT_EQ((std::list<std::string>{"one", "two", "three"}), members);
  EXPECT_EQ(12, req.readInt32());
  got.clear();
  req.readKeyValuePairs(got);
  EXPECT_TRUE(got.empty());
}

TEST(ReplyMsg, AfterAFailedWriteEveryWriteAndCompleteThrow) {
  const char byte = 0;
  struct {
    const char* what;
    std::function<void(ReplyMsg&)> op;
    const char* text;
  } later[] = {
      {"writeBool", [](ReplyMsg& r) { r.writeBool(true); }, "Unable to write bool to reply message"},
      {"writeInt32", [](ReplyMsg& r) { r.writeInt32(1); }, "Unable to write int32 to reply message"},
      {"writeUInt32", [](ReplyMsg& r) { r.writeUInt32(1); },
       "Unable to write uint32 to reply message"},
      {"writeString", [](ReplyMsg& r) { r.writeString("a"); },
       "Unable to write string to reply message"},
      {"writeBlob", [&](ReplyMsg& r) { r.writeBlob(&byte, 1); },
       "Unable to write blob to reply message"},
      {"writeStringSet list", [](ReplyMsg& r) { r.writeStringSet(std::list<std::string>{"a"}); },
       "Unable to begin writing string set to the reply message"},
      {"writeStringSet vector",
       [](ReplyMsg& r) { r.writeStringSet(std::vector<std::string>{"a"}); },
       "Unable to begin writing string set to the reply message"},
      {"writeBlobSet", [](ReplyMsg& r) { r.writeBlobSet({"a"}); },
       "Unable to begin writing string set to the reply message"},
      {"writeKeyValuePairs", [](ReplyMsg& r) { r.writeKeyValuePairs({{"k", "v"}}); },
       "Unable to begin writing key-value set to the reply message"},
      {"complete", [](ReplyMsg& r) { r.complete(); }, "Unable to complete reply message"},
  };
  for (const auto& c : later) {
    ReplyMsg reply(kType, GetMsgTable());
    reply.writeInt32(1);
    // A length that cannot be framed: refused before any byte is read.
    auto first = BaseFailure([&] { reply.writeBlob(&byte, 0xffffffffu); });
    EXPECT_EQ("Unable to write blob to reply message", first.first);
    EXPECT_EQ(MSG_UNEXPECTED_DATA, first.second);
    auto got = BaseFailure([&] { c.op(reply); });
    EXPECT_EQ(c.text, got.first) << c.what;
    EXPECT_EQ(MSG_INVALID, got.second) << c.what;
  }
}

TEST(ReplyMsg, NothingIsWrittenOrCompletedTwiceAfterCompletion) {
  ReplyMsg reply(kType, GetMsgTable());
  reply.complete();
  auto again = BaseFailure([&] { reply.complete(); });
  EXPECT_EQ("Unable to complete reply message", again.first);
  EXPECT_EQ(MSG_AT_END, again.second);
  auto write = BaseFailure([&] { reply.writeString("late"); });
  EXPECT_EQ("Unable to write string to reply message", write.first);
  EXPECT_EQ(MSG_AT_END, write.second);
}

TEST(ReplyMsg, SigChecksFollowTheLowBit) {
  struct {
    int flag, stored;
  } cases[] = {{1, 1}, {0, 0}, {3, 1}, {2, 0}, {-1, 1}};
  ReplyMsg reply(kType, GetMsgTable());
  for (const auto& c : cases) {
    reply.setSigChecks(c.flag);
    EXPECT_EQ(c.stored, reply.getMsgHandle()->sig_checks) << c.flag;
  }
}

}  // namespace
}  // namespace torvic
