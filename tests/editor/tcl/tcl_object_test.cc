// Tcl values and the interpreter wrapper.
#include "tcl_interpreter.h"
#include "tcl_object.h"

#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace {

using Tcl::interpreter;
using Tcl::object;
using Tcl::tcl_error;

TEST(TclObject, StringKeepsEmbeddedNulButCStringStopsAtIt) {
  interpreter i;
  std::string s("ab\0cd", 5);
  EXPECT_EQ(object(s).get<std::string>(i), s);
  EXPECT_EQ(object(s.c_str()).get<std::string>(i), "ab");
}

TEST(TclObject, BooleansAreOneAndZero) {
  interpreter i;
  EXPECT_STREQ(object(true).get(), "1");
  EXPECT_STREQ(object(false).get(), "0");
  Tcl::details::set_result(i.get(), true);
  EXPECT_EQ(std::string(Tcl_GetStringResult(i.get())), "1");
  Tcl::details::set_result(i.get(), false);
  EXPECT_EQ(std::string(Tcl_GetStringResult(i.get())), "0");
}

TEST(TclObject, ByteArrayAndResize) {
  interpreter i;
  object b("\x01\x02\x03", 3);
  size_t n = 0;
  b.get(n);
  EXPECT_EQ(n, 3u);
  b.resize(1);
  EXPECT_EQ(b.get<std::vector<char>>(i), std::vector<char>({'\x01'}));
}

TEST(TclObject, ListLengthAtAndRange) {
  interpreter i;
  object l;
  EXPECT_EQ(l.length(i), 0u);
  l.append(i, object("a")).append(i, object(2)).append(i, object("c d"));
  EXPECT_EQ(l.length(i), 3u);
  EXPECT_EQ(l.at(i, 2).get<std::string>(i), "c d");
  try {
    l.at(i, 3);
    FAIL();
  } catch (tcl_error const& e) {
    EXPECT_STREQ(e.what(), "Index out of range.");
  }
  object bad("{a");
  try {
    bad.at(i, 0);
    FAIL();
  } catch (tcl_error const& e) {
    EXPECT_STREQ(e.what(), "unmatched open brace in list");
  }
}

TEST(TclObject, AtIsADuplicateAndAppendShares) {
  interpreter i;
  object l;
  object e("x");
  l.append(i, e);
  object got = l.at(i, 0);
  got.assign("changed");
  EXPECT_EQ(l.at(i, 0).get<std::string>(i), "x");
  // The appended value is the list's element itself: changing it in place
  // would change the list, so the layer refuses.
  EXPECT_THROW(e.assign("y"), tcl_error);
  EXPECT_EQ(l.at(i, 0).get<std::string>(i), "x");
}

TEST(TclObject, AssignCopiesAndNeverShares) {
  interpreter i;
  object a("one");
  a.set_interp(i.get());
  object b;
  b.assign(a);
  EXPECT_NE(a.get_object(), b.get_object());
  EXPECT_EQ(b.get_interp(), i.get());
  b.assign("two");
  EXPECT_STREQ(a.get(), "one");
  object shared(a, true);
  EXPECT_EQ(shared.get_object(), a.get_object());
  object dup(a);
  EXPECT_NE(dup.get_object(), a.get_object());
}

TEST(TclObject, RangeAssignAndReplace) {
  interpreter i;
  object l("stale");
  std::vector<Tcl_Obj*> none;
  l.assign(none.begin(), none.end());
  EXPECT_EQ(l.length(i), 0u);
  object a("a"), b("b"), c("c");
  std::vector<Tcl_Obj*> three{a.get_object(), b.get_object(), c.get_object()};
  l.assign(three.begin(), three.end());
  ASSERT_EQ(l.length(i), 3u);
  EXPECT_STREQ(l.get(), "a b c");
  l.replace(i, 1, 1, object("B"));
  EXPECT_STREQ(l.get(), "a B c");
  object more;
  more.append(i, object("x")).append(i, object("y"));
  l.replace_list(i, 0, 2, more);
  EXPECT_STREQ(l.get(), "x y c");
  l.append_list(i, more);
  EXPECT_EQ(l.length(i), 5u);
}

TEST(TclInterpreter, EvalResultConversions) {
  interpreter i;
  auto r = i.eval("set a 5");
  EXPECT_EQ(static_cast<std::string>(r), "5");
  EXPECT_EQ(static_cast<int>(r), 5);
  i.eval("set a five");
  try {
    static_cast<int>(Tcl::details::result(i.get()));
    FAIL();
  } catch (tcl_error const& e) {
    EXPECT_STREQ(e.what(), "expected integer but got \"five\"");
  }
  std::istringstream in("set b 1\nset c [expr {$b + 1}]\n");
  EXPECT_EQ(static_cast<long>(i.eval(in)), 2);
  object res = i.eval(object("list x y"));
  EXPECT_EQ(res.length(i), 2u);
}

TEST(TclInterpreter, EvalErrorCarriesTclMessage) {
  interpreter i;
  try {
    i.eval("no_such_command 1");
    FAIL();
  } catch (tcl_error const& e) {
    EXPECT_STREQ(e.what(), "invalid command name \"no_such_command\"");
  }
  // The interpreter stays usable.
  EXPECT_EQ(static_cast<int>(i.eval("expr {2 * 3}")), 6);
  EXPECT_THROW(i.eval_file("/nonexistent/script.tcl"), tcl_error);
}

TEST(TclInterpreter, PointerResult) {
  interpreter i;
  int x = 0;
  Tcl::details::set_result(i.get(), static_cast<void*>(&x));
  std::ostringstream want;
  want << 'p' << static_cast<void*>(&x);
  EXPECT_EQ(std::string(Tcl_GetStringResult(i.get())), want.str());
}

}  // namespace
