// The settings members used by the tools that edit settings files: setting a
// value only where none is, comment lines, and writing a line.
#include <fstream>
#include <string>

#include "gtest/gtest.h"
#include "harness/tempdir.h"
#include "platform/libmirx/props.h"

namespace {

using torvic::Properties;

TEST(PropsLines, SetPropertyIfNotSetKeepsEveryValueThatIsThere) {
  harness::TempDir dir;
  Properties p(dir.write("ostrel.conf", "set: old\nempty:\nCase.Key: kept\n"));
  ASSERT_TRUE(p.isLoaded());
  struct Case { const char* key; const char* want; } cases[] = {
      {"set", "old"},         // a value: kept
      {"empty", "new"},       // an empty value counts as unset
      {"missing", "new"},     // unset
      {"case.key", "kept"},   // keys ignore case
  };
  for (const Case& c : cases) {
    p.setPropertyIfNotSet(c.key, "new");
    EXPECT_EQ(c.want, p.getProperty(c.key)) << c.key;
  }
  // Once set, a second call changes nothing.
  p.setPropertyIfNotSet("missing", "other");
  EXPECT_EQ("new", p.getProperty("missing"));
  // A reload reads the file again: the in-memory values are gone.
  ASSERT_TRUE(p.reload());
  EXPECT_EQ("", p.getProperty("missing"));
}

TEST(PropsLines, CommentLinesAreEmptyOrStartWithHashOrBang) {
  struct Case { const char* line; bool comment; } cases[] = {
      {"", true},          {"# note", true},  {"!note", true},  {"#", true},
      {"key: v", false},   {" # indented", false},  {"k: #v", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.comment, Properties::isComment(std::string(c.line))) << c.line;
  EXPECT_TRUE(Properties::isComment('#'));
  EXPECT_TRUE(Properties::isComment('!'));
  EXPECT_FALSE(Properties::isComment(';'));
  EXPECT_FALSE(Properties::isComment('\0'));
}

TEST(PropsLines, PutLineEndsEachLine) {
  harness::TempDir dir;
  std::string path = dir.sub("out.conf");
  {
    std::ofstream out(path);
    Properties::putLine(out, "# settings");
    Properties::putLine(out, "");
    Properties::putLine(out, "key: value");
  }
  EXPECT_EQ("# settings\n\nkey: value\n", harness::ReadFile(path));
}

}  // namespace
