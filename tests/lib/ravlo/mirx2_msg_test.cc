#include "ravlo/mirx2_msg.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "mirx/qvm_priv_msg_table.h"
#include "zolt/error_util.h"
#include "zolt/shredder.h"

namespace {

// A request written by `write`, completed and read back from its bytes.
std::unique_ptr<RequestMsg> RoundTrip(const std::function<void(Mirx2Msg&)>& write) {
  RequestMsg out(10, QVMPrivGetMsgTable());
  write(out);
  out.complete();
  size_t length = 0;
  MsgStatus status = 0;
  unsigned char* data = MsgGetData(out.getMsgHandle(), &length, &status);
  MsgData* copy = MsgNewFromData(data, length, 1, QVMPrivGetMsgTable(), kMirx2SessionReserve, &status);
  EXPECT_EQ(status, 0);
  return std::unique_ptr<RequestMsg>(new RequestMsg(copy));
}

TEST(Mirx2Msg, EveryItemKindRoundTrips) {
  auto in = RoundTrip([](Mirx2Msg& m) {
    m.writeBool(true);
    m.writeInt32(-7);
    m.writeUInt32(4294967295u);
    m.writeString(std::string("text"));
    m.writeString(std::string());
    m.writeBlob("\0\1\2", 3);
    m.writeStringSet({"a", "b"});
    m.writeKeyValuePairs({{"k1", "v1"}, {"k2", "v2"}});
  });
  EXPECT_TRUE(in->readBool());
  EXPECT_EQ(in->readInt32(), -7);
  EXPECT_EQ(in->readUInt32(), 4294967295u);
  EXPECT_EQ(in->readString(), "text");
  EXPECT_EQ(in->readString(), "");  // written as a null string item
  EXPECT_EQ(in->readBlob(), std::string("\0\1\2", 3));
  EXPECT_EQ(in->readStringSet(), (std::vector<std::string>{"a", "b"}));
  auto pairs = in->readKeyValuePairs();
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs.back().first, "k2");
  EXPECT_EQ(pairs.back().second, "v2");
}

struct ReadCase {
  const char* name;
  std::function<void(Mirx2Msg&)> read;
  const char* atEnd;
  const char* wrongType;
};

TEST(Mirx2Msg, ReadsPastTheEndAndOfTheWrongKindThrowTheirTexts) {
  const ReadCase cases[] = {
      {"bool", [](Mirx2Msg& m) { m.readBool(); }, "No more data while reading bool",
       "Error reading bool from request message"},
      {"int32", [](Mirx2Msg& m) { m.readInt32(); }, "No more data while reading Int32",
       "Error reading Int32 from request message"},
      {"uint32", [](Mirx2Msg& m) { m.readUInt32(); }, "No more data while reading UInt32",
       "Error reading UInt32 from request message"},
      {"blob", [](Mirx2Msg& m) { m.readBlob(); }, "No more data while reading blob",
       "Error reading blob from request message"},
      {"string set", [](Mirx2Msg& m) { m.readStringSet(); }, "No more data while reading string-set",
       "Error reading string-set from request message"},
      {"pairs", [](Mirx2Msg& m) { m.readKeyValuePairs(); }, "No more data while reading key value pairs",
       "Error reading key value pairs from request message"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto empty = RoundTrip([](Mirx2Msg&) {});
    try {
      c.read(*empty);
      ADD_FAILURE() << "no exception";
    } catch (const zolt::EndOfFileException& e) {
      EXPECT_STREQ(e.what(), c.atEnd);
      EXPECT_EQ(e.rc(), 0);
    }
    // A string item where something else is expected.
    auto other = RoundTrip([](Mirx2Msg& m) { m.writeString("x"); });
    try {
      c.read(*other);
      ADD_FAILURE() << "no exception";
    } catch (const zolt::EndOfFileException&) {
      ADD_FAILURE() << "end of message reported for a wrong item";
    } catch (const zolt::SystemException& e) {
      EXPECT_STREQ(e.what(), c.wrongType);
    }
  }
  auto number = RoundTrip([](Mirx2Msg& m) { m.writeInt32(1); });
  EXPECT_THROW(number->readString(), zolt::SystemException);
}

TEST(Mirx2Msg, UnknownTypeAndWritesAfterCompletionFail) {
  try {
    RequestMsg bad(9999, QVMPrivGetMsgTable());
    ADD_FAILURE() << "created";
  } catch (const zolt::SystemException& e) {
    EXPECT_STREQ(e.what(), "Unable to create request message");
    EXPECT_EQ(e.rc(), 207);
  }
  EXPECT_THROW(ReplyMsg(9999, QVMPrivGetMsgTable()), zolt::SystemException);
  ReplyMsg reply(10, QVMPrivGetMsgTable());
  reply.complete();
  EXPECT_THROW(reply.writeInt32(1), zolt::SystemException);
  EXPECT_THROW(reply.complete(), zolt::SystemException);
}

}  // namespace
