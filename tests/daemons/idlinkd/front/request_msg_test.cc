// The typed request reader over messages built with the message library's own
// writers, so the reader is checked against the library, not against itself.
#include "daemons/idlinkd/front/request_msg.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "mirx/daemon_msg_table.h"
#include "mirx/free_watch.h"
#include "mirx/secrets/protected_blob.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace {

constexpr MsgType kPlainType = 100;      // ControlPing: not sensitive
constexpr MsgType kSensitiveType = 702;  // PAMVerifyPassword: sensitive

// A complete message of `type` holding what `fill` writes, as the session
// layer hands it over.
MsgData* Received(const std::function<void(MsgData*)>& fill, MsgType type = kPlainType) {
  MsgStatus status = 0;
  MsgData* msg = MsgNew(type, 1, GetMsgTable(), kMsgMaxHeaderReserve, &status);
  EXPECT_NE(nullptr, msg);
  fill(msg);
  EXPECT_EQ(MSG_SUCCESS, MsgComplete(msg));
  return msg;
}

// The message with its bytes changed by `patch` (given the first item's tag),
// past the checks that a received buffer gets.
MsgData* Patched(MsgData* msg, const std::function<void(unsigned char* items)>& patch) {
  unsigned char* data = MsgGetData(msg, nullptr, nullptr);
  patch(data + kMsgMaxHeaderReserve + sizeof(MsgType));
  return msg;
}

void WriteProtected(MsgData* msg, const std::string& plain) {
  ASSERT_EQ(MSG_SUCCESS, MsgWriteProtectedBlob(msg, plain.data(), plain.size(), nullptr));
}

struct Failure {
  std::string kind;  // "EndOfFile", "Base" or "none"
  std::string text;
  int code = -1;
};

Failure Catch(const std::function<void()>& f) {
  try {
    f();
  } catch (const EndOfFileException& e) {
    return {"EndOfFile", e.what(), e.rc()};
  } catch (const BaseException& e) {
    return {"Base", e.what(), e.rc()};
  }
  return {"none", "", -1};
}

void ExpectFailure(const Failure& got, const char* kind, const char* text, int code,
                   const char* what) {
  EXPECT_EQ(kind, got.kind) << what;
  EXPECT_EQ(text, got.text) << what;
  EXPECT_EQ(code, got.code) << what;
}

// Every reader: what it throws at the end of the message and on a field of
// another kind.
struct ReaderCase {
  const char* name;
  std::function<void(RequestMsg&)> read;
  const char* atEnd;
  const char* wrongKind;
  int wrongKindCode;
};

