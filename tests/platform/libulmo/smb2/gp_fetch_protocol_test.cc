// The SYSVOL fetch helper's pipe protocol: requests and reply headers as the
// other side reads them, and what each refuses.
#include <gtest/gtest.h>

#include <string>

#include "platform/libulmo/smb2/gp_fetch_protocol.h"

namespace {

using torvic::FetchRequest;

std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

TEST(GpFetchProtocol, RequestBytesAndRoundTrip) {
  std::string wire;
  ASSERT_TRUE(torvic::PutFetchRequest(&wire, FetchRequest{"sysvol", "a\\b c"}));
  EXPECT_EQ(Le32(6) + "sysvol" + Le32(5) + "a\\b c", wire);
  // Two requests back to back, read one at a time.
  ASSERT_TRUE(torvic::PutFetchRequest(&wire, FetchRequest{"s", std::string("p\0q", 3)}));
  FetchRequest got;
  size_t used = 0;
  ASSERT_TRUE(torvic::GetFetchRequest(wire, &got, &used));
  EXPECT_EQ("sysvol", got.share);
  EXPECT_EQ("a\\b c", got.path);
  wire.erase(0, used);
  ASSERT_TRUE(torvic::GetFetchRequest(wire, &got, &used));
  EXPECT_EQ(std::string("p\0q", 3), got.path);
  EXPECT_EQ(wire.size(), used);
}

TEST(GpFetchProtocol, IncompleteRequestWaitsForMore) {
  std::string wire;
  ASSERT_TRUE(torvic::PutFetchRequest(&wire, FetchRequest{"sysvol", "path"}));
  for (size_t n = 0; n < wire.size(); ++n) {
    FetchRequest got;
    size_t used = 99;
    EXPECT_FALSE(torvic::GetFetchRequest(wire.substr(0, n), &got, &used)) << n;
    EXPECT_EQ(0u, used) << n;
  }
}

TEST(GpFetchProtocol, InvalidRequestLengths) {
  const std::string longName(torvic::kMaxFetchName + 1, 'x');
  struct Case {
    const char* what;
    std::string wire;
  } cases[] = {
      {"empty share", Le32(0) + Le32(1) + "p"},
      {"empty path", Le32(1) + "s" + Le32(0)},
      {"share too long", Le32(static_cast<uint32_t>(longName.size())) + longName},
      {"path length 0xFFFFFFFF", Le32(1) + "s" + Le32(0xFFFFFFFFu) + "p"},
  };
  for (const Case& c : cases) {
    FetchRequest got;
    size_t used = 0;
    EXPECT_FALSE(torvic::GetFetchRequest(c.wire, &got, &used)) << c.what;
    EXPECT_EQ(c.wire.size(), used) << c.what;
  }
  std::string out;
  EXPECT_FALSE(torvic::PutFetchRequest(&out, FetchRequest{"", "p"}));
  EXPECT_FALSE(torvic::PutFetchRequest(&out, FetchRequest{"s", longName}));
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(torvic::PutFetchRequest(&out, FetchRequest{"s", longName.substr(1)}));
}

TEST(GpFetchProtocol, ReplyHeaders) {
  struct Case {
    uint32_t status;
    uint64_t size;
    bool valid;
  } cases[] = {
      {torvic::NT_STATUS_OK, 0, true},
      {torvic::NT_STATUS_OK, torvic::kMaxFetchSize, true},
      {torvic::NT_STATUS_OK, torvic::kMaxFetchSize + 1, false},
      {torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND, 0, true},
      {torvic::NT_STATUS_ACCESS_DENIED, 5, false},
      {torvic::NT_STATUS_OK, ~0ull, false},
  };
  for (const Case& c : cases) {
    std::string header;
    for (int i = 0; i < 4; ++i) header += static_cast<char>((c.status >> (8 * i)) & 0xff);
    for (int i = 0; i < 8; ++i) header += static_cast<char>((c.size >> (8 * i)) & 0xff);
    if (c.valid) {
      EXPECT_EQ(header, torvic::PutFetchReplyHeader(c.status, c.size));
    }
    ASSERT_EQ(torvic::kFetchReplyHeader, header.size());
    uint32_t status = 1;
    uint64_t size = 1;
    EXPECT_EQ(c.valid, torvic::GetFetchReplyHeader(header.data(), &status, &size))
        << std::hex << c.status << " " << c.size;
    EXPECT_EQ(c.status, status);
    EXPECT_EQ(c.size, size);
  }
  EXPECT_EQ("NT_STATUS_OBJECT_NAME_NOT_FOUND",
            torvic::NtStatusText(torvic::NT_STATUS_OBJECT_NAME_NOT_FOUND));
  EXPECT_EQ("0xC0000999", torvic::NtStatusText(0xC0000999u));
}

}  // namespace
