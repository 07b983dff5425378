// Word expansion: parameters, splitting, tilde, arithmetic, pathnames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "expand.h"
#include "harness/tempdir.h"
#include "input.h"
#include "memalloc.h"
#include "nodes.h"
#include "options.h"
#include "output.h"
#include "parser.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

// Parses "x WORDS" and expands every word after x into fields; the fields
// are joined with '|' after each.
struct Expansion {
  char* text;
  int flags;
  char out[65536];
};

void expand_words(void* arg) {
  auto* e = static_cast<Expansion*>(arg);
  setinputstring(e->text, 1);
  union node* n = parsecmd(0);
  popfile();
  struct arg_list list;
  list.lastp = &list.list;
  for (union node* w = n->ncmd.args->narg.next; w; w = w->narg.next) expandarg(w, &list, e->flags);
  *list.lastp = nullptr;
  size_t off = 0;
  for (struct arg_cell* c = list.list; c; c = c->next) {
    size_t len = strlen(c->text);
    if (off + len + 2 >= sizeof e->out) break;
    memcpy(e->out + off, c->text, len);
    off += len;
    e->out[off++] = '|';
  }
  e->out[off] = '\0';
}

struct Result {
  int kind;
  std::string fields, err;
};

Result expand(const std::string& words, int flags = EXPAND_FULL | EXPAND_TILDE) {
  std::string text = "x " + words + "\n";
  static Expansion e;
  std::vector<char> buf(text.begin(), text.end());
  buf.push_back('\0');
  e.text = buf.data();
  e.flags = flags;
  e.out[0] = '\0';
  stackmark mark;
  setstackmark(&mark);
  FdCapture err(2);
  int kind = run_caught(expand_words, &e);
  std::string fields = e.out;
  popstackmark(&mark);
  if (kind != -1) {
    resetinput();
    tokpushback = 0;
    checkkwd = 0;
  }
  return {kind, fields, err.take()};
}

char* own(const char* s) { return strdup(s); }

class Expand : public ::testing::Test {
 protected:
  void SetUp() override {
    roleshell_test::InitVarsOnce();
    pjenvcheck = 0;
    setvar("IFS", " \t\n", 0);
    static char* params[] = {own("a b"), own(""), own("c"), nullptr};
    static char* name0 = own("sh0");
    freeparam(&shellparam);
    shellparam.values = params;
    shellparam.count = 3;
    shellparam.owned = 0;
    arg0 = name0;
  }
  void TearDown() override { uflag = 0; }
};

TEST_F(Expand, ParametersAndFields) {
  setvar("e", "", 0);
  setvar("v", "one two", 0);
  setvar("p", "/usr/lib/x.tar.gz", 0);
  unsetvar("u");
  const struct {
    const char* words;
    const char* fields;
  } cases[] = {
      {"\"$@\"", "a b||c|"},
      {"$@", "a|b|c|"},
      {"\"$*\"", "a b  c|"},
      {"$#", "3|"},
      {"$0 $1", "sh0|a|b|"},
      {"\"\"", "|"},
      {"$e", ""},
      {"\"$e\"", "|"},
      {"$v", "one|two|"},
      {"\"$v\"", "one two|"},
      {"${e:-word}", "word|"},
      {"${99999999999999999999:-big}", "big|"},
      {"${0000000000000000000003}", "c|"},
      {"${e-word}", ""},
      {"${u-dflt}", "dflt|"},
      {"${v+alt}", "alt|"},
      {"${u+alt}", ""},
      {"${#v}", "7|"},
      {"${#*}", "6|"},
      {"${p#*/}", "usr/lib/x.tar.gz|"},
      {"${p##*/}", "x.tar.gz|"},
      {"${p%.*}", "/usr/lib/x.tar|"},
      {"${p%%.*}", "/usr/lib/x|"},
      {"${p#\"*\"}", "/usr/lib/x.tar.gz|"},
      {"${p%nomatch}", "/usr/lib/x.tar.gz|"},
      {"${ua=set}$ua", "setset|"},
      {"$((7/-2)) $((1+2*3))", "-3|7|"},
      {"\"$((2*3))\"x", "6x|"},
      {"a'b c'd", "ab cd|"},
      {"\\*", "*|"},
  };
  for (const auto& c : cases) {
    Result r = expand(c.words);
    EXPECT_EQ(r.kind, -1) << c.words << " " << r.err;
    EXPECT_EQ(r.fields, c.fields) << c.words;
  }
}

