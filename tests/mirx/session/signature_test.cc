// Version 5 message signatures.
#include <gtest/gtest.h>
#include <string.h>
#include <xxhash.h>

#include <vector>

#include "mirx/session/signature.h"

namespace {

// A signed message: 48-byte header followed by the payload.
struct Message {
  std::vector<unsigned char> bytes;
  Mirx2Header header{};

  explicit Message(const std::vector<unsigned char>& payload, uint32_t seq = 7) {
    bytes.assign(48, 0);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    header.magic = kMirx2Magic;
    header.headerSize = 48;
    header.version = 5;
    header.pid = 4242;
    header.seq = seq;
    header.time = 1700000000;
    header.flags = kMirx2FlagSigned;
    header.length = static_cast<uint32_t>(payload.size());
    header.buffer = bytes.data();
    uint64_t sig = 0;
    EXPECT_EQ(0, generateSignatureV5(&header, &sig));
    header.signature = sig;
    copyHeader2BufV5(&header, bytes.data());
  }

  // Decodes the (possibly altered) bytes and checks them.
  MsgStatus verify() {
    Mirx2Header h{};
    h.buffer = bytes.data();
    Mirx2ReadHeaderV5(bytes.data(), &h);
    return verifySignatureV5(&h);
  }
};

const std::vector<unsigned char> kPayload = {0x0A, 0x00, 0x03, 1, 2, 3, 4, 0x00};

TEST(Signature, VerifiesAndDependsOnSequenceNumber) {
  Message a(kPayload, 7), b(kPayload, 8);
  EXPECT_EQ(0, a.verify());
  EXPECT_EQ(0, b.verify());
  EXPECT_NE(a.header.signature, b.header.signature);
}

TEST(Signature, AnyChangedByteOutsideTheSignatureFails) {
  Message m(kPayload);
  for (size_t i = 0; i < m.bytes.size(); ++i) {
    if (i >= 32 && i < 40) continue;  // the signature field itself
    if (i >= 44 && i < 48) continue;  // payload length: changes what is read
    m.bytes[i] ^= 0x01;
    EXPECT_EQ(425, m.verify()) << "byte " << i;
    m.bytes[i] ^= 0x01;
  }
  EXPECT_EQ(0, m.verify());
  m.bytes[32] ^= 0x80;
  EXPECT_EQ(425, m.verify());
}

TEST(Signature, MessageWithoutPayloadIsSignedOverHeaderAndKey) {
  Message m({});
  EXPECT_NE(0u, m.header.signature);
  EXPECT_EQ(0, m.verify());
  m.bytes[40] ^= 1;  // status
  EXPECT_EQ(425, m.verify());
}

TEST(Signature, GenerateLeavesTheSignatureFieldAlone) {
  Message m(kPayload);
  Mirx2Header h = m.header;
  h.signature = 0x1234;
  uint64_t sig = 0;
  ASSERT_EQ(0, generateSignatureV5(&h, &sig));
  EXPECT_EQ(0x1234u, h.signature);
  EXPECT_EQ(m.header.signature, sig);
  EXPECT_EQ(412, generateSignatureV5(nullptr, &sig));
  EXPECT_EQ(412, generateSignatureV5(&h, nullptr));
  EXPECT_EQ(412, verifySignatureV5(nullptr));
}

TEST(Signature, HashIsXxh64OfDataThenKey) {
  const char data[] = "header and payload";
  const char key[] = "key block";
  std::vector<char> both(data, data + strlen(data));
  both.insert(both.end(), key, key + strlen(key));
  uint64_t h = 0;
  ASSERT_EQ(0, Mirx2Hash(data, strlen(data), key, strlen(key), 99, &h));
  EXPECT_EQ(XXH64(both.data(), both.size(), 99), h);
  ASSERT_EQ(0, Mirx2Hash(data, strlen(data), nullptr, 5, 99, &h));
  EXPECT_EQ(XXH64(data, strlen(data), 99), h);
  ASSERT_EQ(0, Mirx2Hash(data, strlen(data), key, 0, 99, &h));
  EXPECT_EQ(XXH64(data, strlen(data), 99), h);
  EXPECT_EQ(427, Mirx2Hash(nullptr, 3, key, 3, 0, &h));
  EXPECT_EQ(427, Mirx2Hash(data, 0, key, 3, 0, &h));
  EXPECT_EQ(427, Mirx2Hash(data, 3, key, 3, 0, nullptr));
}

}  // namespace
