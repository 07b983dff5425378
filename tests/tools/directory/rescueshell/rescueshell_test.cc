// The emergency shell on a pipe: what it answers, and what ends it.
#include <gtest/gtest.h>

#include <string>

#include "tests/tools/directory/common/program_run.h"

namespace {

const std::string kBanner =
    "\n\nThe current user requires session audit but failed.\n\nType 'exit' to exit\n";
const std::string kPrompt = "<Hestrane Emergency Prompt># ";

TEST(Rescueshell, AnswersEveryLineAndEndsOnExitOrEof) {
  struct Case {
    const char* what;
    std::string input;
    std::string after;  // the output after the banner
  } cases[] = {
      {"command, then exit with blanks", "ls\n exit \n",
       kPrompt + "Unable to execute: ls\n" + kPrompt},
      {"exit with tabs", "\texit\t\n", kPrompt},
      {"end of input at the prompt", "", kPrompt},
      {"end of input after a line without newline", "date", kPrompt + "Unable to execute: date\n" + kPrompt},
      {"empty and blank lines", "\n  \t \nexit\n", kPrompt + kPrompt + kPrompt},
      {"upper case and extra words", "EXIT\nexit now\nexit\n",
       kPrompt + "Unable to execute: EXIT\n" + kPrompt + "Unable to execute: exit now\n" + kPrompt},
      {"inner blanks kept", "  rm  -rf   /\t\n",
       kPrompt + "Unable to execute: rm  -rf   /\n" + kPrompt},
      {"lines after exit are not read", "exit\nls\n", kPrompt},
      {"a long line", std::string(100000, 'x') + "\n",
       kPrompt + "Unable to execute: " + std::string(100000, 'x') + "\n" + kPrompt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    programrun::Result r = programrun::RunProgram(RESCUESHELL, {"-c", "ls"}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kBanner + c.after);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
