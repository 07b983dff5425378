// The switch grammar, yes/no field values, the context stack and binding
// look-ups, and what the interactive loop does with a line.
#include "command_support.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context.h"
#include "shell.h"
#include "tcl/tcl_binding.h"
#include "ulmo/torvic_exception.h"

namespace {

class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    gContextTab = &tab;
    GetContext()->interp = &interp;
  }
  void TearDown() override { gContextTab = nullptr; }

  Tcl::object List(char const* words) {
    Tcl::object l = interp.eval(std::string("list ") + words);
    return l;
  }

  Tcl::interpreter interp;
  ContextTab tab;
};

struct ParseCase {
  char const* words;
  bool ok;
  bool gc;
  char const* limit;  // null: not found
  std::vector<std::string> positional;
};

TEST_F(Editor, ParseArgsTable) {
  const ParseCase cases[] = {
      {"-gc -limit 5 CN=x,DC=y", true, true, "5", {"CN=x,DC=y"}},
      {"-limit 5 -limit 7 dn", true, false, "7", {"dn"}},  // a repeated switch: the last value
      {"-gc -gc", true, true, nullptr, {}},
      {"-limit x dn", false, false, nullptr, {}},  // not numeric
      {"-limit", false, false, nullptr, {}},       // value switch last
      {"-other dn", false, false, nullptr, {}},    // unknown switch
      {"dn -gc", false, false, nullptr, {}},       // a switch after a positional argument
      {"-- -gc", true, false, nullptr, {"-gc"}},
      {"dn -- -x", true, false, nullptr, {"dn", "-x"}},  // "--" after a positional is dropped once
      {"-- -- a", true, false, nullptr, {"--", "a"}},
      {"- dn", true, false, nullptr, {"-", "dn"}},  // a lone hyphen is positional
      {"dn -", true, false, nullptr, {"dn", "-"}},
      {"-limit -- dn", false, false, nullptr, {}},  // "--" is the value, and not numeric
      {"{} dn", true, false, nullptr, {"", "dn"}},
      {"", true, false, nullptr, {}},
  };
  for (auto const& c : cases) {
    SwitchTable t;
    SwitchDef gc("-gc");
    SwitchDef limit("-limit", SwitchDef::Numeric);
    t[gc.key()] = gc;
    t[limit.key()] = limit;
    std::vector<std::string> pos;
    bool ok = true;
    try {
      ParseArgs(t, List(c.words), pos);
    } catch (Tcl::tcl_syntax_error const& e) {
      ok = false;
      EXPECT_STREQ(e.what(), "") << c.words;
    }
    EXPECT_EQ(ok, c.ok) << c.words;
    if (!ok || !c.ok) continue;
    EXPECT_EQ(t["-gc"].found, c.gc) << c.words;
    EXPECT_EQ(t["-limit"].found, c.limit != nullptr) << c.words;
    if (c.limit) {
      EXPECT_EQ(t["-limit"].value, c.limit) << c.words;
    }
    EXPECT_EQ(pos, c.positional) << c.words;
  }
}

TEST_F(Editor, ParseArgsAppendsToVector) {
  SwitchTable t;
  std::vector<std::string> pos{"kept"};
  ParseArgs(t, List("a"), pos);
  EXPECT_EQ(pos, (std::vector<std::string>{"kept", "a"}));
}

TEST_F(Editor, SwitchValueTypes) {
  SwitchDef p("-file", SwitchDef::Printable);
  p.value = "c.db";
  EXPECT_TRUE(p.isArgValid());
  p.value = std::string("a\x01", 2);
  EXPECT_FALSE(p.isArgValid());
  SwitchDef n("-n");
  EXPECT_FALSE(n.hasArg());
  EXPECT_TRUE(n.isArgValid());
}