TEST_F(Expand, IfsSplitting) {
  const struct {
    const char* ifs;
    const char* value;
    const char* fields;
  } cases[] = {
      // A separator at the end leaves an empty last field.
      {":", "a:", "a||"},
      {":", "a::b", "a||b|"},
      {":", ":a", "|a|"},
      {" \t\n", "  a  b  ", "a|b|"},
      {" :", "a : b", "a|b|"},
      {" :", "a :: b", "a||b|"},
      {"", "a b", "a b|"},
  };
  for (const auto& c : cases) {
    setvar("sv", c.value, 0);
    setvar("IFS", c.ifs, 0);
    Result r = expand("$sv");
    setvar("IFS", " \t\n", 0);
    EXPECT_EQ(r.fields, c.fields) << "IFS='" << c.ifs << "' value '" << c.value << "'";
  }
}

TEST_F(Expand, Errors) {
  unsetvar("u");
  setvar("e", "", 0);
  const struct {
    const char* words;
    const char* err;
  } cases[] = {
      {"${u?}", "u: parameter not set\n"},
      // Regions recorded before the error are freed by the next expansion.
      {"$e$e$e${u?}", "u: parameter not set\n"},
      {"${e:?}", "e: parameter null or not set\n"},
      {"${u?custom text}", "custom text\n"},
      {"${x:z}", "${x:z}: Bad substitution\n"},
      {"$((1/0))", "arithmetic expression: division by zero: \"1/0\"\n"},
  };
  for (const auto& c : cases) {
    Result r = expand(c.words);
    EXPECT_EQ(r.kind, EXC_ERROR) << c.words;
    EXPECT_EQ(r.err, c.err) << c.words;
  }
  uflag = 1;
  Result r = expand("$u");
  EXPECT_EQ(r.err, "u: parameter not set\n");
}

TEST_F(Expand, Tilde) {
  setvar("HOME", "/home/me", 0);
  EXPECT_EQ(expand("~ ~/x ~root a~").fields, "/home/me|/home/me/x|/root|a~|");
  EXPECT_EQ(expand("~nosuchuser_zz").fields, "~nosuchuser_zz|");
  // A long unknown name at the very start of a long word.
  std::string longname = "~" + std::string(20000, 'u') + "/" + std::string(600, 'w');
  EXPECT_EQ(expand(longname).fields, longname + "|");
  EXPECT_EQ(expand("\"~\"").fields, "~|");
  setvar("HOME", "", 0);
  EXPECT_EQ(expand("~").fields, "~|");
  setvar("HOME", "/h", 0);
  EXPECT_EQ(expand("a=~:~/b", EXPAND_ASSIGN_TILDE).fields, "a=/h:/h/b|");
}

TEST_F(Expand, Pathnames) {
  harness::TempDir dir;
  dir.write("b.c", "");
  dir.write("a.c", "");
  dir.write(".hidden.c", "");
  dir.write("x.h", "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  EXPECT_EQ(expand("*.c").fields, "a.c|b.c|");
  EXPECT_EQ(expand(".*.c").fields, ".hidden.c|");
  EXPECT_EQ(expand("\"*\".c").fields, "*.c|");
  EXPECT_EQ(expand("*.none").fields, "*.none|");
  EXPECT_EQ(expand("[ab].c").fields, "a.c|b.c|");
  fflag = 1;
  EXPECT_EQ(expand("*.c").fields, "*.c|");
  fflag = 0;
  // A generated path longer than any fixed buffer.
  std::string deep = dir.path();
  std::string pattern = dir.path();
  for (int i = 0; i < 40; i++) {
    std::string comp(100, static_cast<char>('a' + i % 26));
    deep += "/" + comp;
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    pattern += "/" + comp.substr(0, 99) + "*";
  }
  Result r = expand(pattern);
  EXPECT_EQ(r.fields, deep + "|");
  EXPECT_EQ(chdir(cwd), 0);
}

TEST_F(Expand, WordexpBuiltin) {
  char w0[] = "wordexp", w1[] = "a", w2[] = "bc";
  char* argv[] = {w0, w1, w2, nullptr};
  FdCapture out(1);
  EXPECT_EQ(wordexpcmd(3, argv), 0);
  flushall();
  EXPECT_EQ(out.take(), std::string("0000000200000003a\0bc\0", 21));
}

}  // namespace
