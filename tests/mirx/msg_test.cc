#include "mirx/msg.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "mirx/qvm_priv_msg_table.h"

namespace {

const MsgDefinitionEntry kEntries[] = {
    {10, "Ping", 0},
    {11, "Secret", MSG_FLAG_SENSITIVE},
    {12, "Notify", MSG_FLAG_ONE_WAY},
};
const MsgDefinitionTable kTable = {3, kEntries};

using Bytes = std::vector<unsigned char>;

MsgData* New(MsgType type = 10, uint32_t reserve = 0) {
  MsgStatus status = -1;
  MsgData* msg = MsgNew(type, 0, &kTable, reserve, &status);
  EXPECT_EQ(status, MSG_SUCCESS);
  return msg;
}

Bytes DataOf(MsgData* msg) {
  size_t length = 0;
  MsgStatus status = -1;
  unsigned char* data = MsgGetData(msg, &length, &status);
  EXPECT_EQ(status, MSG_SUCCESS);
  return data == nullptr ? Bytes() : Bytes(data, data + length);
}

// Wraps bytes as a received message (copied).
MsgData* FromBytes(const Bytes& b, MsgStatus* status, uint32_t reserve = 0) {
  return MsgNewFromData(const_cast<unsigned char*>(b.data()), b.size(), 1, &kTable, reserve, status);
}

void Le32(Bytes* b, uint32_t v) {
  unsigned char raw[4];
  memcpy(raw, &v, 4);
  b->insert(b->end(), raw, raw + 4);
}

// Type 10 in host order, then the given item bytes.
Bytes Message(const Bytes& items) {
  MsgType type = 10;
  Bytes b(2 + items.size());
  memcpy(b.data(), &type, 2);
  if (!items.empty()) memcpy(b.data() + 2, items.data(), items.size());
  return b;
}

TEST(Msg, EmptyMessageIsReserveTypeAndEndMarker) {
  MsgData* msg = New(10, 48);
  ASSERT_NE(msg, nullptr);
  size_t length = 0;
  MsgStatus status = 0;
  EXPECT_EQ(MsgGetData(msg, &length, &status), nullptr);
  EXPECT_EQ(status, MSG_NOT_COMPLETED);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);
  Bytes data = DataOf(msg);
  ASSERT_EQ(data.size(), 48u + 2 + 1);
  for (size_t i = 0; i < 48; ++i) EXPECT_EQ(data[i], 0) << i;
  MsgType type;
  memcpy(&type, &data[48], 2);
  EXPECT_EQ(type, 10);
  EXPECT_EQ(data[50], 0);
  int tag = -1;
  EXPECT_EQ(MsgPeekData(msg, &tag), MSG_SUCCESS);
  EXPECT_EQ(tag, MSG_TAG_END);
  int32_t v;
  EXPECT_EQ(MsgReadInt32(msg, &v), MSG_AT_END);
  EXPECT_EQ(MsgReadMsgType(msg, &type), MSG_SUCCESS);
  EXPECT_EQ(type, 10);
  MsgFree(msg);
}