std::vector<ReaderCase> AllReaders() {
  return {
      {"readBool", [](RequestMsg& r) { r.readBool(); }, "No more data while reading Bool",
       "Error reading bool from request message", MSG_INCORRECT_TYPE},
      {"readInt32", [](RequestMsg& r) { r.readInt32(); }, "No more data while reading Int32",
       "Error reading int32 from request message", MSG_INCORRECT_TYPE},
      {"readUInt32", [](RequestMsg& r) { r.readUInt32(); }, "No more data while reading UInt32",
       "Error reading uint32 from request message", MSG_INCORRECT_TYPE},
      {"readString", [](RequestMsg& r) { r.readString(); }, "No more data while reading String",
       "Error reading string from request message", MSG_INCORRECT_TYPE},
      {"readPassword",
       [](RequestMsg& r) {
         Shredder s;
         r.readPassword(s);
       },
       "No more data while reading Password", "Error reading string from request message",
       MSG_INCORRECT_TYPE},
      {"readProtectedString",
       [](RequestMsg& r) {
         Shredder s;
         r.readProtectedString(s);
       },
       "No more data while reading Password", "Error reading string from request message",
       MSG_INCORRECT_TYPE},
      {"readBlob",
       [](RequestMsg& r) {
         unsigned char* d = nullptr;
         uint32_t n = 0;
         r.readBlob(&d, &n);
         free(d);
       },
       "No more data while reading Blob", "Error reading blob from request message", 0},
      {"readBlob fixed",
       [](RequestMsg& r) {
         unsigned char fixed[16];
         r.readBlob(fixed, sizeof fixed);
       },
       "No more data while reading Blob", "Error reading blob from request message", 0},
      {"readProtectedBlob",
       [](RequestMsg& r) {
         unsigned char* d = nullptr;
         uint32_t n = 0;
         r.readProtectedBlob(&d, &n);
         free(d);
       },
       "No more data while reading Protected Blob",
       "Error reading Protected Blob from request message", 0},
      {"readStringSet list",
       [](RequestMsg& r) {
         std::list<std::string> l;
         r.readStringSet(l);
       },
       "No more data while reading string-set", "Error reading string-set from request message",
       MSG_INCORRECT_TYPE},
      {"readStringSet array",
       [](RequestMsg& r) {
         char** a = nullptr;
         r.readStringSet(&a);
         FreeMsgStringSet(a, 0);
       },
       "No more data while reading string-set", "Error reading string-set from request message",
       MSG_INCORRECT_TYPE},
      {"readKeyValuePairs",
       [](RequestMsg& r) {
         std::list<std::pair<std::string, std::string>> l;
         r.readKeyValuePairs(l);
       },
       "No more data while reading KVS", "Error reading KVS from request message",
       MSG_INCORRECT_TYPE},
  };
}

TEST(RequestMsg, MissingMandatoryFieldIsEndOfFileOfItsKind) {
  for (const ReaderCase& c : AllReaders()) {
    RequestMsg req(Received([](MsgData*) {}));
    ExpectFailure(Catch([&] { c.read(req); }), "EndOfFile", c.atEnd, 0, c.name);
  }
}

TEST(RequestMsg, FieldOfAnotherKindFailsAndStaysReadable) {
  for (const ReaderCase& c : AllReaders()) {
    // A bool field for every reader but readBool, which meets an int32.
    bool isBool = std::string(c.name) == "readBool";
    RequestMsg req(Received([&](MsgData* m) {
      if (isBool) {
        MsgWriteInt32(m, 41);
      } else {
        MsgWriteBool(m, 1);
      }
    }));
    ExpectFailure(Catch([&] { c.read(req); }), "Base", c.wrongKind, c.wrongKindCode, c.name);
    if (isBool) {
      EXPECT_EQ(41, req.readInt32()) << c.name;
    } else {
      EXPECT_TRUE(req.readBool()) << c.name;
    }
  }
}

TEST(RequestMsg, OtherLibraryStatusesKeepTheirCodeExceptInBlobReaders) {
  // A protected blob of an encryption type the library does not know (205).
  auto unknownEncType = [] {
    return Patched(Received([](MsgData* m) { WriteProtected(m, std::string("pw\0", 3)); }),
                   [](unsigned char* items) { items[1 + 4 + 2 + 8] = 0x7f; });
  };
  {
    RequestMsg req(unknownEncType());
    Shredder s("kept");
    ExpectFailure(Catch([&] { req.readProtectedString(s); }), "Base",
                  "Error reading string from request message", MSG_ENCTYPE_UNSUPPORTED,
                  "readProtectedString");
    EXPECT_STREQ("kept", s.c_str());
  }
  {
    RequestMsg req(unknownEncType());
    unsigned char* d = nullptr;
    uint32_t n = 0;
    ExpectFailure(Catch([&] { req.readProtectedBlob(&d, &n); }), "Base",
                  "Error reading Protected Blob from request message", 0, "readProtectedBlob");
    EXPECT_EQ(nullptr, d);
  }
  {
    // A string set whose count is the null marker (207).
    RequestMsg req(Patched(Received([](MsgData* m) {
                             const char* const one[] = {"a", nullptr};
                             MsgWriteStringSet(m, one);
                           }),
                           [](unsigned char* items) { memset(items + 1, 0xff, 4); }));
    std::list<std::string> l;
    ExpectFailure(Catch([&] { req.readStringSet(l); }), "Base",
                  "Error reading string-set from request message", MSG_INVALID, "count");
    EXPECT_TRUE(l.empty());
  }
}

