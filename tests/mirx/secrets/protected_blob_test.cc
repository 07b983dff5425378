#include "mirx/secrets/protected_blob.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "harness/tempdir.h"

// The DES library as the reference; OpenSSL 3 keeps single DES only in its
// deprecated low-level interface.
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <openssl/des.h>

namespace {

const MsgDefinitionEntry kEntries[] = {{10, "Ping", 0}};
const MsgDefinitionTable kTable = {1, kEntries};

using Bytes = std::vector<unsigned char>;

struct BlobBody {
  uint16_t iv_length = 8;
  uint8_t type = 1;
  uint8_t filler = 0;
  uint16_t index = 0;
  uint16_t pad = 0;
  uint16_t ct_length = 0;
  Bytes iv, ct;
};

// The fields of the first protected blob of a complete message without reserve.
BlobBody ParseFirst(MsgData* msg) {
  const unsigned char* p = msg->start + 2;
  EXPECT_EQ(p[0], MSG_TAG_PROTECTED_BLOB);
  uint32_t body_length;
  memcpy(&body_length, p + 1, 4);
  p += 5;
  BlobBody b;
  memcpy(&b.iv_length, p, 2);
  b.iv.assign(p + 2, p + 2 + b.iv_length);
  p += 2 + b.iv_length;
  b.type = p[0];
  b.filler = p[1];
  memcpy(&b.index, p + 2, 2);
  memcpy(&b.pad, p + 4, 2);
  memcpy(&b.ct_length, p + 6, 2);
  b.ct.assign(p + 8, p + 8 + b.ct_length);
  EXPECT_EQ(body_length, 2u + b.iv_length + 8 + b.ct_length);
  return b;
}

MsgData* WriteOne(const std::string& value, const ProtectedBlobOptions* options = nullptr) {
  MsgStatus status;
  MsgData* msg = MsgNew(10, 0, &kTable, 0, &status);
  EXPECT_EQ(MsgWriteProtectedBlob(msg, value.data(), value.size(), options), MSG_SUCCESS);
  EXPECT_EQ(MsgComplete(msg), MSG_SUCCESS);
  return msg;
}

std::string ReadOne(MsgData* msg, MsgStatus* status, const ProtectedBlobOptions* options = nullptr) {
  unsigned char* data = nullptr;
  size_t length = 0;
  *status = MsgReadProtectedBlob(msg, &data, &length, options);
  std::string out = data == nullptr ? std::string() : std::string(reinterpret_cast<char*>(data), length);
  FreeBlob(data, length, 1);
  return out;
}

// A message holding one protected blob built from the given fields.
MsgData* FromFields(const BlobBody& b, int extra_bytes = 0) {
  Bytes body;
  auto put = [&body](const void* p, size_t n) {
    const unsigned char* c = static_cast<const unsigned char*>(p);
    body.insert(body.end(), c, c + n);
  };
  put(&b.iv_length, 2);
  put(b.iv.data(), b.iv.size());
  put(&b.type, 1);
  put(&b.filler, 1);
  put(&b.index, 2);
  put(&b.pad, 2);
  put(&b.ct_length, 2);
  put(b.ct.data(), b.ct.size());
  for (int i = 0; i < extra_bytes; ++i) body.push_back(0xAA);
  Bytes msg = {10, 0, MSG_TAG_PROTECTED_BLOB};
  MsgType type = 10;
  memcpy(msg.data(), &type, 2);
  uint32_t length = static_cast<uint32_t>(body.size());
  const unsigned char* l = reinterpret_cast<const unsigned char*>(&length);
  msg.insert(msg.end(), l, l + 4);
  msg.insert(msg.end(), body.begin(), body.end());
  msg.push_back(0);
  MsgStatus status;
  MsgData* m = MsgNewFromData(msg.data(), msg.size(), 1, &kTable, 0, &status);
  EXPECT_NE(m, nullptr);
  return m;
}

TEST(ProtectedBlob, RoundTripsAndPadding) {
  const struct {
    size_t length;
    uint16_t pad;
  } cases[] = {{1, 7}, {7, 1}, {8, 0}, {16, 0}, {17, 7}, {65527, 1}, {65528, 0}};
  for (const auto& c : cases) {
    std::string value(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) value[i] = static_cast<char>(i * 7 + 3);
    MsgData* msg = WriteOne(value);
    BlobBody b = ParseFirst(msg);
    EXPECT_EQ(b.iv_length, 8);
    EXPECT_EQ(b.type, 1);
    EXPECT_LT(b.index, 16);
    EXPECT_EQ(b.pad, c.pad) << c.length;
    EXPECT_EQ(b.ct_length, c.length + c.pad);
    // The whole cipher block against the plain text padded either way: at
    // least 8 bytes, so a chance match is 2^-64 (a 1-byte value alone would
    // match its cipher byte once in 256 runs).
    const std::string cipher(b.ct.begin(), b.ct.end());
    EXPECT_NE(cipher, value + std::string(c.pad, static_cast<char>(c.pad)));
    EXPECT_NE(cipher, value + std::string(c.pad, '\0'));
    MsgStatus status;
    EXPECT_EQ(ReadOne(msg, &status), value) << c.length;
    EXPECT_EQ(status, MSG_SUCCESS);
    MsgFree(msg);
  }
}

TEST(ProtectedBlob, RefusedDataLeavesTheMessageAsItWas) {
  MsgStatus status;
  MsgData* msg = MsgNew(10, 0, &kTable, 0, &status);
  std::string big(65529, 'x');
  EXPECT_EQ(MsgWriteProtectedBlob(msg, big.data(), big.size(), nullptr), MSG_INVALID);
  EXPECT_EQ(MsgWriteProtectedBlob(msg, nullptr, 5, nullptr), MSG_INVALID);
  EXPECT_EQ(MsgWriteProtectedBlob(msg, "x", 0, nullptr), MSG_INVALID);
  EXPECT_EQ(GrowBufSize(&msg->buf), 2u);
  EXPECT_EQ(MsgWriteInt32(msg, 1), MSG_SUCCESS);
  ASSERT_EQ(MsgComplete(msg), MSG_SUCCESS);
  EXPECT_EQ(MsgWriteProtectedBlob(msg, "x", 1, nullptr), MSG_AT_END);
  MsgFree(msg);
  EXPECT_EQ(MsgWriteProtectedBlob(nullptr, "x", 1, nullptr), MSG_INVALID);
}

TEST(ProtectedBlob, SameValueTwiceGivesDifferentBodies) {
  MsgData* a = WriteOne("the same value");
  MsgData* b = WriteOne("the same value");
  BlobBody ba = ParseFirst(a), bb = ParseFirst(b);
  EXPECT_NE(ba.iv, bb.iv);
  EXPECT_NE(ba.ct, bb.ct);
  MsgStatus status;
  EXPECT_EQ(ReadOne(a, &status), "the same value");
  EXPECT_EQ(ReadOne(b, &status), "the same value");
  MsgFree(a);
  MsgFree(b);
}

TEST(ProtectedBlob, KeyIndicesCoverTheTable) {
  std::set<uint16_t> seen;
  for (int i = 0; i < 2000 && seen.size() < 16; ++i) {
    unsigned char* key = nullptr;
    uint16_t index = 99;
    ASSERT_EQ(DES_DESIGNATE_getEncKey(&key, &index), 0);
    ASSERT_LT(index, 16);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(__builtin_popcount(key[k]) % 2, 1);  // odd parity
    seen.insert(index);
    DES_DESIGNATE_freeKey(key);
  }
  EXPECT_EQ(seen.size(), 16u);
  unsigned char* key = nullptr;
  EXPECT_EQ(DES_DESIGNATE_getDecKey(&key, 16), -1);
  // Every built-in key is accepted by the key schedule (none is weak).
  const unsigned char iv[8] = {};
  unsigned char block[8] = {}, out[8];
  for (uint16_t i = 0; i < 16; ++i) {
    ASSERT_EQ(DES_DESIGNATE_getDecKey(&key, i), 0);
    EXPECT_EQ(DES_CBC_encrypt(block, out, 8, key, iv), 0) << i;
    DES_DESIGNATE_freeKey(key);
  }
}

TEST(ProtectedBlob, KnownDesCbcVector) {
  // The DES-CBC example of FIPS 81.
  const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  const unsigned char iv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xab, 0xcd, 0xef};
  const char* plain = "Now is the time for all ";
  const unsigned char want[24] = {0xe5, 0xc7, 0xcd, 0xde, 0x87, 0x2b, 0xf2, 0x7c,
                                  0x43, 0xe9, 0x34, 0x00, 0x8c, 0x38, 0x9c, 0x0f,
                                  0x68, 0x37, 0x88, 0x49, 0x9a, 0x7c, 0x05, 0xf6};
  unsigned char out[24], back[24];
  ASSERT_EQ(DES_CBC_encrypt(reinterpret_cast<const unsigned char*>(plain), out, 24, key, iv), 0);
  EXPECT_EQ(memcmp(out, want, 24), 0);
  ASSERT_EQ(DES_CBC_decrypt(out, back, 24, key, iv), 0);
  EXPECT_EQ(memcmp(back, plain, 24), 0);
  EXPECT_EQ(DES_CBC_encrypt(out, back, 12, key, iv), -1);  // whole blocks only
  const unsigned char weak[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(DES_CBC_encrypt(out, back, 8, weak, iv), -1);
}

TEST(ProtectedBlob, MalformedBodies) {
  MsgData* good = WriteOne("sixteen bytes!!!");
  BlobBody base = ParseFirst(good);
  MsgFree(good);

  struct {
    const char* name;
    void (*edit)(BlobBody*);
    int extra;
    MsgStatus status;
  } cases[] = {
      {"as written", [](BlobBody*) {}, 0, MSG_SUCCESS},
      {"key index 16", [](BlobBody* b) { b->index = 16; }, 0, MSG_CRYPT_ERROR},
      {"one byte too many", [](BlobBody*) {}, 1, MSG_AT_END},
      {"ciphertext short of its length", [](BlobBody* b) { b->ct.pop_back(); }, 0, MSG_AT_END},
      {"unknown encryption type", [](BlobBody* b) { b->type = 2; }, 0, MSG_ENCTYPE_UNSUPPORTED},
      {"padding not below length",
       [](BlobBody* b) {
         b->pad = 16;
       },
       0, MSG_INVALID},
      {"partial block",
       [](BlobBody* b) {
         b->ct.resize(12);
         b->ct_length = 12;
       },
       0, MSG_CRYPT_ERROR},
      {"short IV",
       [](BlobBody* b) {
         b->iv.resize(4);
         b->iv_length = 4;
       },
       0, MSG_CRYPT_ERROR},
      {"IV longer than the body",
       [](BlobBody* b) {
         b->iv_length = 200;
       },
       0, MSG_AT_END},
  };
  for (const auto& c : cases) {
    BlobBody b = base;
    c.edit(&b);
    MsgData* msg = FromFields(b, c.extra);
    ASSERT_NE(msg, nullptr) << c.name;
    MsgStatus status;
    std::string value = ReadOne(msg, &status);
    EXPECT_EQ(status, c.status) << c.name;
    if (c.status == MSG_SUCCESS) {
      EXPECT_EQ(value, "sixteen bytes!!!");
    }
    MsgFree(msg);
  }
}

TEST(ProtectedBlob, ReaderChecksTagAndEnd) {
  MsgStatus status;
  MsgData* msg = MsgNew(10, 0, &kTable, 0, &status);
  MsgWriteString(msg, "plain");
  MsgComplete(msg);
  ReadOne(msg, &status);
  EXPECT_EQ(status, MSG_INCORRECT_TYPE);
  char* s = nullptr;
  ASSERT_EQ(MsgReadString(msg, &s), MSG_SUCCESS);  // the cursor stayed on the tag
  FreeString(s, 0);
  ReadOne(msg, &status);
  EXPECT_EQ(status, MSG_AT_END);
  MsgFree(msg);
}

TEST(ProtectedBlob, PasswordTerminatorTravels) {
  const char password[] = "hunter2";
  MsgStatus status;
  MsgData* msg = MsgNew(10, 0, &kTable, 0, &status);
  ASSERT_EQ(MsgWriteProtectedBlob(msg, password, sizeof password, nullptr), MSG_SUCCESS);
  MsgComplete(msg);
  unsigned char* data = nullptr;
  size_t length = 0;
  ASSERT_EQ(MsgReadProtectedBlob(msg, &data, &length, nullptr), MSG_SUCCESS);
  EXPECT_EQ(length, sizeof password);
  EXPECT_STREQ(reinterpret_cast<char*>(data), password);
  FreeBlob(data, length, 1);
  MsgFree(msg);
}

unsigned char g_provided_key[8] = {0x13, 0x34, 0x57, 0x79, 0x9b, 0xbc, 0xdf, 0xf1};
int g_freed = 0;

TEST(ProtectedBlob, Options) {
  ProtectedBlobOptions bad_type = {7, nullptr, nullptr};
  MsgStatus status;
  MsgData* msg = MsgNew(10, 0, &kTable, 0, &status);
  EXPECT_EQ(MsgWriteProtectedBlob(msg, "x", 1, &bad_type), MSG_ENCTYPE_UNSUPPORTED);
  EXPECT_EQ(MsgComplete(msg), MSG_INVALID);  // the message failed
  MsgFree(msg);

  ProtectedBlobOptions provider = {
      1, [](unsigned char** key) {
        *key = g_provided_key;
        return 0;
      },
      [](unsigned char*) { ++g_freed; }};
  g_freed = 0;
  msg = WriteOne("provided key", &provider);
  EXPECT_EQ(ParseFirst(msg).index, 0);
  EXPECT_EQ(ReadOne(msg, &status, &provider), "provided key");
  EXPECT_EQ(status, MSG_SUCCESS);
  EXPECT_EQ(g_freed, 2);
  MsgFree(msg);

  msg = WriteOne("typed");
  ProtectedBlobOptions other = {3, nullptr, nullptr};
  ReadOne(msg, &status, &other);
  EXPECT_EQ(status, MSG_CRYPT_ERROR);
  MsgFree(msg);

  ProtectedBlobOptions failing = {1, [](unsigned char**) { return -1; }, nullptr};
  msg = MsgNew(10, 0, &kTable, 0, &status);
  EXPECT_EQ(MsgWriteProtectedBlob(msg, "x", 1, &failing), MSG_CRYPT_ERROR);
  MsgFree(msg);
  EXPECT_NE(find_msg_enctype(1), nullptr);
  EXPECT_EQ(find_msg_enctype(0), nullptr);
}

const char kKeyFile[] =
    "# keys for protected blobs\n"
    "0123456789ABCDEF\n"
    "FEDCBA9876543210\n"
    "1122334455667788\n"
    "\n"
    "8877665544332211\n"
    "0F1E2D3C4B5A6978\n"
    "A1B2C3D4E5F60718\n"
    "2938475665748392\n"
    "1A2B3C4D5E6F7A8B\n"
    "  9B8A7F6E5D4C3B2A  \r\n"
    "3141592653589793\n"
    "2718281828459045\n"
    "1618033988749894\n"
    "1414213562373095\n"
    "1732050807568877\n"
    "2236067977499789\n"
    "6931471805599453\n";

TEST(ProtectedBlob, KeyFileReplacesBuiltinKeys) {
  harness::TempDir dir;
  std::string path = dir.write("blob.keys", kKeyFile, 0600);
  ASSERT_EQ(ProtectedBlobLoadKeyFile(path.c_str()), 0);
  MsgData* msg = WriteOne("under file keys");
  MsgStatus status;
  EXPECT_EQ(ReadOne(msg, &status), "under file keys");
  msg->cursor = msg->start + 2;

  ProtectedBlobUseBuiltinKeys();
  std::string other = ReadOne(msg, &status);
  EXPECT_TRUE(status != MSG_SUCCESS || other != "under file keys");
  ASSERT_EQ(ProtectedBlobLoadKeyFile(path.c_str()), 0);
  msg->cursor = msg->start + 2;
  EXPECT_EQ(ReadOne(msg, &status), "under file keys");
  MsgFree(msg);
  ProtectedBlobUseBuiltinKeys();
}

// The key file's weak-key refusal and the parity of the keys handed out,
// against the DES library: every key of the form x y x y z w z w over bytes
// that make up the weak and semi-weak keys (all sixteen are among them), each
// also with its parity bits cleared, replaces the first key of a good file.
TEST(ProtectedBlob, KeyFileWeakKeysAndParityAsTheDesLibraryHasThem) {
  harness::TempDir dir;
  const std::string rest = std::string(kKeyFile).substr(std::string(kKeyFile).find("FEDC"));
  const unsigned char bytes[] = {0x01, 0x1F, 0xE0, 0xFE, 0x0E, 0xF1};
  std::string path = dir.sub("candidate.keys");
  int weak = 0, accepted = 0;
  for (unsigned char x : bytes)
    for (unsigned char y : bytes)
      for (unsigned char z : bytes)
        for (unsigned char w : bytes)
          for (unsigned char clear : {0x00, 0x01}) {
            DES_cblock key = {x, y, x, y, z, w, z, w};
            for (unsigned char& b : key) b &= static_cast<unsigned char>(~clear);
            DES_cblock odd;
            memcpy(odd, key, sizeof odd);
            DES_set_odd_parity(&odd);
            const bool isWeak = DES_is_weak_key(&odd) != 0;
            char hex[17];
            for (int i = 0; i < 8; ++i) snprintf(hex + 2 * i, 3, "%02X", key[i]);
            unlink(path.c_str());
            dir.write("candidate.keys", std::string(hex) + "\n" + rest, 0600);
            ASSERT_EQ(ProtectedBlobLoadKeyFile(path.c_str()), isWeak ? -1 : 0) << hex;
            if (isWeak) {
              ++weak;
              continue;
            }
            ++accepted;
            unsigned char* copy = nullptr;
            ASSERT_EQ(DES_DESIGNATE_getDecKey(&copy, 0), 0);
            EXPECT_EQ(memcmp(copy, odd, 8), 0) << hex;
            DES_DESIGNATE_freeKey(copy);
          }
  EXPECT_EQ(weak, 2 * 16);  // each weak key as it stands and with its parity bits cleared
  EXPECT_GT(accepted, 0);
  ProtectedBlobUseBuiltinKeys();
}

TEST(ProtectedBlob, UntrustedKeyFilesAreRefused) {
  harness::TempDir dir;
  std::string base(kKeyFile);
  struct {
    const char* name;
    std::string contents;
    int mode;
    uid_t owner;
  } cases[] = {
      {"group-readable", base, 0640, 0},
      {"world-readable", base, 0604, 0},
      {"group-writable", base, 0620, 0},
      {"not root's", base, 0600, 1000},
      {"fifteen keys", base.substr(0, base.rfind("6931")), 0600, 0},
      {"seventeen keys", base + "0123456789ABCDEF\n", 0600, 0},
      {"bad digit", base.substr(0, base.size() - 2) + "G\n", 0600, 0},
      {"short line", base + "0123\n", 0600, 0},
      {"weak key", "0101010101010101\n" + base.substr(base.find("FEDC")), 0600, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string path = dir.write("k" + std::to_string(n++), c.contents, c.mode);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    EXPECT_EQ(ProtectedBlobLoadKeyFile(path.c_str()), -1) << c.name;
  }
  std::string good = dir.write("good", base, 0600);
  std::string link = dir.sub("link");
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  EXPECT_EQ(ProtectedBlobLoadKeyFile(link.c_str()), -1);
  EXPECT_EQ(ProtectedBlobLoadKeyFile(dir.path().c_str()), -1);  // a directory
  EXPECT_EQ(ProtectedBlobLoadKeyFile(dir.sub("missing").c_str()), -1);
  EXPECT_EQ(ProtectedBlobLoadKeyFile(nullptr), -1);

  // Refusals keep the built-in keys: a value round-trips with them.
  MsgData* msg = WriteOne("still built-in");
  MsgStatus status;
  EXPECT_EQ(ReadOne(msg, &status), "still built-in");
  MsgFree(msg);
}

}  // namespace