TEST(Msg, LayoutOfEveryItemKind) {
  MsgData* msg = New();
  ASSERT_EQ(MsgWriteBool(msg, 5), MSG_SUCCESS);
  ASSERT_EQ(MsgWriteInt32(msg, -2), MSG_SUCCESS);
  ASSERT_EQ(MsgWriteUInt32(msg, 7), MSG_SUCCESS);
  ASSERT_EQ(MsgWriteString(msg, "ab"), MSG_SUCCESS);
  ASSERT_EQ(MsgWriteString(msg, nullptr), MSG_SUCCESS);
  ASSERT_EQ(MsgWritePassword(msg, "pw"), MSG_SUCCESS);
  ASSERT_EQ(MsgWriteBlob(msg, "\x01\x02", 2), MSG_SUCCESS);
  ASSERT_EQ(MsgWriteBlob(msg, "", 0), MSG_SUCCESS);
  const char* set[] = {"x", nullptr};
  ASSERT_EQ(MsgWriteStringSet(msg, set), MSG_SUCCESS);
  MsgConstKeyValue pairs[] = {{"k", nullptr}, {nullptr, nullptr}};
  ASSERT_EQ(MsgWriteKeyValueSet(msg, pairs), MSG_SUCCESS);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);

  Bytes want;
  want = {1, 1, 2};
  Le32(&want, static_cast<uint32_t>(-2));
  want.push_back(3);
  Le32(&want, 7);
  want.push_back(4);
  Le32(&want, 2);
  want.insert(want.end(), {'a', 'b', 4});
  Le32(&want, 0xFFFFFFFF);
  want.push_back(5);
  Le32(&want, 2);
  want.insert(want.end(), {'p', 'w', 6});
  Le32(&want, 2);
  want.insert(want.end(), {1, 2, 6});
  Le32(&want, 0);
  want.push_back(7);
  Le32(&want, 1);
  Le32(&want, 1);
  want.insert(want.end(), {'x', 8});
  Le32(&want, 1);
  Le32(&want, 1);
  want.push_back('k');
  Le32(&want, 0xFFFFFFFF);
  want.push_back(0);
  EXPECT_EQ(DataOf(msg), Message(want));
  MsgFree(msg);
}

TEST(Msg, ReadsBackWhatWasWritten) {
  MsgData* msg = New();
  MsgWriteBool(msg, 1);
  MsgWriteInt32(msg, INT32_MIN);
  MsgWriteUInt32(msg, UINT32_MAX);
  MsgWriteString(msg, "");
  MsgWriteString(msg, nullptr);
  MsgWritePassword(msg, "secret");
  MsgWriteBlob(msg, "\0z", 2);
  MsgWriteBlob(msg, nullptr, 9);
  MsgWriteBlob(msg, "q", 0);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);

  int b = 0;
  int32_t i = 0;
  uint32_t u = 0;
  char* s = nullptr;
  ASSERT_EQ(MsgReadBool(msg, &b), MSG_SUCCESS);
  EXPECT_EQ(b, 1);
  ASSERT_EQ(MsgReadInt32(msg, &i), MSG_SUCCESS);
  EXPECT_EQ(i, INT32_MIN);
  ASSERT_EQ(MsgReadUInt32(msg, &u), MSG_SUCCESS);
  EXPECT_EQ(u, UINT32_MAX);
  ASSERT_EQ(MsgReadString(msg, &s), MSG_SUCCESS);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "");
  FreeString(s, 0);
  s = reinterpret_cast<char*>(1);
  ASSERT_EQ(MsgReadString(msg, &s), MSG_SUCCESS);
  EXPECT_EQ(s, nullptr);
  // A password is not a string.
  EXPECT_EQ(MsgReadString(msg, &s), MSG_INCORRECT_TYPE);
  ASSERT_EQ(MsgReadPassword(msg, &s), MSG_SUCCESS);
  EXPECT_STREQ(s, "secret");
  FreeString(s, 1);

  unsigned char* blob = nullptr;
  uint32_t length = 0;
  ASSERT_EQ(MsgReadBlob(msg, &blob, &length), MSG_SUCCESS);
  ASSERT_EQ(length, 2u);
  EXPECT_EQ(memcmp(blob, "\0z", 2), 0);
  FreeBlob(blob, length, 1);
  ASSERT_EQ(MsgReadBlob(msg, &blob, &length), MSG_SUCCESS);
  EXPECT_EQ(blob, nullptr);
  EXPECT_EQ(length, 0u);
  ASSERT_EQ(MsgReadBlob(msg, &blob, &length), MSG_SUCCESS);
  EXPECT_NE(blob, nullptr);  // a zero-length blob is not the null blob
  EXPECT_EQ(length, 0u);
  FreeBlob(blob, length, 0);
  EXPECT_EQ(MsgReadBlob(msg, &blob, &length), MSG_AT_END);
  MsgFree(msg);
}

