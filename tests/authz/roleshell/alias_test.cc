// The alias table and the alias and unalias builtins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alias.h"
#include "capture.h"
#include "input.h"
#include "options.h"
#include "output.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

struct BuiltinRun {
  int status;
  std::string out;
  std::string err;
};

// Runs a builtin as the evaluator does: argptr after the name.
BuiltinRun builtin(int (*fn)(int, char**), std::vector<std::string> words) {
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  argptr = argv.data() + 1;
  optptr = nullptr;
  FdCapture out(1);
  FdCapture err(2);
  int status = fn(static_cast<int>(words.size()), argv.data());
  flushall();
  return {status, out.take(), err.take()};
}

class Alias : public ::testing::Test {
 protected:
  void SetUp() override { roleshell_test::InitVarsOnce(); }
  void TearDown() override { rmaliases(); }
};

TEST_F(Alias, FirstDefinitionGetsASpaceRedefinitionDoesNot) {
  EXPECT_EQ(builtin(aliascmd, {"alias", "ll=ls -l"}).status, 0);
  EXPECT_EQ(builtin(aliascmd, {"alias", "ll"}).out, "alias ll='ls -l '\n");
  EXPECT_EQ(builtin(aliascmd, {"alias", "ll=ls"}).status, 0);
  EXPECT_EQ(builtin(aliascmd, {"alias", "ll"}).out, "alias ll=ls\n");
}

TEST_F(Alias, NotFoundOperandsFailButOthersAreProcessed) {
  BuiltinRun r = builtin(aliascmd, {"alias", "=x", "a=1", "nosuch", "a"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "alias: =x not found\nalias: nosuch not found\n");
  EXPECT_EQ(r.out, "alias a='1 '\n");
}

TEST_F(Alias, ListingFollowsBucketsThenNewestFirst) {
  // "a" and "au" are in bucket 11 ((16*97+97) % 39), "b" in 28.
  builtin(aliascmd, {"alias", "b=2", "a=1", "au=3"});
  EXPECT_EQ(builtin(aliascmd, {"alias"}).out, "alias au='3 '\nalias a='1 '\nalias b='2 '\n");
}

TEST_F(Alias, Unalias) {
  builtin(aliascmd, {"alias", "x=1", "y=2"});
  EXPECT_EQ(builtin(unaliascmd, {"unalias", "x"}).status, 0);
  BuiltinRun r = builtin(unaliascmd, {"unalias", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(builtin(unaliascmd, {"unalias", "-a", "nosuch"}).status, 0);
  EXPECT_EQ(builtin(aliascmd, {"alias"}).out, "");
  EXPECT_EQ(builtin(unaliascmd, {"unalias"}).status, 0);
}

TEST_F(Alias, RemovedOrRedefinedWhileReadKeepsItsText) {
  builtin(aliascmd, {"alias", "r=echo one"});
  struct alias_entry* ap = lookupalias("r", 1);
  ASSERT_NE(ap, nullptr);
  char base[] = "";
  setinputstring(base, 1);
  pushstring(ap->value, 9, ap);
  EXPECT_EQ(pgetc(), 'e');
  // Redefining and removing must not free the text being read.
  builtin(aliascmd, {"alias", "r=other"});
  EXPECT_EQ(builtin(aliascmd, {"alias", "r"}).out, "alias r=other\n");
  EXPECT_EQ(builtin(unaliascmd, {"unalias", "-a"}).status, 0);
  EXPECT_EQ(lookupalias("r", 0), nullptr);
  std::string rest;
  int c;
  while ((c = pgetc()) != INPUT_EOF) rest.push_back(static_cast<char>(c));
  EXPECT_EQ(rest, "cho one ");
  EXPECT_EQ(builtin(aliascmd, {"alias"}).out, "");
  popfile();
}

}  // namespace
