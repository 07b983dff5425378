#include "ravlo/status.h"

#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "harness/tempdir.h"
#include "zolt/clock.h"
#include "tests/lib/ravlo_spool/spool_util.h"

using namespace zolt;
using spooltest::Slurp;

TEST(SpoolStatus, NewFileInANewDirectoryHoldsTheDefaults) {
  harness::TempDir dir;
  std::string p = dir.sub("a/b/s.status");
  time_t before = time(nullptr);
  Status s{Path(p)};
  struct stat st;
  ASSERT_EQ(stat(dir.sub("a/b").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  std::string f = Slurp(p);
  long long t = 0;
  unsigned flags = 9;
  int code = 9;
  ASSERT_EQ(sscanf(f.c_str(), "1\n%x\n%lld\n%d\n", &flags, &t, &code), 3) << f;
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(code, 0);
  EXPECT_GE(t, before);
  EXPECT_EQ(f, "1\n0\n" + std::to_string(t) + "\n0\n");
  EXPECT_NE(s.toString().find("(statusCode=0, statusString='', timeStamp="), std::string::npos);
  EXPECT_NE(s.toString().find(", flags=0)"), std::string::npos);
}

TEST(SpoolStatus, EachChangeIsStampedWithTheClock) {
  harness::TempDir dir;
  time_t now = 1700000000;
  SetClock([&] { return now; });
  Status s{Path(dir.sub("s.status"))};
  int code = 0;
  std::string text;
  long stamp = 0;
  unsigned flags = 0;
  struct Step {
    const char* what;
    std::function<void()> change;
    long stamp;
  } steps[] = {
      {"new file", [] {}, 1700000000},
      {"status set", [&] { s.setStatus(1, "busy"); }, 1700000060},
      {"same status again", [&] { s.setStatus(1, "busy"); }, 1700000060},
      {"text set", [&] { s.setStatusString(""); }, 1700000180},
  };
  for (const Step& step : steps) {
    step.change();
    s.getStatus(code, text, stamp, flags);
    EXPECT_EQ(step.stamp, stamp) << step.what;
    now += 60;
  }
  SetClock(nullptr);
}

TEST(SpoolStatus, FlagsUseAnyBitSemantics) {
  harness::TempDir dir;
  std::string p = dir.sub("s.status");
  Status s{Path(p)};
  s.setFlag(1);
  EXPECT_EQ(Slurp(p).substr(0, 4), "1\n1\n");
  s.setFlag(2);
  EXPECT_EQ(Slurp(p).substr(0, 4), "1\n3\n");
  s.clearFlag(1);
  EXPECT_EQ(Slurp(p).substr(0, 4), "1\n2\n");
  s.setFlag(3);  // one of its bits is set already
  EXPECT_EQ(Slurp(p).substr(0, 4), "1\n2\n");
  EXPECT_TRUE(s.isFlagSet(Status::InProgress));
  EXPECT_FALSE(s.isFlagSet(Status::Paused));
  // Only the final file is left: no temporary beside it.
  EXPECT_EQ(Slurp(p + ".tmp"), "");
}

TEST(SpoolStatus, LoadsOnceAndKeepsTextWhole) {
  harness::TempDir dir;
  std::string p = dir.write("s.status", "1\n3\n1700000000\n-4\n");
  Status s{Path(p)};
  dir.write("s.status", "1\n0\n1700000000\n0\n");  // changed before the first query: seen
  EXPECT_FALSE(s.isFlagSet(1));
  dir.write("s.status", "1\n3\n1700000000\n0\n");  // after: not seen
  EXPECT_FALSE(s.isFlagSet(1));

  s.setStatusString("  \n line one\nline two");
  Status again{Path(p)};
  EXPECT_EQ(again.getStatusString(), "line one\nline two");
  int code;
  std::string text;
  long t;
  unsigned int fl;
  again.getStatus(code, text, t, fl);
  EXPECT_EQ(code, 0);
  EXPECT_GE(t, 1700000000);
  long keep = t;
  again.setStatusString("line one\nline two");  // same text: nothing written
  again.getStatus(code, text, t, fl);
  EXPECT_EQ(t, keep);
}

TEST(SpoolStatus, OtherVersionsAndBrokenFilesBecomeDefaults) {
  harness::TempDir dir;
  for (const char* content : {"2\n1\n5\n0\n", "", "garbage", "1\n"}) {
    SCOPED_TRACE(content);
    std::string p = dir.write("s.status", content);
    Status s{Path(p)};
    EXPECT_FALSE(s.isFlagSet(0xffffffff));
    EXPECT_EQ(s.getStatusString(), "");
    if (std::string(content) != "1\n") {
      EXPECT_EQ(Slurp(p).substr(0, 4), "1\n0\n");
    }
  }
}

TEST(SpoolStatus, ReadOnlyNeverCreatesOrWrites) {
  harness::TempDir dir;
  std::string p = dir.sub("x/s.status");
  Status s(Path(p), true);
  EXPECT_FALSE(s.isFlagSet(1));
  struct stat st;
  EXPECT_NE(stat(dir.sub("x").c_str(), &st), 0);
  EXPECT_THROW(s.setFlag(1), IOException);
}

// A number that does not fit its field fails to read, as stream extraction
// does; it and the fields after it keep the defaults.
TEST(SpoolStatus, NumbersOutOfRangeDoNotWrap) {
  harness::TempDir dir;
  struct Case {
    const char* content;
    unsigned int flags;
    int code;
    const char* text;
  };
  std::vector<Case> cases = {
      {"1\n3\n1700000000\n2147483648\ntext", 3, 0, ""},
      {"1\n3\n1700000000\n-2147483649\ntext", 3, 0, ""},
      {"1\n100000003\n1700000000\n7\ntext", 0, 0, ""},
      {"1\n3\n1700000000\n-2147483648\ntext", 3, INT32_MIN, "text"},
      {"1\nffffffff\n1700000000\n2147483647\ntext", 0xffffffffu, INT32_MAX, "text"},
      {"1\n-1\n1700000000\n5\ntext", 0xffffffffu, 5, "text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    std::string p = dir.write("s.status", c.content);
    Status s(Path(p), true);
    int code = -1;
    std::string text;
    long t;
    unsigned int flags = 1;
    s.getStatus(code, text, t, flags);
    EXPECT_EQ(flags, c.flags);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(text, c.text);
  }
}