TEST(Msg, WrongTagLeavesTheCursorForAnotherReader) {
  MsgData* msg = New();
  MsgWriteString(msg, "hello");
  MsgComplete(msg);
  int32_t i;
  int b;
  uint32_t u;
  EXPECT_EQ(MsgReadInt32(msg, &i), MSG_INCORRECT_TYPE);
  EXPECT_EQ(MsgReadBool(msg, &b), MSG_INCORRECT_TYPE);
  EXPECT_EQ(MsgReadUInt32(msg, &u), MSG_INCORRECT_TYPE);
  int tag = 0;
  EXPECT_EQ(MsgPeekData(msg, &tag), MSG_SUCCESS);
  EXPECT_EQ(tag, MSG_TAG_STRING);
  char* s = nullptr;
  ASSERT_EQ(MsgReadString(msg, &s), MSG_SUCCESS);
  EXPECT_STREQ(s, "hello");
  FreeString(s, 0);
  EXPECT_EQ(MsgReadString(msg, &s), MSG_AT_END);
  MsgFree(msg);
}

TEST(Msg, IncrementalSetsCarryTheirCount) {
  MsgData* msg = New();
  ASSERT_EQ(MsgWriteBeginStringSet(msg), MSG_SUCCESS);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);  // begun, nothing appended
  char** set = nullptr;
  ASSERT_EQ(MsgReadStringSet(msg, &set), MSG_SUCCESS);
  EXPECT_EQ(StringSetSize(set), 0u);
  FreeStringSet(set);
  MsgFree(msg);

  msg = New();
  MsgWriteBeginStringSet(msg);
  MsgWriteAppendStringToSet(msg, "a");
  MsgWriteAppendStringToSet(msg, nullptr);  // the empty string
  MsgWriteAppendBlobToSet(msg, "zz", 0);    // a null entry
  MsgWriteBeginKeyValueSet(msg);            // closes the first set
  MsgWriteAppendKeyValuePair(msg, "k1", "v1");
  MsgWriteAppendKeyValuePair(msg, nullptr, "v2");
  MsgWriteInt32(msg, 9);  // closes the key/value set
  MsgWriteBeginStringSet(msg);
  MsgWriteAppendBlobToSet(msg, "\x00\x01", 2);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);

  MsgBlobEntry* blobs = nullptr;
  ASSERT_EQ(MsgReadBlobSet(msg, &blobs), MSG_SUCCESS);
  EXPECT_EQ(blobs[0].length, 1u);
  EXPECT_STREQ(reinterpret_cast<char*>(blobs[0].data), "a");
  EXPECT_EQ(blobs[1].length, 0u);
  EXPECT_EQ(blobs[1].data[0], 0);  // the extra terminator
  EXPECT_EQ(blobs[2].length, kMsgNullLength);
  EXPECT_EQ(blobs[2].data, nullptr);
  EXPECT_EQ(blobs[3].length, 0u);
  EXPECT_EQ(blobs[3].data, nullptr);
  for (int i = 0; i < 3; ++i) free(blobs[i].data);
  free(blobs);

  MsgKeyValue* kv = nullptr;
  ASSERT_EQ(MsgReadKeyValueSet(msg, &kv), MSG_SUCCESS);
  EXPECT_STREQ(kv[0].key, "k1");
  EXPECT_STREQ(kv[0].value, "v1");
  EXPECT_EQ(kv[1].key, nullptr);
  EXPECT_STREQ(kv[1].value, "v2");
  EXPECT_EQ(kv[2].key, nullptr);
  EXPECT_EQ(kv[2].value, nullptr);
  FreeMsgKeyValueSet(kv, 1);
  int32_t i = 0;
  EXPECT_EQ(MsgReadInt32(msg, &i), MSG_SUCCESS);
  EXPECT_EQ(i, 9);
  ASSERT_EQ(MsgReadStringSet(msg, &set), MSG_SUCCESS);
  ASSERT_EQ(StringSetSize(set), 1u);
  EXPECT_EQ(set[0][0], 0);
  EXPECT_EQ(set[0][1], 1);
  FreeMsgStringSet(set, 1);
  MsgFree(msg);
}