TEST(RequestMsg, OptionalScalarsGiveZeroAndLeaveTheCursor) {
  RequestMsg req(Received([](MsgData* m) {
    MsgWriteInt32(m, -5);
    MsgWriteUInt32(m, 0xfffffff0u);
    MsgWriteBool(m, 1);
  }));
  EXPECT_FALSE(req.readBool(true));
  EXPECT_EQ(0u, req.readUInt32(true));
  EXPECT_EQ(-5, req.readInt32(true));
  EXPECT_EQ(0, req.readInt32(true));
  EXPECT_EQ(0xfffffff0u, req.readUInt32(true));
  EXPECT_TRUE(req.readBool(true));
  // At the end of the message.
  EXPECT_FALSE(req.readBool(true));
  EXPECT_EQ(0, req.readInt32(true));
  EXPECT_EQ(0u, req.readUInt32(true));
  ExpectFailure(Catch([&] { req.readUInt32(); }), "EndOfFile",
                "No more data while reading UInt32", 0, "mandatory after optional");
}

TEST(RequestMsg, AnyNonZeroBoolByteIsTrue) {
  struct {
    unsigned char byte;
    bool value;
  } cases[] = {{0, false}, {1, true}, {2, true}, {0xff, true}};
  for (const auto& c : cases) {
    RequestMsg req(Patched(Received([](MsgData* m) { MsgWriteBool(m, 1); }),
                           [&](unsigned char* items) { items[1] = c.byte; }));
    EXPECT_EQ(c.value, req.readBool()) << int(c.byte);
  }
}

TEST(RequestMsg, StringsAndPasswords) {
  RequestMsg req(Received([](MsgData* m) {
    MsgWriteString(m, "alice");
    MsgWriteString(m, nullptr);
    MsgWriteString(m, "");
    MsgWritePassword(m, "s3cret");
    MsgWritePassword(m, nullptr);
    MsgWritePassword(m, "");
  }));
  EXPECT_EQ("alice", req.readString());
  EXPECT_EQ("", req.readString());
  EXPECT_EQ("", req.readString());
  Shredder pw("old");
  req.readPassword(pw);
  EXPECT_STREQ("s3cret", pw.c_str());
  req.readPassword(pw);  // null: unchanged
  EXPECT_STREQ("s3cret", pw.c_str());
  req.readPassword(pw);  // empty: replaced
  EXPECT_STREQ("", pw.c_str());
}

TEST(RequestMsg, ProtectedStringDropsItsTerminator) {
  struct {
    std::string plain;
    const char* text;
  } cases[] = {
      {std::string("pass word\0", 10), "pass word"},
      {std::string(1, '\0'), ""},
      {std::string("abc"), "ab"},  // the last byte goes, whatever it is
  };
  for (const auto& c : cases) {
    RequestMsg req(Received([&](MsgData* m) { WriteProtected(m, c.plain); }));
    Shredder s("previous");
    req.readProtectedString(s);
    EXPECT_STREQ(c.text, s.c_str()) << c.text;
    EXPECT_EQ(strlen(c.text), s.size());
  }
}

