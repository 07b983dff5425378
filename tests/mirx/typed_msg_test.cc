// The typed view of a message under a policy that records what it is asked to
// throw: how library statuses become the family's exceptions, and which
// copies are zeroed before they go back to the allocator.
#include "mirx/typed_msg.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <string.h>

#include <functional>
#include <list>
#include <string>
#include <utility>
#include <vector>

#include "free_watch.h"
#include "mirx/qvm_priv_msg_table.h"

namespace {

struct Thrown {
  std::string kind;  // "end", "fault", or "none" when nothing was thrown
  MsgStatus code;
  std::string text;
};

struct RecordingErrors {
  [[noreturn]] static void endOfMessage(const char* text) { throw Thrown{"end", 0, text}; }
  [[noreturn]] static void fault(MsgStatus code, const char* text) {
    throw Thrown{"fault", code, text};
  }
};

using Typed = TypedMsg<RecordingErrors>;

Thrown Outcome(const std::function<void()>& f) {
  try {
    f();
  } catch (const Thrown& t) {
    return t;
  }
  return {"none", -1, ""};
}

void ExpectThrown(const Thrown& got, const Thrown& want, const std::string& what) {
  EXPECT_EQ(want.kind, got.kind) << what;
  EXPECT_EQ(want.code, got.code) << what;
  EXPECT_EQ(want.text, got.text) << what;
}

constexpr MsgType kPlainType = 10;       // VNPing
constexpr MsgType kSensitiveType = 500;  // NSSGetPasswdDataByName

// A complete message holding what `fill` writes.
MsgData* Complete(const std::function<void(MsgData*)>& fill, MsgType type = kPlainType) {
  MsgData* msg = MsgNew(type, 0, QVMPrivGetMsgTable(), kMsgMaxHeaderReserve, nullptr);
  EXPECT_NE(nullptr, msg);
  fill(msg);
  EXPECT_EQ(MSG_SUCCESS, MsgComplete(msg));
  return msg;
}

struct Secret {
  std::string text = "unset";
  void assign(const char* s, size_t n) { text.assign(s, n); }
};

// Every reader, run with the texts given.
struct Reader {
  const char* name;
  std::function<void(const Typed&, const MsgReadTexts&)> read;
};

std::vector<Reader> AllReaders() {
  using T = const Typed&;
  using X = const MsgReadTexts&;
  return {
      {"bool", [](T m, X x) { m.readBool(x); }},
      {"int32", [](T m, X x) { m.readInt32(x); }},
      {"uint32", [](T m, X x) { m.readUInt32(x); }},
      {"string", [](T m, X x) { m.readString(x); }},
      {"password",
       [](T m, X x) {
         Secret s;
         m.readPassword(x, s);
       }},
      {"protected string",
       [](T m, X x) {
         Secret s;
         m.readProtectedString(x, s);
       }},
      {"blob",
       [](T m, X x) {
         uint32_t n = 0;
         free(m.readBlob(x, &n));
       }},
      {"blob bytes", [](T m, X x) { m.readBlobBytes(x); }},
      {"blob into",
       [](T m, X x) {
         unsigned char out[4];
         m.readBlobInto(x, out, sizeof out, "length");
       }},
      {"protected blob",
       [](T m, X x) {
         uint32_t n = 0;
         free(m.readProtectedBlob(x, &n));
       }},
      {"string set",
       [](T m, X x) {
         std::list<std::string> l;
         m.readStringSet(x, l);
       }},
      {"string set array", [](T m, X x) { FreeMsgStringSet(m.readStringSetArray(x), 0); }},
      {"key/value set",
       [](T m, X x) {
         std::list<std::pair<std::string, std::string>> l;
         m.readKeyValuePairs(x, MsgNullValue::ENDS_PAIRS, true, l);
       }},
  };
}

TEST(TypedMsg, StatusesBecomeEndOfMessageOrAFaultWithTheReadersCode) {
  for (const Reader& r : AllReaders()) {
    for (MsgFaultCode code : {MsgFaultCode::STATUS, MsgFaultCode::ZERO}) {
      const MsgReadTexts texts = {"at end", "other", code};
      std::string what = std::string(r.name) + (code == MsgFaultCode::STATUS ? "/status" : "/0");
      MsgData* empty = Complete([](MsgData*) {});
      ExpectThrown(Outcome([&] { r.read(Typed(empty), texts); }), {"end", 0, "at end"}, what);
      MsgFree(empty);
      // An item of another kind (202) stays where it is for the next reader.
      const bool isBool = std::string(r.name) == "bool";
      MsgData* other = Complete([&](MsgData* m) {
        if (isBool) {
          MsgWriteInt32(m, 1);
        } else {
          MsgWriteBool(m, 1);
        }
      });
      ExpectThrown(Outcome([&] { r.read(Typed(other), texts); }),
                   {"fault", code == MsgFaultCode::STATUS ? MSG_INCORRECT_TYPE : 0, "other"},
                   what);
      int tag = -1;
      EXPECT_EQ(MSG_SUCCESS, MsgPeekData(other, &tag)) << what;
      EXPECT_EQ(isBool ? MSG_TAG_INT32 : MSG_TAG_BOOL, tag) << what;
      MsgFree(other);
    }
  }
}

TEST(TypedMsg, OptionalScalarsGiveZeroOnAnyFailure) {
  const MsgReadTexts texts = {"at end", "other", MsgFaultCode::STATUS};
  MsgData* msg = Complete([](MsgData* m) {
    MsgWriteString(m, "x");
    MsgWriteInt32(m, -3);
  });
  Typed typed(msg);
  EXPECT_FALSE(typed.readBool(texts, true));
  EXPECT_EQ(0u, typed.readUInt32(texts, true));
  EXPECT_EQ(0, typed.readInt32(texts, true));
  EXPECT_EQ("x", typed.readString(texts));
  EXPECT_EQ(-3, typed.readInt32(texts, true));
  EXPECT_EQ(0, typed.readInt32(texts, true));  // at the end
  MsgFree(msg);
}

TEST(TypedMsg, KeyValuePairsEndAtANullKeyAndAsToldAtANullValue) {
  using Pairs = std::list<std::pair<std::string, std::string>>;
  const MsgReadTexts texts = {"at end", "other", MsgFaultCode::STATUS};
  const std::vector<std::pair<const char*, const char*>> written = {
      {"k1", "v1"}, {"k2", nullptr}, {"", ""}, {nullptr, "v4"}, {"k5", "v5"}};
  struct {
    MsgNullValue nullValue;
    Pairs read;
  } cases[] = {
      {MsgNullValue::ENDS_PAIRS, {{"k1", "v1"}}},
      {MsgNullValue::READS_EMPTY, {{"k1", "v1"}, {"k2", ""}, {"", ""}}},
  };
  for (const auto& c : cases) {
    MsgData* msg = Complete([&](MsgData* m) {
      MsgWriteBeginKeyValueSet(m);
      for (const auto& p : written) MsgWriteAppendKeyValuePair(m, p.first, p.second);
      MsgWriteBool(m, 1);
    });
    Typed typed(msg);
    Pairs got{{"kept", "kept"}};
    typed.readKeyValuePairs(texts, c.nullValue, false, got);
    Pairs want = c.read;
    want.push_front({"kept", "kept"});
    EXPECT_EQ(want, got);
    EXPECT_TRUE(typed.readBool(texts)) << "the whole set was consumed";
    MsgFree(msg);
  }
}

// What free() is handed while a reader runs and its message is released.
const char kMarker[] = "TYPED-W1PE-2209";
int gBlocksWithMarker = 0;

void CountMarker(void* block) {
  if (memmem(block, malloc_usable_size(block), kMarker, sizeof kMarker - 1) != nullptr) {
    ++gBlocksWithMarker;
  }
}

TEST(TypedMsg, SecretCopiesAreZeroedBeforeRelease) {
  const MsgReadTexts texts = {"at end", "other", MsgFaultCode::STATUS};
  const std::string marker(kMarker);  // short enough to stay out of the heap
  auto password = [](MsgData* m) { MsgWritePassword(m, kMarker); };
  auto protectedString = [&](MsgData* m) {
    std::string plain = marker + '\0';
    MsgWriteProtectedBlob(m, plain.data(), plain.size(), nullptr);
  };
  auto blob = [&](MsgData* m) { MsgWriteBlob(m, marker.data(), marker.size()); };
  auto pairs = [](MsgData* m) {
    MsgWriteBeginKeyValueSet(m);
    MsgWriteAppendKeyValuePair(m, "password", kMarker);
  };
  auto intoSecret = [&](void (Typed::*read)(const MsgReadTexts&, Secret&) const) {
    return [&texts, &marker, read](const Typed& t) {
      Secret s;
      (t.*read)(texts, s);
      EXPECT_EQ(marker, s.text);
    };
  };
  auto readPairs = [&](bool wipe) {
    return [&texts, wipe](const Typed& t) {
      std::list<std::pair<std::string, std::string>> l;
      t.readKeyValuePairs(texts, MsgNullValue::ENDS_PAIRS, wipe, l);
    };
  };
  auto readBlobInto = [&](const Typed& t) {
    std::string out(marker.size(), '\0');
    t.readBlobInto(texts, &out[0], static_cast<uint32_t>(out.size()), "length");
    EXPECT_EQ(marker, out);
  };
  struct {
    const char* name;
    MsgType type;
    std::function<void(MsgData*)> fill;
    std::function<void(const Typed&)> read;
    int blocksLeft;  // a plain message's own buffer is one of them
  } cases[] = {
      {"password", kPlainType, password, intoSecret(&Typed::readPassword<Secret>), 1},
      {"password, sensitive message", kSensitiveType, password,
       intoSecret(&Typed::readPassword<Secret>), 0},
      {"protected string", kPlainType, protectedString,
       intoSecret(&Typed::readProtectedString<Secret>), 0},
      {"pairs wiped", kPlainType, pairs, readPairs(true), 1},
      {"pairs not wiped", kPlainType, pairs, readPairs(false), 2},
      {"blob into, plain message", kPlainType, blob, readBlobInto, 2},
      {"blob into, sensitive message", kSensitiveType, blob, readBlobInto, 0},
      {"string, never wiped", kPlainType, [](MsgData* m) { MsgWriteString(m, kMarker); },
       [&](const Typed& t) { t.readString(texts); }, 2},
  };
  for (const auto& c : cases) {
    MsgData* msg = Complete(c.fill, c.type);
    gBlocksWithMarker = 0;
    freewatch::Watch(CountMarker);
    c.read(Typed(msg));
    MsgFree(msg);
    freewatch::Watch(nullptr);
    EXPECT_EQ(c.blocksLeft, gBlocksWithMarker) << c.name;
  }
}

TEST(TypedMsg, CreationAndWriteFailuresAreFaultsWithTheStatus) {
  struct {
    const char* name;
    std::function<void()> run;
    MsgStatus code;
  } cases[] = {
      {"type not in the table", [] { Typed::create(9999, 0, QVMPrivGetMsgTable(), "text"); },
       MSG_INVALID},
      {"no table", [] { Typed::create(kPlainType, 0, nullptr, "text"); }, MSG_INVALID},
      {"write after completion",
       [] {
         MsgData* msg = Complete([](MsgData*) {});
         Thrown t = Outcome([&] { Typed(msg).writeInt32(1, "text"); });
         MsgFree(msg);
         throw t;
       },
       MSG_AT_END},
      {"complete after a failed write",
       [] {
         MsgData* msg = Typed::create(kPlainType, 0, QVMPrivGetMsgTable(), "create");
         EXPECT_NE(MSG_SUCCESS, MsgWriteAppendStringToSet(msg, "no set is open"));
         Thrown t = Outcome([&] { Typed(msg).complete("text"); });
         MsgFree(msg);
         throw t;
       },
       MSG_INVALID},
  };
  for (const auto& c : cases) ExpectThrown(Outcome(c.run), {"fault", c.code, "text"}, c.name);
}

}  // namespace
