// ticketclone's command line and its failures, without a domain.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "harness/tempdir.h"
#include "tests/tools/directory/common/program_run.h"

namespace {

using programrun::Result;
using programrun::RunProgram;

TEST(Ticketclone, CommandLineAndFailures) {
  ISOLATED_OR_SKIP();
  harness::TempDir tmp;
  const std::string missing = tmp.sub("missing");
  const std::string usage = std::string("Usage: ") + TICKETCLONE + " cachein cacheout \n";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {"no operands", {}, 7, usage},
      {"one operand", {"FILE:" + missing}, 7, usage},
      {"one name twice", {"x", "x"}, 2, ""},
      {"a missing cache named twice", {"FILE:" + missing, "FILE:" + missing}, 2, ""},
      {"one cache under two names", {missing, "FILE:" + missing}, 2, ""},
      {"missing source", {"FILE:" + missing, "FILE:" + tmp.sub("out")}, 3, ""},
      {"unknown cache type", {"NOSUCHTYPE:x", "FILE:" + tmp.sub("out")}, 3, ""},
      {"missing source, extra operands", {"FILE:" + missing, "FILE:" + tmp.sub("out"), "z"}, 3, ""},
  };
  EXPECT_TRUE(programrun::UnjoinedHost().run([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Result r = RunProgram(TICKETCLONE, c.args);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, "");
    }
  }));
  // A failed copy makes no target.
  struct stat st;
  EXPECT_NE(stat(tmp.sub("out").c_str(), &st), 0);
}

}  // namespace