TEST(Msg, StringSetWithNullEntries) {
  MsgData* msg = New();
  MsgWriteBeginStringSet(msg);
  MsgWriteAppendStringToSet(msg, "a");
  MsgWriteAppendBlobToSet(msg, nullptr, 3);
  MsgWriteAppendStringToSet(msg, "c");
  MsgComplete(msg);
  char** set = nullptr;
  ASSERT_EQ(MsgReadStringSet(msg, &set), MSG_SUCCESS);
  EXPECT_STREQ(set[0], "a");
  EXPECT_EQ(set[1], nullptr);
  EXPECT_STREQ(set[2], "c");
  EXPECT_EQ(set[3], nullptr);
  // The release frees "c" after the null entry as well (ASan sees a leak).
  FreeStringSet(set);
  MsgFree(msg);
}

TEST(Msg, StringSetReleaseFreesEveryEntry) {
  struct Case {
    std::vector<const char*> entries;  // null: a null entry
    int wipe;
  } cases[] = {
      {{nullptr}, 0},
      {{nullptr, "b"}, 1},
      {{"a", nullptr, nullptr, "d"}, 0},
      {{"a", "b", nullptr}, 1},
      {{}, 1},
  };
  for (const Case& c : cases) {
    MsgData* msg = New();
    MsgWriteBeginStringSet(msg);
    for (const char* e : c.entries) {
      if (e != nullptr) MsgWriteAppendStringToSet(msg, e);
      else MsgWriteAppendBlobToSet(msg, nullptr, 0);
    }
    ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);
    char** set = nullptr;
    ASSERT_EQ(MsgReadStringSet(msg, &set), MSG_SUCCESS);
    for (size_t i = 0; i < c.entries.size(); ++i) {
      if (c.entries[i] == nullptr) EXPECT_EQ(set[i], nullptr) << i;
      else EXPECT_STREQ(set[i], c.entries[i]) << i;
    }
    EXPECT_EQ(set[c.entries.size()], nullptr);
    FreeMsgStringSet(set, c.wipe);
    MsgFree(msg);
  }
}

TEST(Msg, FailedWritesPoisonTheMessage) {
  struct {
    const char* name;
    MsgStatus (*op)(MsgData*);
    MsgStatus status;
  } cases[] = {
      {"append string without set", [](MsgData* m) { return MsgWriteAppendStringToSet(m, "x"); },
       MSG_UNEXPECTED_DATA},
      {"append blob without set", [](MsgData* m) { return MsgWriteAppendBlobToSet(m, "x", 1); },
       MSG_UNEXPECTED_DATA},
      {"append pair without set", [](MsgData* m) { return MsgWriteAppendKeyValuePair(m, "k", "v"); },
       MSG_UNEXPECTED_DATA},
      {"pair to string set",
       [](MsgData* m) {
         MsgWriteBeginStringSet(m);
         return MsgWriteAppendKeyValuePair(m, "k", "v");
       },
       MSG_UNEXPECTED_DATA},
      {"string to key/value set",
       [](MsgData* m) {
         MsgWriteBeginKeyValueSet(m);
         return MsgWriteAppendStringToSet(m, "k");
       },
       MSG_UNEXPECTED_DATA},
      {"pair of nulls",
       [](MsgData* m) {
         MsgWriteBeginKeyValueSet(m);
         return MsgWriteAppendKeyValuePair(m, nullptr, nullptr);
       },
       MSG_INCORRECT_TYPE},
  };
  for (const auto& c : cases) {
    MsgData* msg = New();
    EXPECT_EQ(c.op(msg), c.status) << c.name;
    EXPECT_EQ(MsgWriteInt32(msg, 1), MSG_INVALID) << c.name;
    EXPECT_EQ(MsgComplete(msg), MSG_INVALID) << c.name;
    MsgStatus status = 0;
    EXPECT_EQ(MsgGetData(msg, nullptr, &status), nullptr);
    EXPECT_EQ(status, MSG_INVALID) << c.name;
    MsgFree(msg);
  }
}

