// Byte layouts of the session headers and handshake records, and the session
// status texts and signing settings.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "mirx/session/session_client.h"
#include "mirx/session/session_status.h"
#include "mirx/session/session_wire.h"

namespace {

// Little-endian bytes of a value (the test hosts are x86_64).
template <typename T>
void Le(std::vector<unsigned char>& out, T v, size_t n = sizeof(T)) {
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>((uint64_t)v >> (8 * i)));
}

Mirx2Header Sample() {
  Mirx2Header h{};
  h.magic = kMirx2Magic;
  h.headerSize = 48;
  h.version = 5;
  h.pid = 0x1122334455667788ull;
  h.seq = 0xA1B2C3D4u;
  h.time = 0x0000000065000001ull;
  h.flags = 3;
  h.signature = 0xCAFEBABEDEADBEEFull;
  h.status = 425;
  h.length = 0x01020304u;
  return h;
}

TEST(SessionWire, V5HeaderBytesAtTheirOffsets) {
  Mirx2Header h = Sample();
  unsigned char buf[48];
  memset(buf, 0xEE, sizeof buf);
  ASSERT_EQ(0, copyHeader2BufV5(&h, buf));
  std::vector<unsigned char> want;
  Le(want, 0xABCD8012u);
  Le(want, (uint16_t)48);
  Le(want, 5u);
  Le(want, h.pid);
  Le(want, h.seq);
  Le(want, h.time);
  Le(want, (uint16_t)3);
  Le(want, h.signature);
  Le(want, 425u);
  Le(want, h.length);
  ASSERT_EQ(48u, want.size());
  EXPECT_EQ(0, memcmp(want.data(), buf, 48));
  Mirx2Header back{};
  Mirx2ReadHeaderV5(buf, &back);
  EXPECT_EQ(h.pid, back.pid);
  EXPECT_EQ(h.seq, back.seq);
  EXPECT_EQ(h.flags, back.flags);
  EXPECT_EQ(h.signature, back.signature);
  EXPECT_EQ(h.status, back.status);
  EXPECT_EQ(h.length, back.length);
}

TEST(SessionWire, V4HeaderBytesAtTheirOffsets) {
  Mirx2Header h = Sample();
  h.headerSize = 34;
  h.version = 4;
  unsigned char buf[34];
  ASSERT_EQ(0, copyHeader2BufV4(&h, buf));
  std::vector<unsigned char> want;
  Le(want, 0xABCD8012u);
  Le(want, (uint16_t)34);
  Le(want, 4u);
  Le(want, h.pid);
  Le(want, h.seq);
  Le(want, h.time);
  Le(want, h.length);
  ASSERT_EQ(34u, want.size());
  EXPECT_EQ(0, memcmp(want.data(), buf, 34));
  Mirx2Header back{};
  Mirx2ReadHeaderV4(buf, &back);
  EXPECT_EQ(h.length, back.length);
  EXPECT_EQ(h.time, back.time);
}

TEST(SessionWire, V2HeaderIsMagicAndTotalLength) {
  Mirx2Header h{};
  h.magic = kMirx2Magic;
  h.length = 77;
  unsigned char buf[8];
  ASSERT_EQ(0, copyHeader2BufV2(&h, buf));
  const unsigned char want[8] = {0x12, 0x80, 0xCD, 0xAB, 77, 0, 0, 0};
  EXPECT_EQ(0, memcmp(want, buf, 8));
}

TEST(SessionWire, NullHeaderOrBufferIs420) {
  Mirx2Header h{};
  unsigned char buf[48];
  EXPECT_EQ(420, copyHeader2BufV2(nullptr, buf));
  EXPECT_EQ(420, copyHeader2BufV4(&h, nullptr));
  EXPECT_EQ(420, copyHeader2BufV5(nullptr, nullptr));
}

TEST(SessionWire, HandshakeRecords) {
  unsigned char hello[8];
  ASSERT_EQ(8u, Mirx2PutClientHelloV5(hello, 2));
  const unsigned char wantHello[8] = {5, 0, 0, 0, 8, 0, 2, 0};
  EXPECT_EQ(0, memcmp(wantHello, hello, 8));

  unsigned char v4[8];
  ASSERT_EQ(8u, Mirx2PutServerAcceptV4(v4, kMirx2MaxPayload));
  const unsigned char wantV4[8] = {1, 0, 0, 0, 0, 0, 0x10, 0};
  EXPECT_EQ(0, memcmp(wantV4, v4, 8));

  unsigned char v5[16];
  ASSERT_EQ(16u, Mirx2PutServerAcceptV5(v5, kMirx2MaxPayload, 425, 1));
  const unsigned char wantV5[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 16, 0, 0xA9, 1, 0, 0, 1, 0};
  EXPECT_EQ(0, memcmp(wantV5, v5, 16));
  Mirx2AcceptV5 a{};
  Mirx2GetServerAcceptV5Rest(v5 + 4, &a);
  EXPECT_EQ(kMirx2MaxPayload, a.maxPayload);
  EXPECT_EQ(16, a.length);
  EXPECT_EQ(425u, a.status);
  EXPECT_EQ(1, a.mode);
}

TEST(SessionStatus, TextsOfTheTable) {
  EXPECT_STREQ("Socket path does not exist", SessionErr2Str(401));
  EXPECT_STREQ("Socket closed", SessionErr2Str(405));
  EXPECT_STREQ("Bad magic number in communication, potential network or byte order issue",
               SessionErr2Str(414));
  EXPECT_STREQ("Timeout while connecting", SessionErr2Str(419));
  EXPECT_STREQ("Access denied", SessionErr2Str(425));
  EXPECT_STREQ("Will retry", SessionErr2Str(428));
  EXPECT_EQ(nullptr, SessionErr2Str(400));
  EXPECT_EQ(nullptr, SessionErr2Str(429));
  EXPECT_EQ(nullptr, SessionErr2Str(207));
  for (int code = 401; code <= 428; ++code) EXPECT_NE(nullptr, SessionErr2Str(code)) << code;
}

TEST(SessionStatus, SigningSettings) {
  struct {
    const char* text;
    int mode;
  } cases[] = {{nullptr, 0}, {"required", 2}, {"REQUIRED", 2}, {"Allowed", 1},
               {"disabled", 0}, {"", 0},       {"require", 0},  {"allowed ", 0}};
  for (auto& c : cases) EXPECT_EQ(c.mode, SignStringToSignSetting(c.text)) << (c.text ? c.text : "null");
  EXPECT_EQ(2, getSignModeFromSetting(2));
  EXPECT_EQ(1, getSignModeFromSetting(1));
  EXPECT_EQ(0, getSignModeFromSetting(0));
  EXPECT_EQ(0, getSignModeFromSetting(3));
  EXPECT_EQ(0, getSignModeFromSetting(-1));
}

}  // namespace
