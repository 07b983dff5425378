// The shell's output streams: quoting, fixed buffers, memory streams, writes.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "capture.h"
#include "memalloc.h"
#include "output.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

// Collects what `fn` writes to a fresh memory stream.
template <typename F>
std::string into_memory(F fn) {
  struct output mem = {nullptr, 0, nullptr, 64, OUT_MEMORY, 0};
  fn(&mem);
  std::string got(mem.buf ? mem.buf : "", mem.buf ? static_cast<size_t>(mem.nextc - mem.buf) : 0);
  free(mem.buf);
  return got;
}

TEST(Output, QuotedForReinput) {
  roleshell_test::InitVarsOnce();
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "''"},
      {"plain", "plain"},
      // A byte of IFS (default: blank, tab, newline) forces quotes too.
      {"ls -l ", "'ls -l '"},
      {"a\tb", "'a\tb'"},
      {"a'b", "'a'\\''b'"},
      {"$x", "'$x'"},
      {"a|b", "'a|b'"},
      {"back\\", "'back\\'"},
      {"x*y", "x*y"},
  };
  for (const auto& c : cases) {
    std::string got = into_memory([&](struct output* o) { outqstr(c.in, o); });
    EXPECT_EQ(got, c.out) << c.in;
  }
}

TEST(Output, MemoryStreamGrowsWithoutLimit) {
  for (int n : {63, 64, 65, 128, 1000, 100000}) {
    std::string want(static_cast<size_t>(n), 'm');
    std::string got = into_memory([&](struct output* o) {
      for (int i = 0; i < n; i++) outc('m', o);
    });
    EXPECT_EQ(got, want) << n;
  }
}

TEST(Output, FmtstrTruncatesToTheBuffer) {
  char buf[12];
  fmtstr(buf, sizeof buf, "%s-%d", "abcdefghij", 12345);
  EXPECT_STREQ(buf, "abcdefghij-");
  fmtstr(buf, sizeof buf, "%d", 42);
  EXPECT_STREQ(buf, "42");
  // Exactly one byte too long, and a zero-length buffer left alone.
  fmtstr(buf, sizeof buf, "%s", "0123456789ab");
  EXPECT_STREQ(buf, "0123456789a");
  fmtstr(buf, 0, "%s", "x");
  EXPECT_STREQ(buf, "0123456789a");
}

TEST(Output, FormattedBytesIncludeNul) {
  std::string got = into_memory([](struct output* o) { outfmt(o, "a%cb", 0); });
  EXPECT_EQ(got, std::string("a\0b", 3));
}

TEST(Output, ErrorStreamIsFlushedPerString) {
  FdCapture err(2);
  out2str("first ");
  out2str("second");
  EXPECT_EQ(err.take(), "first second");
}

TEST(Output, StandardOutputIsBufferedUntilFlushed) {
  FdCapture out(1);
  out1str("held");
  out1fmt(" %d", 7);
  flushall();
  freestdout();
  out1str("again");
  flushout(&output);
  EXPECT_EQ(out.take(), "held 7again");
}

TEST(Output, WriteToAClosedOrBrokenDescriptorIsNotAnError) {
  signal(SIGPIPE, SIG_IGN);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  struct output o = {nullptr, 0, nullptr, 16, static_cast<short>(fds[1]), 0};
  outstr("to nobody", &o);
  flushout(&o);
  EXPECT_TRUE(o.flags & OUT_ERROR);
  // The stream is usable again afterwards.
  outstr("more", &o);
  EXPECT_EQ(o.nextc - o.buf, 4);
  close(fds[1]);
  free(o.buf);
  EXPECT_EQ(xwrite(-1, "x", 1), -1);
}

}  // namespace

namespace {

TEST(Output, WithoutIfsOnlyTheTwelveBytesQuote) {
  roleshell_test::InitVarsOnce();
  ASSERT_EQ(unsetvar("IFS"), 0);
  std::string got = into_memory([](struct output* o) { outqstr("ls -l ", o); });
  EXPECT_EQ(got, "ls -l ");
  setvar("IFS", " \t\n", 0);
}

}  // namespace