TEST(Msg, MissingArraysLeaveTheMessageUsable) {
  MsgData* msg = New();
  EXPECT_EQ(MsgWriteStringSet(msg, nullptr), MSG_UNEXPECTED_DATA);
  EXPECT_EQ(MsgWriteKeyValueSet(msg, nullptr), MSG_UNEXPECTED_DATA);
  EXPECT_EQ(MsgWriteInt32(msg, 1), MSG_SUCCESS);
  EXPECT_EQ(MsgComplete(msg), MSG_SUCCESS);
  EXPECT_EQ(DataOf(msg).size(), 2u + 5 + 1);
  MsgFree(msg);
}

TEST(Msg, StateChecks) {
  MsgData* msg = New();
  int32_t i;
  EXPECT_EQ(MsgReadInt32(msg, &i), MSG_INVALID);  // still building
  MsgType type;
  EXPECT_EQ(MsgReadMsgType(msg, &type), MSG_INVALID);
  int flag;
  EXPECT_EQ(MsgReadDoAsync(msg, &flag), MSG_INVALID);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);
  EXPECT_EQ(MsgComplete(msg), MSG_AT_END);
  EXPECT_EQ(MsgWriteInt32(msg, 1), MSG_AT_END);
  EXPECT_EQ(MsgWriteBeginStringSet(msg), MSG_AT_END);
  EXPECT_EQ(MsgWriteAppendStringToSet(msg, "x"), MSG_AT_END);
  // Refused writes to a complete message do not fail it.
  EXPECT_EQ(DataOf(msg).size(), 3u);
  MsgFree(msg);

  EXPECT_EQ(MsgComplete(nullptr), MSG_INVALID);
  EXPECT_EQ(MsgWriteString(nullptr, "x"), MSG_INVALID);
  EXPECT_EQ(MsgReadString(nullptr, nullptr), MSG_INVALID);
  EXPECT_EQ(MsgPeekData(nullptr, &flag), MSG_INVALID);
  MsgFree(nullptr);
  MsgSetSigChecks(nullptr, 1);
}

TEST(Msg, CreationChecksTheTable) {
  MsgStatus status = 0;
  EXPECT_EQ(MsgNew(32, 0, QVMPrivGetMsgTable(), 48, &status), nullptr);
  EXPECT_EQ(status, MSG_INVALID);
  status = 0;
  EXPECT_EQ(MsgNew(10, 0, nullptr, 48, &status), nullptr);
  EXPECT_EQ(status, MSG_INVALID);

  MsgData* msg = MsgNew(12, 1, &kTable, 0, &status);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->one_way, 1);
  EXPECT_EQ(msg->sensitive, 0);
  EXPECT_EQ(msg->sig_checks, 0);
  MsgSetSigChecks(msg, 1);
  EXPECT_EQ(msg->sig_checks, 1);
  MsgComplete(msg);
  int flag = 0;
  EXPECT_EQ(MsgReadDoAsync(msg, &flag), MSG_SUCCESS);
  EXPECT_EQ(flag, 1);
  MsgFree(msg);

  msg = MsgNew(500, 0, QVMPrivGetMsgTable(), 48, &status);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->sensitive, 1);
  MsgFree(msg);
}

