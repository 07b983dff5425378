// shareget's command line on a host that is not joined, its listing lines
// and the name patterns of a directory search.
#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "tests/tools/directory/common/program_run.h"
#include "tools/directory/shareget/shareget.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

const char kUsageHead[] =
    "shareget: Ostrel 5.7.0-209\n"
    "Usage: shareget <action> [-c credentials] [-d domain] [-h host] -s share [-r file] [-l file ] "
    "[-n pattern] [-CmTV]\n"
    "\taction = get, getnew, getmod, put, putnew, print, dir, mkdir, rename, rmdir, delete\n";

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }

TEST(Shareget, CommandLine) {
  ISOLATED_OR_SKIP();
  EXPECT_TRUE(programrun::UnjoinedHost().run([] {
    struct Case {
      std::vector<std::string> args;
      int status;
      std::string outHead, err;
    } cases[] = {
        {{}, 7, kUsageHead, ""},
        {{"get"}, 7, kUsageHead, ""},
        {{"get", "-x"}, 7, std::string("Error: unrecognized option: -x\n") + kUsageHead, ""},
        {{"get", "-s"}, 7, std::string("Error: unrecognized option: -s\n") + kUsageHead, ""},
        {{"dir", "-s", "sysvol", "-m"}, 10, "", "Error: The computer is not joined to any domain.\n"},
        {{"nosuchaction", "-s", "x"}, 10, "", "Error: The computer is not joined to any domain.\n"},
        {{"dir", "-m", "-c", "FILE:/tmp/x"}, 10, "",
         "Error: The computer is not joined to any domain.\n"},
    };
    for (const Case& c : cases) {
      Result r = RunProgram(SHAREGET, c.args, "", 65534);
      const std::string what = c.args.empty() ? "(none)" : c.args[0] + " " + c.args.back();
      EXPECT_EQ(r.status, c.status) << what << r.err;
      EXPECT_TRUE(StartsWith(r.out, c.outHead)) << what << "\n" << r.out;
      if (c.outHead.empty()) {
        EXPECT_EQ(r.out, "") << what;
      }
      EXPECT_EQ(r.err, c.err) << what;
    }
  }));
}

uint64_t FileTime(long long unixSeconds) {
  return static_cast<uint64_t>((unixSeconds + 11644473600LL) * 10000000LL);
}

TEST(Shareget, ListingLines) {
  setenv("TZ", "UTC", 1);
  tzset();
  struct Case {
    bool readable;
    uint32_t attributes;
    uint64_t create, modify, change, access;
    uint64_t size;
    std::string name, want;
  } cases[] = {
      {false, 0x10, FileTime(1609459200), FileTime(1609459201), FileTime(1609459202),
       FileTime(1609459203), 0, "example.test",
       "  10 1609459200, 1609459201,  1609459202,  1609459203,               0 example.test\n"},
      {false, 0, 0, FileTime(-86400), FileTime(4102444800LL), FileTime(2147440447), 12345,
       "f.txt", "     0, -86400,  2147440447,  2147440447,           12345 f.txt\n"},
      {true, 0x20, 0, FileTime(1609459200), FileTime(4102444800LL), FileTime(0), 1,
       "GPT.INI",
       "  20 Thu Jan  1 00:00:00 1970, Fri Jan  1 00:00:00 2021,  Mon Jan 18 15:14:07 2038,  "
       "Thu Jan  1 00:00:00 1970,               1 GPT.INI\n"},
  };
  for (const Case& c : cases) {
    initGlobals("shareget");
    g.readableTimes = c.readable;
    torvic::FileInfo info(torvic::FILE_INFO_DIRECTORY_ENTRY);
    info.setLongName(c.name);
    info.setTimes(c.create, c.access, c.modify, c.change);
    info.setAttributes(c.attributes);
    info.setFileSize(c.size);
    testing::internal::CaptureStdout();
    printFileInfo(info);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want);
  }
}

TEST(Shareget, UnfilledInformationIsRefused) {
  torvic::FileInfo info(torvic::FILE_INFO_PATH);
  info.setTimes(1, 2, 3, 4);
  EXPECT_EQ(static_cast<uint64_t>(info.getModifyTime()), 3u);
  EXPECT_THROW(info.getFileSize(), torvic::LogicException);
  EXPECT_THROW(info.getLongName(), torvic::LogicException);
}

TEST(Shareget, FileTimeWords) {
  const torvic::qhnUint64 v(0x0123456789ABCDEFULL);
  EXPECT_EQ(v.low, 0x89ABCDEFu);
  EXPECT_EQ(v.high, 0x01234567u);
  EXPECT_EQ(static_cast<uint64_t>(v), 0x0123456789ABCDEFULL);
  EXPECT_EQ(static_cast<uint64_t>(torvic::qhnUint64()), 0u);
}

TEST(Shareget, NamePatterns) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},    {"*", "", true},           {"*.INI", "gpt.ini", true},
      {"*.ini", "GPT.INI.bak", false}, {"G?T.*", "GPT.INI", true}, {"G?T.*", "GT.INI", false},
      {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxbyy", false}, {"", "x", false},
      {"example.test", "Example.Test", true}, {"*test", "example.test", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(torvic::SmbNameMatches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

TEST(Shareget, BackslashesOnlyForSlashes) {
  EXPECT_EQ(toBackslash('/'), '\\');
  EXPECT_EQ(toBackslash('a'), 'a');
  EXPECT_EQ(toBackslash('\\'), '\\');
}

}  // namespace
