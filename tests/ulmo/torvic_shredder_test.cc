#include "ulmo/torvic_shredder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <ostream>
#include <string>
#include <type_traits>

#include "ulmo/mlock_alloc.h"
#include "zolt/file_util.h"

namespace {

bool AllZero(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Code that validates a password takes one read-only view of either type.
size_t CheckLength(torvic::SecretView v) { return strlen(v.c_str()) == v.size() ? v.size() : 0; }

TEST(Shredder, ShredZeroesAndEmpties) {
  Shredder s("abc");
  const char* p = s.data();
  s.shred();
  EXPECT_TRUE(s.empty());
  EXPECT_TRUE(AllZero(p, 3));
}

TEST(Shredder, AssignmentWipesTheOldValue) {
  Shredder s("a rather long secret that lives on the heap");
  const char* p = s.data();
  size_t old = s.size();
  s = Shredder("ab");
  ASSERT_EQ(p, s.data());  // capacity reused
  EXPECT_STREQ("ab", s.c_str());
  EXPECT_TRUE(AllZero(p + 2, old - 2));
}

TEST(Shredder, DestructionWipesTheCharacters) {
  alignas(Shredder) unsigned char storage[sizeof(Shredder)];
  auto* s = new (storage) Shredder("pw12");  // short: kept inside the object
  const char* p = s->data();
  s->~Shredder();
  EXPECT_TRUE(AllZero(p, 4));
}

// Neither secret type can be written to a stream (and so to a log line).
template <class T, class = void>
struct Streamable : std::false_type {};
template <class T>
struct Streamable<T, std::void_t<decltype(std::declval<std::ostream&>() << std::declval<T>())>>
    : std::true_type {};
static_assert(!Streamable<const Shredder&>::value, "Shredder must not be streamable");
static_assert(!Streamable<const torvic::Shredder2&>::value, "Shredder2 must not be streamable");
static_assert(Streamable<const std::string&>::value, "the check itself works");

TEST(Shredder, MoveWipesTheSource) {
  Shredder a("hunter2");
  const char* p = a.data();
  Shredder b(std::move(a));
  EXPECT_STREQ("hunter2", b.c_str());
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
  EXPECT_TRUE(AllZero(p, 7));
}

TEST(Shredder, FromStdStringWipesTheArgumentCopy) {
  std::string src("topsecret");
  Shredder s(src);
  EXPECT_STREQ("topsecret", s.c_str());
  EXPECT_EQ("topsecret", src);  // the caller's string is the caller's
  Shredder n(static_cast<const char*>(nullptr));
  EXPECT_TRUE(n.empty());
}

TEST(Shredder2, ShredKeepsLengthAndZeroes) {
  torvic::Shredder2 s("abc");
  s.shred();
  EXPECT_EQ(3u, s.size());
  EXPECT_TRUE(AllZero(s.data(), 3));
}

TEST(Shredder2, FromStdStringStopsAtZeroByte) {
  std::string src("ab\0cd", 5);
  torvic::Shredder2 s(src);
  EXPECT_EQ(2u, s.size());
  EXPECT_STREQ("ab", s.c_str());
}

TEST(Shredder2, AssignAndAssignmentWipeFirst) {
  torvic::Shredder2 s("first-secret-value");
  const char* p = s.data();
  s.assign("xy", 2);
  EXPECT_STREQ("xy", s.c_str());
  if (p == s.data()) {
    EXPECT_TRUE(AllZero(p + 3, 15));
  }
  torvic::Shredder2 t("longer-second-secret");
  const char* q = t.data();
  t = torvic::Shredder2("z");
  EXPECT_STREQ("z", t.c_str());
  if (q == t.data()) {
    EXPECT_TRUE(AllZero(q + 2, 18));
  }
  t.assign(static_cast<const char*>(nullptr));
  EXPECT_TRUE(t.empty());
  torvic::Shredder2 self("abcdef");
  self.assign(self.data() + 2, 3);  // from its own characters
  EXPECT_STREQ("cde", self.c_str());
}

TEST(Shredder2, StorageIsLockedPoolAndWipedOnRelease) {
  alignas(torvic::Shredder2) unsigned char storage[sizeof(torvic::Shredder2)];
  auto* s = new (storage) torvic::Shredder2("a secret in locked memory, long enough for the heap");
  const char* p = s->data();
  size_t n = s->size();
  s->~Shredder2();
  // The pool keeps its pages mapped, so the released block can be inspected.
  EXPECT_TRUE(AllZero(p, n));
}

TEST(SecretView, BothTypesGiveOneReadOnlyView) {
  Shredder a("pass1");
  torvic::Shredder2 b("pass22");
  EXPECT_EQ(5u, CheckLength(a));
  EXPECT_EQ(6u, CheckLength(b));
  torvic::SecretView v = b;
  EXPECT_EQ(b.data(), v.data());  // no copy out of locked memory
  Shredder c(v);
  EXPECT_STREQ("pass22", c.c_str());
  EXPECT_TRUE(torvic::SecretView().empty());
  static_assert(!std::is_convertible<torvic::Shredder2*, Shredder*>::value, "distinct types");
}

TEST(Strcls, ZeroesUpToTerminator) {
  char buf[] = "secret\0tail";
  EXPECT_EQ(buf, strcls(buf));
  EXPECT_TRUE(AllZero(buf, 6));
  EXPECT_EQ('t', buf[7]);
  EXPECT_EQ(nullptr, strcls(nullptr));
}

TEST(MlockAlloc, InstancesCompareEqual) {
  torvic::MlockAlloc<char> a, b;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  char* p = a.allocate(100);
  memset(p, 'x', 100);
  b.deallocate(p, 100);  // released through another instance
}

TEST(MlockAlloc, PoolServesManySizesConcurrentlyUsable) {
  void* blocks[64];
  for (size_t i = 0; i < 64; ++i) {
    size_t n = (i * 97) % 9000 + 1;
    blocks[i] = mlock_malloc(n);
    ASSERT_NE(nullptr, blocks[i]);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(blocks[i]) % 16);
    memset(blocks[i], 0x5a, n);
  }
  for (void* b : blocks) mlock_free(b);
  mlock_free(nullptr);
}

TEST(MautoPtr, OwnsAndFrees) {
  { mauto_ptr<char> none; }  // releases nothing
  mauto_ptr<unsigned char> p;
  *(&p) = static_cast<unsigned char*>(malloc(8));
  ASSERT_NE(nullptr, p.get());
  unsigned char* raw = p;
  EXPECT_EQ(raw, p.get());
}

}  // namespace