TEST(RequestMsg, BlobsInBothForms) {
  const unsigned char bytes[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 0xff};
  RequestMsg req(Received([&](MsgData* m) {
    MsgWriteBlob(m, bytes, sizeof bytes);
    MsgWriteBlob(m, nullptr, 0);
    MsgWriteBlob(m, bytes, 0);
    MsgWriteBlob(m, bytes, sizeof bytes);
  }));
  unsigned char* data = nullptr;
  uint32_t length = 99;
  req.readBlob(&data, &length);
  ASSERT_EQ(16u, length);
  EXPECT_EQ(0, memcmp(bytes, data, 16));
  free(data);
  data = reinterpret_cast<unsigned char*>(1);
  req.readBlob(&data, &length);
  EXPECT_EQ(nullptr, data);
  EXPECT_EQ(0u, length);
  req.readBlob(&data, &length);  // zero-length, not null
  EXPECT_EQ(0u, length);
  free(data);
  unsigned char out[16] = {};
  req.readBlob(out, sizeof out);
  EXPECT_EQ(0, memcmp(bytes, out, 16));
}

TEST(RequestMsg, FixedBlobOfAnotherLengthLeavesTheBufferAlone) {
  const unsigned char bytes[17] = {};
  struct {
    const unsigned char* data;
    uint32_t length;
  } cases[] = {{bytes, 15}, {bytes, 17}, {bytes, 0}, {nullptr, 0}};
  for (const auto& c : cases) {
    RequestMsg req(Received([&](MsgData* m) {
      MsgWriteBlob(m, c.data, c.length);
      MsgWriteInt32(m, 8);
    }));
    unsigned char out[16];
    memset(out, 0xaa, sizeof out);
    ExpectFailure(Catch([&] { req.readBlob(out, 16); }), "EndOfFile",
                  "Request message blob has unexpected length", 0, "length");
    for (unsigned char b : out) ASSERT_EQ(0xaa, b) << c.length;
    EXPECT_EQ(8, req.readInt32()) << "the blob was consumed";
  }
}

TEST(RequestMsg, ProtectedBlobGivesThePlaintext) {
  const std::string plain("\x01\x00\x02secret", 9);
  RequestMsg req(Received([&](MsgData* m) { WriteProtected(m, plain); }));
  unsigned char* data = nullptr;
  uint32_t length = 0;
  req.readProtectedBlob(&data, &length);
  ASSERT_EQ(plain.size(), length);
  EXPECT_EQ(0, memcmp(plain.data(), data, length));
  free(data);
}

// A string set with the members given, null ones as null entries.
void WriteSet(MsgData* m, const std::vector<const char*>& members) {
  MsgWriteBeginStringSet(m);
  for (const char* s : members) {
    if (s == nullptr) {
      MsgWriteAppendBlobToSet(m, nullptr, 0);
    } else {
      MsgWriteAppendStringToSet(m, s);
    }
  }
}

TEST(RequestMsg, StringSetListStopsAtTheFirstNullMember) {
  struct {
    std::vector<const char*> members;
    std::list<std::string> read;
  } cases[] = {
      {{}, {}},
      {{"a", "", "c"}, {"a", "", "c"}},
      {{"a", nullptr, "c"}, {"a"}},
      {{nullptr, "b"}, {}},
  };
  for (const auto& c : cases) {
    RequestMsg req(Received([&](MsgData* m) {
      WriteSet(m, c.members);
      MsgWriteInt32(m, 3);
    }));
    std::list<std::string> got{"before"};
    req.readStringSet(got);
    std::list<std::string> want = c.read;
    want.push_front("before");
    EXPECT_EQ(want, got) << c.members.size();
    EXPECT_EQ(3, req.readInt32()) << "the whole set was consumed";
  }
}

TEST(RequestMsg, StringSetArrayIsTheLibrarysOwn) {
  RequestMsg req(Received([](MsgData* m) { WriteSet(m, {"x", "", nullptr, "z"}); }));
  char** set = nullptr;
  req.readStringSet(&set);
  ASSERT_NE(nullptr, set);
  EXPECT_STREQ("x", set[0]);
  EXPECT_STREQ("", set[1]);
  EXPECT_EQ(nullptr, set[2]);
  EXPECT_STREQ("z", set[3]);
  FreeMsgStringSet(set, 0);
}