TEST_F(Editor, CheckFieldEnabled) {
  for (char const* yes : {"1", "y", "YES", "True"}) EXPECT_TRUE(CheckFieldEnabled(yes, "f")) << yes;
  for (char const* no : {"0", "N", "no", "FALSE"}) EXPECT_FALSE(CheckFieldEnabled(no, "f")) << no;
  for (char const* bad : {"2", "on", ""}) {
    try {
      CheckFieldEnabled(bad, "enabled");
      FAIL() << bad;
    } catch (torvic::BadDataException const& e) {
      EXPECT_EQ(e.rc(), 2);
      EXPECT_STREQ(e.what(),
                   "Invalid value for field \"enabled\". Please use 1/y/yes/true to enable, and "
                   "0/n/no/false to disable. Case is insensitive.");
    }
  }
}

TEST_F(Editor, GetArgStringPastEnd) {
  try {
    GetArgString(List("a"), 1);
    FAIL();
  } catch (Tcl::tcl_error const& e) {
    EXPECT_STREQ(e.what(), "Index out of range.");
  }
}

TEST_F(Editor, PopOnEmptyStackChangesNothing) {
  GetContext()->ldapTimeout = 42;
  try {
    tab.Pop();
    FAIL();
  } catch (torvic::BadDataException const& e) {
    EXPECT_STREQ(e.what(), "Context stack is empty");
  }
  EXPECT_EQ(GetContext()->ldapTimeout, 42);
}

TEST_F(Editor, PushPopRestoresMapsAndSettings) {
  Context* c = GetContext();
  c->forests["a.test"] = "a.test";
  tab.Push();
  c->ldapTimeout = 30;
  c->forests["b.test"] = "a.test";
  c->prompt = "x";
  tab.Pop();
  EXPECT_EQ(GetContext(), c);  // the current record is never moved
  EXPECT_EQ(c->ldapTimeout, 300);
  EXPECT_EQ(c->forests.size(), 1u);
  EXPECT_EQ(c->prompt, ">");
  EXPECT_EQ(c->interp, &interp);
}

TEST_F(Editor, BindingLookupsNameTheDomainAsAsked) {
  try {
    GetBinding("Example.TEST");
    FAIL();
  } catch (torvic::NotFoundException const& e) {
    EXPECT_STREQ(e.what(), "No binding for domain Example.TEST");
  }
  try {
    GetGCBinding("");
    FAIL();
  } catch (torvic::NotFoundException const& e) {
    EXPECT_STREQ(e.what(), "No binding for GC in forest ");
  }
  // Keys are lower case; an entry (null here) is found whatever the case.
  GetContext()->gcBindings["b.test"] = nullptr;
  GetContext()->gcBindings["a.test"] = nullptr;
  GetContext()->bindings["a.test"] = nullptr;
  EXPECT_NO_THROW(GetBinding("A.Test"));
  EXPECT_NO_THROW(GetGCBinding("B.TEST"));
  std::vector<std::shared_ptr<MyBinding>> v(1);
  GetGCBindings(v);
  EXPECT_EQ(v.size(), 3u);
}

TEST(Shell, Stripwhite) {
  const std::pair<char const*, char const*> cases[] = {
      {"  set a 5  ", "set a 5"}, {"\t\n", ""}, {"", ""}, {"x", "x"}, {" a b\r\n", "a b"}};
  for (auto const& c : cases) {
    std::string buf = c.first;
    EXPECT_STREQ(stripwhite(&buf[0]), c.second) << c.first;
  }
}

TEST(Shell, LinesThatHoldPasswords) {
  const std::pair<char const*, bool> cases[] = {
      {"bind example.test", false},
      {"bind example.test alice", false},
      {"bind example.test alice Secret.1", true},
      {"bind -gc -write dc1@example.test alice Secret.1", true},
      {"bind -- example.test alice {Pass word}", true},
      {"bind example.test alice \"Pa[ss\"", true},  // not a well-formed list
      {"set_user_password edpw@example.test New-Pw.4321", true},
      {"sup edpw@example.test x", true},
      {"get_bind_info example.test forest", false},
      {"set a 5", false},
  };
  for (auto const& c : cases) EXPECT_EQ(LineHoldsPassword(c.first), c.second) << c.first;
}

}  // namespace
