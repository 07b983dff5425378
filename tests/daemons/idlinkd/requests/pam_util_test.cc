// The PAM user context's helpers that need no directory: configured message
// formats checked against the conversions they must take, and the seconds
// of the password-expiry replies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemons/idlinkd/requests/pam_requests.h"
#include "daemons/idlinkd/requests/pam_util.h"
#include "harness/isolated.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "zolt/log_output.h"

namespace {

const char kLog[] = "/var/ostrel/idlinkd.log";
const char kKey[] = "pam.test.format";

int WarnLines() {
  zolt::TheFileLogging().flushAtExit();
  std::ifstream in(kLog);
  int n = 0;
  for (std::string l; std::getline(in, l);)
    if (l.find("Misconfigured format string in property 'pam.test.format'") != std::string::npos)
      ++n;
  return n;
}

TEST(PamFormat, AConfiguredFormatIsUsedOnlyWithExactlyTheExpectedConversions) {
  ISOLATED_OR_SKIP();
  struct Case {
    const char* value;  // nullptr: unset
    const char* expected;
    bool used;
  } cases[] = {
      {nullptr, "sd", false},
      {"Local %s has uid %d", "sd", true},
      {"%s%d", "sd", true},
      {"%d then %s", "sd", false},      // the other order
      {"%s at 100%% uid %d", "sd", false},  // a literal percent sign
      {"%s uid %5d", "sd", false},      // a width
      {"%s only", "sd", false},         // a conversion missing
      {"%s %d %s", "sd", false},        // one too many
      {"%s %d %", "sd", false},         // a trailing percent sign
      {"no conversion", "s", false},
      {"Expires in %d days", "d", true},
      {"Expires in %d days (%d)", "d", false},
      {"Expires in %ld days", "d", false},
      {"Expires in %s days", "d", false},
  };
  harness::Isolated iso;
  iso.systemDirs().file(torvic::OSTREL_CONF_PATH,
                        std::string("log: DEBUG\nlogger.destination: ") + kLog + "\n");
  EXPECT_TRUE(iso.run([&] {
    int warned = 0;
    for (const Case& c : cases) {
      torvic::Props().setProperty(kKey, c.value != nullptr ? c.value : "");
      std::string got = torvic::LoadAndCheckFormatString(kKey, "builtin %s %d", c.expected);
      EXPECT_EQ(c.used ? std::string(c.value) : "builtin %s %d", got)
          << (c.value ? c.value : "unset");
      if (c.value != nullptr && !c.used) ++warned;
      EXPECT_EQ(warned, WarnLines()) << (c.value ? c.value : "unset");
    }
  }));
}

TEST(PamExpirySeconds, SecondsBeyondTheReplyRangeAndFailuresGiveTheLargestValue) {
  struct Case {
    int64_t in;
    int32_t out;
  } cases[] = {
      {0, 0},
      {1, 1},
      {864000, 864000},
      {2147483646, 2147483646},
      {2147483647, 2147483647},
      {2147483648LL, 2147483647},
      {9223372036854775807LL, 2147483647},
      {-1, 2147483647},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, torvic::getSecondsFromInt64_tTime(c.in)) << c.in;
}

}  // namespace
