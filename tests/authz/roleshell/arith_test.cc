// Arithmetic expressions: values, precedence, number forms, errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "arith.h"
#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "output.h"

namespace {

using roleshell_test::FdCapture;

struct Eval {
  const char* text;
  int value;
};

void eval(void* arg) {
  auto* e = static_cast<Eval*>(arg);
  e->value = arith(e->text);
}

TEST(Arith, Values) {
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"1+2*3", 7},
      {"(1+2)*3", 9},
      {"7/-2", -3},
      {"-7%2", -1},
      {"1<<65", 2},
      {"010", 8},
      {"0x1F", 31},
      {"09", 9},
      {"0778", 778},
      {"017", 15},
      {"0 || 5", 5},
      {"3 && 5", 5},
      {"0 && 5", 0},
      {"!0 + !7 + ~0", 0},
      {"- - 3", 3},
      {"+4", 4},
      {"1 - 2 - 3", -4},
      {"16 / 4 / 2", 2},
      {"1 < 2 == 1", 1},
      {"5 & 3 | 8 ^ 1", 9},
      {"-8 >> 1", -4},
      {"1 << 63 >> 63", -1},
      {"4294967296", 0},
      {"2147483648", -2147483648},
      {"9223372036854775807 + 1 == -9223372036854775807 - 1", 1},
      {"99999999999999999999 == 9223372036854775807", 1},
      // The 64-bit minimum over -1 wraps; its remainder is 0.
      {"(-9223372036854775807 - 1) / -1 == -9223372036854775807 - 1", 1},
      {"(-9223372036854775807 - 1) % -1", 0},
      {" \t\n 3 \n", 3},
      {"((((((1))))))", 1},
  };
  for (const auto& c : cases) {
    Eval e{c.text, -12345};
    EXPECT_EQ(run_caught(eval, &e), -1) << c.text;
    EXPECT_EQ(e.value, c.value) << c.text;
  }
}

TEST(Arith, Errors) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"1/0", "arithmetic expression: division by zero: \"1/0\"\n"},
      {"5%0", "arithmetic expression: division by zero: \"5%0\"\n"},
      {" ", "arithmetic expression: syntax error: \" \"\n"},
      {"", "arithmetic expression: syntax error: \"\"\n"},
      {"0X10", "arithmetic expression: syntax error: \"0X10\"\n"},
      {"1 2", "arithmetic expression: syntax error: \"1 2\"\n"},
      {"(1", "arithmetic expression: syntax error: \"(1\"\n"},
      {"1)", "arithmetic expression: syntax error: \"1)\"\n"},
      {"2 = 3", "arithmetic expression: syntax error: \"2 = 3\"\n"},
      {"*1", "arithmetic expression: syntax error: \"*1\"\n"},
      {"1 $ 2", "arith: syntax error: \"1 $ 2\"\n\n"},
      {"_x", "arith: syntax error: \"_x\"\n\n"},
      {"1.5", "arith: syntax error: \"1.5\"\n\n"},
      {"\xc3\xa9", "arith: syntax error: \"\xc3\xa9\"\n\n"},
      {std::string(10001, '(') + "1" + std::string(10001, ')'),
       "arithmetic expression: parser stack overflow: \"" + std::string(10001, '(') + "1" +
           std::string(10001, ')') + "\"\n"},
  };
  for (const auto& c : cases) {
    Eval e{c.text.c_str(), 0};
    FdCapture err(2);
    EXPECT_EQ(run_caught(eval, &e), EXC_ERROR) << c.text;
    EXPECT_EQ(err.take(), c.message);
  }
  // 10000 nested parentheses still fit.
  std::string deep = std::string(9999, '(') + "1" + std::string(9999, ')');
  Eval e{deep.c_str(), 0};
  EXPECT_EQ(run_caught(eval, &e), -1);
  EXPECT_EQ(e.value, 1);
}

TEST(Arith, LongTokenEndsTheProcess) {
  std::string text(1024, '1');
  EXPECT_EXIT(arith(text.c_str()), ::testing::ExitedWithCode(1), "");
  std::string fits(1023, '0');
  Eval e{fits.c_str(), -1};
  EXPECT_EQ(run_caught(eval, &e), -1);
  EXPECT_EQ(e.value, 0);
}

// The argument vector is built before the catcher: an error unwinds past
// run_exp, which therefore owns nothing.
struct Exp {
  std::vector<std::string> words;
  int status;
  std::vector<char*> argv;
  Exp(std::vector<std::string> w, int s) : words(std::move(w)), status(s) {
    for (auto& x : words) argv.push_back(&x[0]);
    argv.push_back(nullptr);
  }
};

void run_exp(void* arg) {
  auto* x = static_cast<Exp*>(arg);
  x->status = expcmd(static_cast<int>(x->words.size()), x->argv.data());
}

TEST(Arith, ExpAndLet) {
  const struct {
    std::vector<std::string> words;
    int status;
    const char* out;
  } cases[] = {
      {{"exp", "3", "+", "4"}, 0, "7\n"},
      {{"let", "0"}, 1, "0\n"},
      {{"let", "2*3", "-", "6"}, 1, "0\n"},
  };
  for (const auto& c : cases) {
    Exp x{c.words, -1};
    FdCapture out(1);
    EXPECT_EQ(run_caught(run_exp, &x), -1);
    flushall();
    EXPECT_EQ(out.take(), c.out);
    EXPECT_EQ(x.status, c.status);
  }
  Exp none{{"exp"}, -1};
  FdCapture err(2);
  EXPECT_EQ(run_caught(run_exp, &none), EXC_ERROR);
  EXPECT_EQ(err.take(), "arithmetic expression: syntax error: \"\"\n");
}

}  // namespace
