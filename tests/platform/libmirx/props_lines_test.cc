// The settings members used by the tools that edit settings files: setting a
// value only where none is, comment lines, and writing a line.
#include <fstream>
#include <list>
#include <sstream>
#include <utility>
#include <vector>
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

namespace {

// Every logical line of `text` with the physical lines it came from.
std::vector<std::pair<std::string, std::string>> Lines(const std::string& text,
                                                       bool commentsExempt) {
  std::istringstream in(text);
  std::vector<std::pair<std::string, std::string>> out;
  std::string line, physical;
  while (Properties::getLine(in, line, physical, commentsExempt)) {
    EXPECT_TRUE(in.good()) << "after " << line;
    out.emplace_back(line, physical);
  }
  return out;
}

using LinePairs = std::vector<std::pair<std::string, std::string>>;

TEST(PropsLines, GetLineJoinsContinuationsAndKeepsThePhysicalLines) {
  struct Case { const char* what; const char* text; bool exempt; LinePairs want; } cases[] = {
      {"plain lines", "a: 1\nb: 2\n", true, {{"a: 1", "a: 1\n"}, {"b: 2", "b: 2\n"}}},
      {"a continuation: the last backslash becomes a blank", "a: x, \\\n   y\nb: 2\n", true,
       {{"a: x,     y", "a: x, \\\n   y\n"}, {"b: 2", "b: 2\n"}}},
      {"an even run of backslashes ends the line", "a: x\\\\\nb: 2\n", true,
       {{"a: x\\\\", "a: x\\\\\n"}, {"b: 2", "b: 2\n"}}},
      {"three lines in one", "k: a \\\nb \\\nc\n", true, {{"k: a  b  c", "k: a \\\nb \\\nc\n"}}},
      {"a last line without its end is read", "a: 1\nb: 2", true,
       {{"a: 1", "a: 1\n"}, {"b: 2", "b: 2"}}},
      {"a continuation at the end of the stream", "a: 1 \\", true, {{"a: 1 \\", "a: 1 \\"}}},
      {"comment lines are not joined when exempt", "# c \\\nk: v\n", true,
       {{"# c \\", "# c \\\n"}, {"k: v", "k: v\n"}}},
      {"comment lines are joined when not exempt", "# c \\\nk: v\n", false,
       {{"# c  k: v", "# c \\\nk: v\n"}}},
      {"empty lines stay lines", "\n\nk: v\n", true, {{"", "\n"}, {"", "\n"}, {"k: v", "k: v\n"}}},
      {"an empty stream has none", "", true, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.want, Lines(c.text, c.exempt)) << c.what;
}

TEST(PropsLines, GetPropertyFromLineReadsWhatTheLoaderReads) {
  struct Case { const char* line; bool setting; const char* key; const char* value; } cases[] = {
      {"key: value", true, "key", "value"},
      {"key=value", true, "key", "value"},
      {"key = value", true, "key", "value"},
      {"key := value", true, "key", ":= value"},  // "=" only directly after the separator
      {"  key    spaced   out  ", true, "key", "spaced out"},
      {"key:", true, "key", ""},
      {"Key.Name: \"quoted  value\"", true, "Key.Name", "quoted  value"},
      {"a\\:b: c", true, "a:b", "c"},
      {"path: C:\\\\dir", true, "path", "C:\\dir"},
      {"list: a\\, b, c", true, "list", "a, b, c"},
      {"tab: x\\ty", true, "tab", "x\ty"},
      {"ref: $HOME/x", true, "ref", "$HOME$/x"},
      {"bare", false, "", ""},
      {"", false, "", ""},
      {"   ", false, "", ""},
      {"# key: value", false, "", ""},
      {"! key: value", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string key = "unset", value = "unset";
    EXPECT_EQ(c.setting, Properties::getPropertyFromLine(c.line, key, value)) << c.line;
    if (!c.setting) continue;
    EXPECT_EQ(c.key, key) << c.line;
    EXPECT_EQ(c.value, value) << c.line;
    // The file loader (without expansion) reads the same.
    Properties loaded(Properties::Unloaded(), false);
    std::istringstream in(std::string(c.line) + "\n");
    ASSERT_TRUE(loaded.load(in, false));
    EXPECT_EQ(c.value, loaded.getProperty(c.key)) << c.line;
  }
}

TEST(PropsLines, PutPropertyToLineReadsBackAsWritten) {
  const char* values[] = {"plain", "", "two  blanks", "C:\\dir\\file", "a,b", "say \"hi\"",
                          "it's", "tab\there", "$HOME$/x", "line\nbreak", "trailing ",
                          "\"quoted\"", "'single'", "\"a,b\""};
  for (const char* v : values) {
    std::string line, key, value;
    Properties::putPropertyToLine(line, "some.key", v, false);
    ASSERT_TRUE(Properties::getPropertyFromLine(line, key, value)) << line;
    EXPECT_EQ("some.key", key) << line;
    EXPECT_EQ(v, value) << line;
    Properties loaded(Properties::Unloaded(), false);
    std::istringstream in(line + "\n");
    ASSERT_TRUE(loaded.load(in, false));
    EXPECT_EQ(v, loaded.getProperty("some.key")) << line;
  }
  // A name holding separators reads back whole.
  std::string line, key, value;
  for (const char* name : {"odd:name x", "!bang", "#hash", "back\\slash"}) {
    Properties::putPropertyToLine(line, name, "v", false);
    ASSERT_TRUE(Properties::getPropertyFromLine(line, key, value)) << line;
    EXPECT_EQ(name, key);
    EXPECT_EQ("v", value);
  }
}

TEST(PropsLines, ListsReadBackAsWritten) {
  struct Case { std::list<std::string> items; const char* line; } cases[] = {
      {{"alice", "bob"}, "users: alice, bob"},
      {{}, "users: "},
      {{"one"}, "users: one"},
      {{"a,b", "c d"}, "users: a\\,b, \"c d\""},
  };
  for (const Case& c : cases) {
    std::string line;
    Properties::putPropertyToLine(line, "users", c.items, false);
    EXPECT_EQ(c.line, line);
    Properties loaded(Properties::Unloaded(), true);
    std::istringstream in(line + "\n");
    ASSERT_TRUE(loaded.load(in, false));
    EXPECT_EQ(c.items, *loaded.getValueList("users", "")) << line;
  }
}

TEST(PropsLines, FileReferences) {
  struct Case { const char* value; bool reference; const char* path; } cases[] = {
      {"file:/etc/ostrel/users.allow", true, "/etc/ostrel/users.allow"},
      {"file:  /opt/list  ", true, "/opt/list"},
      {"FILE:/opt/list", false, ""},
      {"alice, bob", false, ""},
      {"afile:/x", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.reference, Properties::isFileReference(c.value)) << c.value;
    if (c.reference) {
      EXPECT_EQ(c.path, Properties::getFileNameFromFileReference(c.value)) << c.value;
    }
  }
}

TEST(PropsLines, ListFileStreams) {
  struct Case { const char* text; std::list<std::string> items; } cases[] = {
      {"alice\nbob\n", {"alice", "bob"}},
      {"# header\n\n! note\n  alice, bob carol\n", {"alice", "bob", "carol"}},
      {"\"dave eve\"\n", {"dave", "eve"}},
      {"last", {"last"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.text);
    EXPECT_EQ(c.items, *Properties::getValueList(in)) << c.text;
  }
}

TEST(PropsLines, StreamLoadReplacesTheSettings) {
  Properties p(Properties::Unloaded(), true);
  EXPECT_FALSE(p.isLoaded());
  EXPECT_EQ("", p.getProperty("a"));
  std::istringstream first("a: 1\nB.c: two words\n# d: 4\n");
  ASSERT_TRUE(p.load(first, false));
  EXPECT_EQ("1", p.getProperty("a"));
  EXPECT_EQ("two words", p.getProperty("b.C"));
  EXPECT_FALSE(p.keyExists("d"));
  std::istringstream second("e: 5\n");
  ASSERT_TRUE(p.load(second, false));
  EXPECT_EQ("", p.getProperty("a"));
  EXPECT_EQ("5", p.getProperty("e"));
  std::istringstream empty("");
  EXPECT_TRUE(p.load(empty, false));
  EXPECT_FALSE(p.keyExists("e"));
}

TEST(PropsLines, ExpansionFollowsTheFlag) {
  harness::TempDir dir;
  std::string path = dir.write("x.conf", "base: /opt\nref: $base/bin\n");
  Properties expanded(path, true, false), kept(path, false, false);
  EXPECT_EQ("/opt/bin", expanded.getProperty("ref"));
  EXPECT_EQ("$base$/bin", kept.getProperty("ref"));
  // A marked reference is written back as it stood.
  std::string line;
  Properties::putPropertyToLine(line, "ref", kept.getProperty("ref"), false);
  EXPECT_EQ("ref: $base/bin", line);
}

}  // namespace
