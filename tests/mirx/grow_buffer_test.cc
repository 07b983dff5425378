#include "mirx/grow_buffer.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

size_t Capacity(const GrowBuffer& b) { return static_cast<size_t>(b.cap - b.data); }

TEST(GrowBuffer, GrowthFollowsTheDoublingRule) {
  GrowBuffer b;
  ASSERT_EQ(NewGrowBuffer(&b, 0), &b);
  EXPECT_EQ(b.growth, 512u);
  EXPECT_EQ(GrowBufSize(&b), 0u);
  EXPECT_EQ(GrowBufPeek(&b), nullptr);

  ASSERT_NE(GrowBufPutc(&b, 'x'), nullptr);
  EXPECT_EQ(Capacity(b), 512u);  // max(2*1, 512)
  EXPECT_EQ(b.growth, 512u);

  std::string fill(510, 'a');
  ASSERT_NE(GrowBufPutmem(&b, fill.size(), fill.data()), nullptr);
  EXPECT_EQ(Capacity(b), 512u);  // 511 used, 1 free
  // A request that fills the free space exactly grows the buffer.
  ASSERT_NE(GrowBufPutc(&b, 'y'), nullptr);
  EXPECT_EQ(Capacity(b), 514u);
  EXPECT_EQ(b.growth, 514u);
  EXPECT_EQ(GrowBufSize(&b), 512u);
  EXPECT_EQ(GrowBufPeek(&b)[0], 'x');
  EXPECT_EQ(GrowBufPeek(&b)[511], 'y');
  GrowBufFree(&b, 1);
  EXPECT_EQ(GrowBufPeek(&b), nullptr);
  EXPECT_EQ(b.growth, 514u);

  // A large first write allocates twice its size.
  std::string big(2000, 'b');
  ASSERT_NE(GrowBufPutmem(&b, big.size(), big.data()), nullptr);
  EXPECT_EQ(Capacity(b), 4000u);
  GrowBufFree(&b, 0);
}

TEST(GrowBuffer, PutsUnputcSetmem) {
  GrowBuffer b;
  NewGrowBuffer(&b, 16);
  EXPECT_EQ(GrowBufPuts(&b, nullptr), &b);
  EXPECT_EQ(GrowBufPutmem(&b, 5, nullptr), &b);
  EXPECT_EQ(GrowBufSize(&b), 0u);
  EXPECT_EQ(GrowBufUnputc(&b), &b);  // nothing to drop
  GrowBufPuts(&b, "hello");
  GrowBufUnputc(&b);
  EXPECT_EQ(std::string(GrowBufPeek(&b), GrowBufSize(&b)), "hell");
  EXPECT_NE(GrowBufSetmem(&b, 1, 3, "ELL"), nullptr);
  EXPECT_EQ(GrowBufSetmem(&b, 2, 3, "xyz"), nullptr);  // passes the used end
  EXPECT_EQ(GrowBufSetmem(&b, SIZE_MAX, 2, "xy"), nullptr);
  EXPECT_EQ(std::string(GrowBufPeek(&b), GrowBufSize(&b)), "hELL");
  GrowBufFree(&b, 0);
}

TEST(GrowBuffer, ReleaseHandsOutShrunkBytes) {
  GrowBuffer b;
  NewGrowBuffer(&b, 0);
  EXPECT_EQ(GrowBufRelease(&b), nullptr);
  GrowBufPuts(&b, "abc");
  char* bytes = GrowBufRelease(&b);
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(memcmp(bytes, "abc", 3), 0);
  EXPECT_EQ(malloc_usable_size(bytes) < 512, true);
  free(bytes);
  EXPECT_EQ(GrowBufSize(&b), 0u);
  EXPECT_EQ(b.growth, 512u);
}

TEST(GrowBuffer, NullBufferIsRefused) {
  EXPECT_EQ(NewGrowBuffer(nullptr, 0), nullptr);
  EXPECT_EQ(GrowBufPutc(nullptr, 'a'), nullptr);
  EXPECT_EQ(GrowBufPuts(nullptr, "a"), nullptr);
  EXPECT_EQ(GrowBufPutmem(nullptr, 1, "a"), nullptr);
  EXPECT_EQ(GrowBufUnputc(nullptr), nullptr);
  EXPECT_EQ(GrowBufSetmem(nullptr, 0, 0, "a"), nullptr);
  EXPECT_EQ(GrowBufSize(nullptr), 0u);
  EXPECT_EQ(GrowBufPeek(nullptr), nullptr);
  EXPECT_EQ(GrowBufRelease(nullptr), nullptr);
  GrowBufFree(nullptr, 1);
}

TEST(GrowBuffer, ImpossibleSizeFailsAndKeepsContents) {
  GrowBuffer b;
  NewGrowBuffer(&b, 0);
  GrowBufPuts(&b, "keep");
  static const char dummy = 0;
  EXPECT_EQ(GrowBufPutmem(&b, SIZE_MAX / 2, &dummy), nullptr);
  EXPECT_EQ(std::string(GrowBufPeek(&b), GrowBufSize(&b)), "keep");
  GrowBufFree(&b, 0);
}

}  // namespace