TEST(RequestMsg, KeyValuePairsStopAtTheFirstNullKeyOrValue) {
  using Pairs = std::list<std::pair<std::string, std::string>>;
  struct {
    std::vector<std::pair<const char*, const char*>> pairs;
    Pairs read;
  } cases[] = {
      {{}, {}},
      {{{"k1", "v1"}, {"", ""}, {"k3", "v3"}}, {{"k1", "v1"}, {"", ""}, {"k3", "v3"}}},
      {{{"k1", "v1"}, {"k2", nullptr}, {"k3", "v3"}}, {{"k1", "v1"}}},
      {{{"k1", "v1"}, {nullptr, "v2"}, {"k3", "v3"}}, {{"k1", "v1"}}},
  };
  for (const auto& c : cases) {
    RequestMsg req(Received([&](MsgData* m) {
      MsgWriteBeginKeyValueSet(m);
      for (const auto& p : c.pairs) MsgWriteAppendKeyValuePair(m, p.first, p.second);
      MsgWriteBool(m, 1);
    }));
    Pairs got;
    req.readKeyValuePairs(got);
    EXPECT_EQ(c.read, got) << c.pairs.size();
    EXPECT_TRUE(req.readBool()) << "the whole set was consumed";
  }
}

// What free() is handed while a reader runs and its message is released.
const char kMarker[] = "W1PE-ME-4471";
int gBlocksWithMarker = 0;

void CountMarker(void* block) {
  size_t size = malloc_usable_size(block);
  if (memmem(block, size, kMarker, sizeof kMarker - 1) != nullptr) ++gBlocksWithMarker;
}

// Builds the message, reads it with `read` and releases it; returns how many
// released blocks still held the marker.
int MarkedBlocksLeft(MsgType type, const std::function<void(MsgData*)>& fill,
                     const std::function<void(RequestMsg&)>& read) {
  MsgData* msg = Received(fill, type);
  gBlocksWithMarker = 0;
  freewatch::Watch(CountMarker);
  {
    RequestMsg req(msg);
    read(req);
  }
  freewatch::Watch(nullptr);
  return gBlocksWithMarker;
}

TEST(RequestMsg, SecretCopiesAreZeroedBeforeRelease) {
  auto password = [](MsgData* m) { MsgWritePassword(m, kMarker); };
  auto readPassword = [](RequestMsg& r) {
    Shredder s;
    r.readPassword(s);
  };
  // Only the plain message's own buffer keeps the marker: the library's copy
  // of the password is zeroed; a sensitive message leaves nothing.
  EXPECT_EQ(1, MarkedBlocksLeft(kPlainType, password, readPassword));
  EXPECT_EQ(0, MarkedBlocksLeft(kSensitiveType, password, readPassword));
  // The buffer holds the protected string encrypted; the plaintext copy is zeroed.
  EXPECT_EQ(0, MarkedBlocksLeft(
                   kPlainType, [](MsgData* m) { WriteProtected(m, std::string(kMarker) + '\0'); },
                   [](RequestMsg& r) {
                     Shredder s;
                     r.readProtectedString(s);
                     EXPECT_STREQ(kMarker, s.c_str());
                   }));
  EXPECT_EQ(1, MarkedBlocksLeft(
                   kPlainType,
                   [](MsgData* m) {
                     MsgWriteBeginKeyValueSet(m);
                     MsgWriteAppendKeyValuePair(m, "password", kMarker);
                   },
                   [](RequestMsg& r) {
                     std::list<std::pair<std::string, std::string>> l;
                     r.readKeyValuePairs(l);
                   }));
  // The watch sees what is not wiped: a plain string's copy is released as it is.
  EXPECT_EQ(2, MarkedBlocksLeft(
                   kPlainType, [](MsgData* m) { MsgWriteString(m, kMarker); },
                   [](RequestMsg& r) { r.readString(); }));
}

}  // namespace
}  // namespace torvic
