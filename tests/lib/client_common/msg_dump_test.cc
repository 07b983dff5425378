#include "lib/client_common/msg_dump.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <memory>
#include <string>

#include "mirx/daemon_msg_table.h"

namespace {

std::string Dump(MsgData* m) {
  char* t = Msg2String(m);
  std::string s = t ? t : "(null)";
  free(t);
  return s;
}

// A complete message over bytes the message checks would refuse: exactly
// `bytes` on the heap, so that an over-read shows.
std::string DumpRaw(const std::string& bytes) {
  std::unique_ptr<unsigned char[]> heap(new unsigned char[bytes.size()]);
  memcpy(heap.get(), bytes.data(), bytes.size());
  MsgData m;
  memset(&m, 0, sizeof m);
  m.state = MSG_STATE_COMPLETE;
  m.table = GetMsgTable();
  m.reserve = 48;
  m.start = heap.get();
  m.end = heap.get() + bytes.size();
  return Dump(&m);
}

MsgData* New(MsgType type = MSG_CONTROL_PING) {
  MsgStatus st;
  return MsgNew(type, 0, GetMsgTable(), 48, &st);
}

TEST(Msg2String, Items) {
  MsgData* m = New();
  MsgWriteInt32(m, 5);
  MsgWriteString(m, nullptr);
  MsgWriteUInt32(m, 7);
  MsgComplete(m);
  EXPECT_EQ("ControlPing[5,STRING:0,u7]", Dump(m));
  MsgFree(m);

  m = New();
  MsgWriteBool(m, 1);
  MsgWriteBool(m, 0);
  MsgWriteInt32(m, -3);
  MsgWriteString(m, "a b\"c");
  const unsigned char blob[] = {0x01, 0xab, 0xff};
  MsgWriteBlob(m, blob, 3);
  MsgWriteBlob(m, nullptr, 0);
  MsgWritePassword(m, "Secret-Pw.1");
  MsgWritePassword(m, nullptr);
  const char* set[] = {"x", "", nullptr};
  MsgWriteStringSet(m, set);
  MsgConstKeyValue kv[] = {{"k", "v"}, {nullptr, nullptr}};
  MsgWriteKeyValueSet(m, kv);
  MsgComplete(m);
  std::string text = Dump(m);
  EXPECT_EQ("ControlPing[True,False,-3,\"a b\"c\",BLOB:[3](01 ab ff),BLOB:0,(password),"
            "PASSWORD:0,ss(\"x\",\"\"),kv((\"k\",\"v\"))]",
            text);
  EXPECT_EQ(std::string::npos, text.find("Secret"));
  MsgFree(m);
  EXPECT_EQ("Msg=0", Dump(nullptr));
}

TEST(Msg2String, BuildingAndDamaged) {
  MsgData* m = New();
  MsgWriteUInt32(m, 1);
  MsgWriteBeginStringSet(m);
  MsgWriteAppendStringToSet(m, "one");
  MsgWriteAppendStringToSet(m, "two");
  // Still being built: the open set's count is what was appended; no end yet.
  EXPECT_EQ("ControlPing[u1,ss(\"one\",\"two\")<incomplete>", Dump(m));
  MsgFree(m);

  // Raw streams: cut after the type, inside an item, an unknown tag.
  struct Case {
    std::string items, text;
  } cases[] = {
      {"", "ControlPing[<incomplete>"},
      {std::string("\x02\x01\x00", 3), "ControlPing[<incomplete>"},
      {std::string("\x04\x05\x00\x00\x00" "ab", 7), "ControlPing[<incomplete>"},
      {std::string("\x03\x01\x00\x00\x00\x0c\x00", 7), "ControlPing[u1,<unknown MsgType>"},
      {std::string("\x07\x02\x00\x00\x00\x01\x00\x00\x00" "a", 10), "ControlPing[ss(\"a\",<incomplete>"},
      {std::string("\x09\x02\x00\x00\x00\xde\xad\x00", 8), "ControlPing[PROTECTED_BLOB:[2](protected)]"},
  };
  for (const Case& c : cases) {
    std::string data(48, '\0');
    data += std::string("\x64\x00", 2) + c.items;
    EXPECT_EQ(c.text, DumpRaw(data));
  }
  EXPECT_EQ("<msg-type-missing>", DumpRaw(std::string(49, '\0')));
  // A type its table does not list: the number.
  EXPECT_EQ("65534[u1]", DumpRaw(std::string(48, '\0') + std::string("\xfe\xff\x03\x01\x00\x00\x00\x00", 8)));
}

TEST(EscapeCefString, Table) {
  struct Case {
    size_t size;
    const char* text;
    const char* out;
    bool ok;
  } cases[] = {
      {7, "a|b", "a\\|b", true},
      {7, "a=b=c", "a\\=b\\=", false},
      {8, "a=b=c", "a\\=b\\=c", true},
      {4, "a\\b", "a\\\\", false},  // the pair fills the last byte
      {5, "a\\b", "a\\\\b", true},
      {1, "", "", true},
      {1, "x", "", false},
      {6, "plain", "plain", true},
      {5, "plain", "plai", false},
  };
  for (const Case& c : cases) {
    char buf[16];
    memset(buf, 'Z', sizeof buf);
    char* r = EscapeCefString(buf, c.size, c.text);
    EXPECT_EQ(c.ok, r == buf) << c.text << " in " << c.size;
    EXPECT_STREQ(c.out, buf) << c.text << " in " << c.size;
    EXPECT_EQ('Z', buf[c.size]) << "wrote past the buffer";
  }
  char buf[4];
  EXPECT_EQ(nullptr, EscapeCefString(buf, sizeof buf, nullptr));
}

}  // namespace