TEST(Msg, ReceivedBuffersAreChecked) {
  Bytes str_ab = {4};
  Le32(&str_ab, 2);
  str_ab.insert(str_ab.end(), {'a', 'b'});
  Bytes set_short = {7};
  Le32(&set_short, 2);
  Le32(&set_short, 0);
  Bytes kv_short = {8};
  Le32(&kv_short, 1);
  Le32(&kv_short, 0);
  Bytes long_len = {6};
  Le32(&long_len, 5);
  long_len.insert(long_len.end(), {1, 2});
  Bytes null_blob = {6};
  Le32(&null_blob, 0xFFFFFFFF);

  auto with_end = [](Bytes b) {
    b.push_back(0);
    return b;
  };
  struct {
    const char* name;
    Bytes bytes;
    bool valid;
  } cases[] = {
      {"empty", Message({0}), true},
      {"string", Message(with_end(str_ab)), true},
      {"null blob", Message(with_end(null_blob)), true},
      {"no end marker", Message(str_ab), false},
      {"byte after end marker", Message({0, 0}), false},
      {"tag above 9", Message({10, 0}), false},
      {"length past the end", Message(with_end(long_len)), false},
      {"set with too few entries", Message(with_end(set_short)), false},
      {"key/value set missing a value", Message(with_end(kv_short)), false},
      {"truncated int", Message({2, 1, 2, 0}), false},
      {"truncated bool", Message({1}), false},
      {"type only", Message({}), false},
      {"one byte", Bytes{10}, false},
  };
  for (const auto& c : cases) {
    MsgStatus status = -1;
    MsgData* msg = FromBytes(c.bytes, &status);
    EXPECT_EQ(msg != nullptr, c.valid) << c.name;
    EXPECT_EQ(status, c.valid ? MSG_SUCCESS : MSG_INVALID) << c.name;
    MsgFree(msg);
  }
  MsgStatus status = 0;
  EXPECT_EQ(MsgNewFromData(nullptr, 3, 1, &kTable, 0, &status), nullptr);
  EXPECT_EQ(status, MSG_INVALID);
  Bytes ok = Message({0});
  EXPECT_EQ(MsgNewFromData(ok.data(), 0, 1, &kTable, 0, &status), nullptr);
  EXPECT_EQ(status, MSG_INVALID);
  // Smaller than the reserve plus the type.
  EXPECT_EQ(MsgNewFromData(ok.data(), ok.size(), 1, &kTable, 2, &status), nullptr);
  EXPECT_EQ(status, MSG_INVALID);
  EXPECT_EQ(MsgNewFromData(ok.data(), ok.size(), 1, &kTable, 0xFFFFFFFF, &status), nullptr);
}

TEST(Msg, ReceivedBufferIsTakenOverWithoutCopy) {
  Bytes reserve(48, 0xEE);
  Bytes body = Message({3, 9, 0, 0, 0, 0});
  reserve.insert(reserve.end(), body.begin(), body.end());
  unsigned char* data = static_cast<unsigned char*>(malloc(reserve.size()));
  memcpy(data, reserve.data(), reserve.size());
  MsgStatus status = -1;
  MsgData* msg = MsgNewFromData(data, reserve.size(), 0, &kTable, 48, &status);
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->start, data);
  uint32_t u = 0;
  ASSERT_EQ(MsgReadUInt32(msg, &u), MSG_SUCCESS);
  EXPECT_EQ(u, 9u);
  MsgType type = 0;
  EXPECT_EQ(MsgReadMsgType(msg, &type), MSG_SUCCESS);
  EXPECT_EQ(type, 10);
  MsgFree(msg);  // frees `data`; ASan reports a leak or double free otherwise
}

