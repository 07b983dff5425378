// Binding functions to Tcl commands: word counts, conversions, results and
// the error texts of callback_handler.
#include "tcl_binding.h"

#include <string>

#include <gtest/gtest.h>

namespace {

using Tcl::interpreter;
using Tcl::object;

std::string last;
int calls = 0;

void Noop() { ++calls; }
bool False() { return false; }
std::string Empty(std::string const&) { return ""; }
std::string Join2(std::string const& a, std::string const& b) { return a + "|" + b; }
std::string Copy2(std::string a, std::string const& b) { return a.append(b); }
void Timeout(int t) { last = std::to_string(t); ++calls; }
object Args(object const& l) { return l; }
std::string Count(object const& l) {
  interpreter i(l.get_interp(), false);
  return std::to_string(l.length(i));
}
void Field(std::string const& name, object const& rest) {
  interpreter i(rest.get_interp(), false);
  last = name + ":" + std::to_string(rest.length(i));
}
int Compare(std::string const& a, std::string const& b) { return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1); }
bool Three(std::string const& a, std::string const& b, std::string const& c) { return a + b == c; }
void ThrowSyntaxMsg() { throw Tcl::tcl_syntax_error("Context stack is empty"); }
void ThrowSyntax(std::string const&) { throw Tcl::tcl_syntax_error(); }
void ThrowRuntime() { throw std::runtime_error("lookup failed"); }
void ThrowOther() { throw 42; }

struct Case {
  char const* script;
  bool ok;
  char const* result;
};

class TclBinding : public ::testing::Test {
 protected:
  void SetUp() override {
    calls = 0;
    last.clear();
    i.def("noop", Noop);
    i.def("false", False);
    i.def("empty", Empty);
    i.def("join2", Join2);
    i.def("j2", Join2);
    i.set_syntax("join2", "<a> <b>");
    i.set_syntax("j2", "<a> <b>");
    i.def("copy2", Copy2);
    i.def("timeout", Timeout);
    i.def("args", Args, Tcl::variadic());
    i.def("first", Args);
    i.def("count", Count, Tcl::variadic());
    i.def("field", Field, Tcl::variadic());
    i.set_syntax("field", "<name> <value>...");
    i.def("compare", Compare);
    i.def("three", Three);
    i.def("syntaxmsg", ThrowSyntaxMsg);
    i.def("syntax", ThrowSyntax);
    i.def("runtime", ThrowRuntime);
    i.def("other", ThrowOther);
  }

  // Runs a script and returns its code and result text.
  std::pair<bool, std::string> run(char const* script) {
    int rc = Tcl_Eval(i.get(), script);
    return {rc == TCL_OK, Tcl_GetStringResult(i.get())};
  }

  interpreter i;
};

TEST_F(TclBinding, Table) {
  const Case cases[] = {
      {"noop; noop a b c", true, ""},
      {"false", true, "0"},
      {"empty x", true, ""},
      {"empty", false, "wrong # args"},
      {"join2 a", false, "wrong # args: should be <a> <b>"},
      {"j2 a", false, "wrong # args: should be <a> <b>"},
      {"join2 a b c d", true, "a|b"},
      {"j2 x y", true, "x|y"},
      {"copy2 ab cd", true, "abcd"},
      {"timeout 30", true, ""},
      {"timeout x", false, "expected integer but got \"x\""},
      {"timeout", false, "wrong # args"},
      {"args", true, ""},
      {"args a {b c} d", true, "a {b c} d"},
      {"llength [args a {b c} d]", true, "3"},
      {"first {x y} z", true, "x y"},
      {"first", false, "wrong # args"},
      {"count", true, "0"},
      {"count 1 2 3", true, "3"},
      {"field", false, "wrong # args: should be <name> <value>..."},
      {"field n", true, ""},
      {"compare a b", true, "-1"},
      {"three a b ab", true, "1"},
      {"three a b", false, "wrong # args"},
      {"syntaxmsg", false, "Context stack is empty"},
      {"syntax x", false, "wrong # args"},
      {"runtime", false, "lookup failed"},
      {"other", false, "Unknown error."},
      {"::noop", false, "Trying to invoke non-existent callback (wrong cmd name?)"},
      {"rename noop renamed; renamed", false, "Trying to invoke non-existent callback (wrong cmd name?)"},
  };
  for (auto const& c : cases) {
    auto r = run(c.script);
    EXPECT_EQ(r.first, c.ok) << c.script;
    EXPECT_EQ(r.second, c.result) << c.script;
  }
}

TEST_F(TclBinding, FailedConversionDoesNotRunHandler) {
  run("timeout 12x");
  EXPECT_EQ(calls, 0);
  run("timeout 12");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(last, "12");
}

TEST_F(TclBinding, VariadicTailAfterFixedWord) {
  run("field name a b c");
  EXPECT_EQ(last, "name:3");
  run("field name");
  EXPECT_EQ(last, "name:0");
}

TEST_F(TclBinding, ReregisteringReplacesCallbackAndPolicies) {
  i.def("args", Count);  // now without the variadic policy: one word
  auto r = run("args a b c");
  EXPECT_TRUE(r.first);
  EXPECT_EQ(r.second, "1");
}

TEST_F(TclBinding, SyntaxTextIsPerInterpreter) {
  interpreter other;
  other.def("join2", Join2);
  EXPECT_EQ(Tcl_Eval(other.get(), "join2 a"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(other.get()), "wrong # args");
}

TEST_F(TclBinding, ClearDefinitionsRemovesCommands) {
  interpreter::clear_definitions(i.get());
  auto r = run("noop");
  EXPECT_FALSE(r.first);
  EXPECT_EQ(r.second, "invalid command name \"noop\"");
}

TEST(TclBindingOwner, NonOwnerLeavesCommandsAlone) {
  interpreter owner;
  owner.def("noop", Noop);
  { interpreter view(owner.get(), false); }
  EXPECT_EQ(Tcl_Eval(owner.get(), "noop"), TCL_OK);
}

TEST(TclBindingOwner, CommandCopiedToAnotherInterpreterHasNoCallbacks) {
  interpreter a;
  a.def("noop", Noop);
  Tcl_Interp* raw = Tcl_CreateInterp();
  Tcl_CreateObjCommand(raw, "noop", Tcl::details::callback_handler, nullptr, nullptr);
  EXPECT_EQ(Tcl_Eval(raw, "noop"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(raw), "Trying to invoke non-existent callback (wrong interpreter?)");
  Tcl_DeleteInterp(raw);
}

TEST(TclBindingPolicies, FactoryOfUnknownClassAndSink) {
  interpreter i;
  i.def("make", Noop, Tcl::factory("thing"));
  EXPECT_EQ(Tcl_Eval(i.get(), "make"), TCL_ERROR);
  EXPECT_STREQ(Tcl_GetStringResult(i.get()), "Factory was registered for unknown class.");
  i.def("victim", Noop);
  i.def("drop", Empty, Tcl::sink(1));
  EXPECT_EQ(Tcl_Eval(i.get(), "drop victim"), TCL_OK);
  EXPECT_EQ(Tcl_Eval(i.get(), "victim"), TCL_ERROR);
}

}  // namespace
