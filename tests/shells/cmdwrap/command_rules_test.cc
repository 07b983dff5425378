// The command wrapper's own decisions, in-process: the block list's match
// rule and its line, su in the command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shells/cmdwrap/command_build.h"
#include "shells/cmdwrap/command_dropout.h"
#include "shells/sesswrap/dropout.h"

namespace {

using swrap::BlacklistVerdict;

// An argument vector of owned strings.
struct Argv {
  explicit Argv(std::vector<std::string> words) : strings(std::move(words)) {
    for (std::string& s : strings) pointers.push_back(&s[0]);
    pointers.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(strings.size()); }
  char** argv() { return pointers.data(); }
  std::vector<std::string> strings;
  std::vector<char*> pointers;
};

TEST(CommandRules, BlacklistItems) {
  struct Case {
    const char* item;
    std::vector<std::string> argv;  // argv[0] is the command path
    BlacklistVerdict verdict;
  } cases[] = {
      {"/usr/bin/passwd", {"/usr/bin/passwd"}, BlacklistVerdict::MATCH},
      {"/usr/bin/passwd", {"/usr/bin/passwd", "alice"}, BlacklistVerdict::NO_MATCH},
      {"/usr/bin/passwd.*", {"/usr/bin/passwd", "alice"}, BlacklistVerdict::MATCH},
      {"passwd", {"/usr/bin/passwd"}, BlacklistVerdict::MATCH},
      {"/bin/passwd", {"/usr/bin/passwd"}, BlacklistVerdict::NOT_EXACT},
      {"a", {"/usr/bin/vi", "banana"}, BlacklistVerdict::NO_MATCH},
      // A user's own argument never switches auditing off.
      {"passwd", {"/usr/bin/vi", "passwd"}, BlacklistVerdict::NOT_EXACT},
      {"vi passwd", {"/usr/bin/vi", "passwd"}, BlacklistVerdict::MATCH},
      {"wd", {"/usr/bin/passwd"}, BlacklistVerdict::NOT_EXACT},
      {"/usr/bin/su", {"/usr/bin/su", "-"}, BlacklistVerdict::NO_MATCH},
      {"/usr/bin/su.*", {"/usr/bin/su", "-"}, BlacklistVerdict::MATCH},
      {"(", {"/usr/bin/su"}, BlacklistVerdict::INVALID},
      // Blanks of an argument reach the line escaped; backslashes as they are.
      {"/usr/bin/passwd a\\\\ b", {"/usr/bin/passwd", "a b"}, BlacklistVerdict::MATCH},
      {"/usr/bin/passwd a b", {"/usr/bin/passwd", "a b"}, BlacklistVerdict::NO_MATCH},
      {"/usr/bin/passwd c\\\\d", {"/usr/bin/passwd", "c\\d"}, BlacklistVerdict::MATCH},
      // An argument's line end does not end the line.
      {"/usr/bin/passwd.*", {"/usr/bin/passwd", "a\nb"}, BlacklistVerdict::NO_MATCH},
  };
  for (const Case& c : cases) {
    Argv a(c.argv);
    std::string line = swrap::BlacklistLine(c.argv[0], a.argc(), a.argv());
    EXPECT_EQ(swrap::MatchBlacklistItem(c.item, line, c.argv[0].size()), c.verdict) << c.item << " on " << line;
  }
}

TEST(CommandRules, TheBlacklistLineEscapesBlanksOnly) {
  Argv a({"passwd", "a b", "c\\d", "e\tf", ""});
  EXPECT_EQ(swrap::BlacklistLine("/usr/bin/passwd", a.argc(), a.argv()), "/usr/bin/passwd a\\ b c\\d e\tf ");
  EXPECT_EQ(swrap::escapeSpace("  "), "\\ \\ ");
  EXPECT_EQ(swrap::escapeSpace(""), "");
}

TEST(CommandRules, SuInTheCommandLine) {
  struct Case {
    std::vector<std::string> argv;
    bool hasSu;
  } cases[] = {
      {{"su"}, true},
      {{"/bin/su", "-"}, true},
      {{"sudo", "su", "-c", "id"}, true},
      {{"/usr/bin/sudo", "/bin/su"}, true},
      {{"rolerun", "-u", "x", "su"}, true},
      {{"/usr/bin/rolerun", "id"}, false},
      {{"sudo", "-u", "su", "id"}, true},
      {{"sudo"}, false},
      {{"vi", "su"}, false},
      {{"sux"}, false},
  };
  for (const Case& c : cases) {
    Argv a(c.argv);
    EXPECT_EQ(swrap::HasSu(a.argc(), a.argv()), c.hasSu) << c.argv[0] << " " << a.argc();
  }
  EXPECT_FALSE(swrap::HasSu(0, nullptr));
}

}  // namespace