TEST(Msg, ReaderRefusesPairOfNullsAndNullCounts) {
  Bytes kv = {8};
  Le32(&kv, 2);
  Le32(&kv, 0xFFFFFFFF);
  Le32(&kv, 0xFFFFFFFF);
  Le32(&kv, 1);
  kv.push_back('k');
  Le32(&kv, 1);
  kv.push_back('v');
  kv.push_back(0);
  MsgStatus status;
  MsgData* msg = FromBytes(Message(kv), &status);
  ASSERT_NE(msg, nullptr);
  MsgKeyValue* pairs = nullptr;
  EXPECT_EQ(MsgReadKeyValueSet(msg, &pairs), MSG_INCORRECT_TYPE);
  EXPECT_EQ(pairs, nullptr);
  MsgFree(msg);

  // A count of 0xFFFFFFFF cannot pass the received-buffer check, but a reader
  // still refuses it.
  msg = New();
  MsgWriteBeginStringSet(msg);
  MsgComplete(msg);
  uint32_t null_count = kMsgNullLength;
  memcpy(msg->start + 3, &null_count, 4);
  char** set = nullptr;
  EXPECT_EQ(MsgReadStringSet(msg, &set), MSG_INVALID);
  MsgBlobEntry* blobs = nullptr;
  EXPECT_EQ(MsgReadBlobSet(msg, &blobs), MSG_INVALID);
  EXPECT_EQ(MsgReadBlobSet(msg, nullptr), MSG_INVALID);
  // A count larger than what is left ends the message.
  uint32_t big = 1000;
  memcpy(msg->start + 3, &big, 4);
  EXPECT_EQ(MsgReadStringSet(msg, &set), MSG_AT_END);
  MsgFree(msg);
}

TEST(Msg, Arrays) {
  MsgData* msg = New();
  MsgWriteBool(msg, 1);
  MsgWriteBool(msg, 0);
  MsgWriteInt32(msg, 5);
  MsgWriteInt32(msg, -5);
  MsgComplete(msg);
  int32_t* a = reinterpret_cast<int32_t*>(1);
  EXPECT_EQ(MsgReadBoolArray(msg, &a, 0), MSG_SUCCESS);
  EXPECT_EQ(a, nullptr);
  ASSERT_EQ(MsgReadBoolArray(msg, &a, 2), MSG_SUCCESS);
  EXPECT_EQ(a[0], 1);
  EXPECT_EQ(a[1], 0);
  free(a);
  EXPECT_EQ(MsgReadIntArray(msg, &a, 3), MSG_AT_END);
  EXPECT_EQ(a, nullptr);
  // The two ints read before the failure stay consumed.
  int tag = -1;
  EXPECT_EQ(MsgPeekData(msg, &tag), MSG_SUCCESS);
  EXPECT_EQ(tag, MSG_TAG_END);
  MsgFree(msg);
}

TEST(Msg, StatusTexts) {
  const struct {
    MsgStatus status;
    const char* text;
  } cases[] = {
      {200, "Out of memory"},         {201, "Unexpected data"},
      {202, "Incorrect data type"},   {203, "At end of message"},
      {204, "Message not completed"}, {205, "Encryption type not supported"},
      {206, "Encryption or decryption error"}, {207, "Message invalid"},
  };
  for (const auto& c : cases) EXPECT_STREQ(MsgErr2Str(c.status), c.text);
  EXPECT_EQ(MsgErr2Str(0), nullptr);
  EXPECT_EQ(MsgErr2Str(199), nullptr);
  EXPECT_EQ(MsgErr2Str(208), nullptr);
  EXPECT_EQ(MsgErr2Str(400), nullptr);
}

TEST(Msg, LargeMessagesGrow) {
  MsgData* msg = New(10, 48);
  std::string chunk(1000, 'c');
  for (int i = 0; i < 300; ++i) ASSERT_EQ(MsgWriteString(msg, chunk.c_str()), MSG_SUCCESS);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);
  EXPECT_EQ(DataOf(msg).size(), 48u + 2 + 300 * 1005 + 1);
  char* s = nullptr;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(MsgReadString(msg, &s), MSG_SUCCESS);
    ASSERT_EQ(s, chunk);
    FreeString(s, 0);
  }
  MsgFree(msg);
}

TEST(Msg, FreeHelpersAcceptNull) {
  FreeString(nullptr, 1);
  FreeBlob(nullptr, 5, 1);
  FreeMsgStringSet(nullptr, 1);
  FreeStringSet(nullptr);
  FreeMsgKeyValueSet(nullptr, 1);
  EXPECT_EQ(StringSetSize(nullptr), 0u);
}

}  // namespace
