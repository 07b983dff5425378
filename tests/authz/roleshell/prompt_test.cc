// Prompts: PS1 and PS2 with their escapes.
#include <gtest/gtest.h>
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "input.h"
#include "parser.h"
#include "var.h"
#include "vars_once.h"

namespace {

std::string host_short() {
  char h[256];
  gethostname(h, sizeof h);
  h[255] = '\0';
  std::string s = h;
  return s.substr(0, s.find('.'));
}

class Prompt : public ::testing::Test {
 protected:
  void SetUp() override {
    roleshell_test::InitVarsOnce();
    pjenvcheck = 0;
    getcwd(cwd_, sizeof cwd_);
  }
  void TearDown() override {
    chdir(cwd_);
    setvar("PS1", geteuid() ? "$ " : "# ", 0);
    whichprompt = 0;
  }
  std::string prompt(const char* ps1) {
    setvar("PS1", ps1, 0);
    whichprompt = 1;
    return getprompt();
  }
  char cwd_[PATH_MAX];
};

TEST_F(Prompt, Escapes) {
  struct passwd* pw = getpwuid(geteuid());
  ASSERT_NE(pw, nullptr);
  ASSERT_EQ(chdir("/usr/bin"), 0);
  std::string dollar = geteuid() == 0 ? "#" : "$";
  EXPECT_EQ(prompt("\\u@\\h:\\W\\$ "), std::string(pw->pw_name) + "@" + host_short() + ":bin" + dollar + " ");
  EXPECT_EQ(prompt("\\w>"), "/usr/bin>");
  EXPECT_EQ(prompt("a\\\\b\\qc\\"), "a\\b\\qc\\");
  ASSERT_EQ(chdir("/"), 0);
  EXPECT_EQ(prompt("[\\W]\\$"), "[]" + dollar);
}

TEST_F(Prompt, SecondaryEmptyAndBadSelections) {
  whichprompt = 2;
  EXPECT_STREQ(getprompt(), "> ");
  whichprompt = 0;
  EXPECT_STREQ(getprompt(), "");
  whichprompt = 7;
  EXPECT_STREQ(getprompt(), "<internal prompt error>");
}

TEST_F(Prompt, LongPromptsAreCutAt127Bytes) {
  std::string ps1(300, 'p');
  EXPECT_EQ(prompt(ps1.c_str()), std::string(127, 'p'));
  std::string escapes;
  for (int i = 0; i < 100; i++) escapes += "\\w";
  ASSERT_EQ(chdir("/usr/bin"), 0);
  std::string got = prompt(escapes.c_str());
  EXPECT_EQ(got.size(), 127u);
  EXPECT_EQ(got.substr(0, 16), "/usr/bin/usr/bin");
}

}  // namespace
