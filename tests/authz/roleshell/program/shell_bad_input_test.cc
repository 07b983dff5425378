// Hostile scripts through the real program: each ends with its message and
// status, never a crash (the sanitizer build reports one on stderr).
#include <gtest/gtest.h>

#include <string>

#include "harness/tempdir.h"
#include "shell_runner.h"

namespace roleshell_test {
namespace {

struct Bad {
  const char* name;
  std::string script;
  std::string out;
  std::string err;  // with "@" standing for the script's path
  int status;
};

class ShellBadInput : public ::testing::TestWithParam<Bad> {};

TEST_P(ShellBadInput, EndsWithItsMessage) {
  const Bad& b = GetParam();
  harness::TempDir dir;
  std::string path = dir.write("bad.sh", b.script);
  ShellRun run;
  run.args = {path};
  ShellResult r = RunShell(run);
  std::string err = b.err;
  for (size_t at; (at = err.find('@')) != std::string::npos;) err.replace(at, 1, path);
  EXPECT_EQ(r.out, b.out) << b.name;
  EXPECT_EQ(r.err, err) << b.name;
  EXPECT_EQ(r.status, b.status) << b.name;
}

std::string Nested(int depth) {
  return std::string(static_cast<size_t>(depth), '(') + "echo" + std::string(static_cast<size_t>(depth), ')') + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Table, ShellBadInput,
    ::testing::Values(
        Bad{"nul", std::string("echo a\0b\n", 9), "ab\n", "", 0},
        Bad{"no final newline", "echo last", "last\n", "", 0},
        Bad{"deep nesting", Nested(10001), "", "@: 1: Syntax error: Commands nested too deeply\n", 2},
        Bad{"80-byte marker", "cat <<" + std::string(80, 'M') + "\nhi\n" + std::string(80, 'M') + "\n", "",
            "@: 1: Syntax error: Illegal eof marker for << redirection\n", 2},
        // The message carries its own newline before the error's own.
        Bad{"arith operator", "echo $((1 $ 2))\n", "", "@: arith: syntax error: \"1 $ 2\"\n\n", 2},
        Bad{"substitution", "echo ${x:z}\n", "", "@: ${x:z}: Bad substitution\n", 2},
        Bad{"open quote", "echo \"open\n", "", "@: 1: Syntax error: Unterminated quoted string\n", 2},
        Bad{"trap 49", "trap x 49; echo $?\n", "", "trap: bad signal 49\n", 2},
        Bad{"test overflow", "test 99999999999999999999 -eq 1; echo $?\n", "2\n",
            "test: 99999999999999999999: out of range\n", 0},
        Bad{"long cd", "cd /" + std::string(5000, 'x') + " 2>/dev/null; echo $?\n", "2\n", "", 0}),
    [](const ::testing::TestParamInfo<Bad>& info) {
      std::string n = info.param.name;
      for (char& c : n)
        if (!isalnum(static_cast<unsigned char>(c))) c = '_';
      return n;
    });

}  // namespace
}  // namespace roleshell_test
