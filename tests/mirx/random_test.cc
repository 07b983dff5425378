#include "mirx/random.h"

#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

TEST(Random, SameSeedSameSequence) {
  QhnSrandom(42);
  std::vector<long> a;
  for (int i = 0; i < 5; ++i) a.push_back(QhnRandom());
  QhnSrandom(42);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QhnRandom(), a[i]);
  for (long v : a) EXPECT_GE(v, 0);
}

TEST(Random, OnlyLow32BitsOfSeedCount) {
  QhnSrandom(0x100000007UL);
  long a = QhnRandom();
  QhnSrandom(7);
  EXPECT_EQ(QhnRandom(), a);
}

TEST(Random, ConcurrentDrawsStayInRange) {
  std::vector<std::thread> ts;
  for (int t = 0; t < 8; ++t)
    ts.emplace_back([] {
      for (int i = 0; i < 10000; ++i) {
        long v = QhnRandom();
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 0x7fffffffL);
      }
    });
  for (auto& t : ts) t.join();
}

TEST(SecureRandom, FillsLargeBuffersAndDiffers) {
  std::vector<unsigned char> a(100000), b(100000);
  ASSERT_EQ(QhnSecureRandom(a.data(), a.size()), 0);
  ASSERT_EQ(QhnSecureRandom(b.data(), b.size()), 0);
  EXPECT_NE(a, b);
  std::set<unsigned char> seen(a.begin(), a.end());
  EXPECT_EQ(seen.size(), 256u);
}
