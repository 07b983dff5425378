// The runtime core: stack allocator, strings, errors and interrupt deferral.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstring>
#include <string>

#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "memalloc.h"
#include "mystring.h"
#include "options.h"
#include "output.h"

namespace {

using roleshell_test::FdCapture;

// Every case starts from an empty stack and pops back to it.
class Stack : public ::testing::Test {
 protected:
  void SetUp() override { setstackmark(&base_); }
  void TearDown() override { popstackmark(&base_); }
  stackmark base_;
};

TEST_F(Stack, BlockSizes) {
  // A request that does not fit starts a block of max(496, request) rounded
  // up to 8; what is left is that minus the rounded request.
  struct {
    int request;
    int left_after;
  } cases[] = {{1, 488}, {496, 0}, {497, 0}, {1000, 0}, {9, 480}};
  for (const auto& c : cases) {
    stackmark m;
    setstackmark(&m);
    stalloc(stacknleft);  // use up the current block
    stalloc(c.request);
    EXPECT_EQ(stacknleft, c.left_after) << c.request;
    popstackmark(&m);
  }
}

TEST_F(Stack, PopFreesNewerBlocksAndRestoresPosition) {
  stackmark m;
  char* top = stacknxt;
  int left = stacknleft;
  setstackmark(&m);
  for (int i = 0; i < 100; i++) memset(stalloc(300), 'x', 300);
  popstackmark(&m);
  EXPECT_EQ(stacknxt, top);
  EXPECT_EQ(stacknleft, left);
}

TEST_F(Stack, GrowingStringKeepsItsBytesAndMovesMarks) {
  // A string that starts a block grows in place; the mark taken at the
  // block's start follows the data.
  stalloc(stacknleft);
  stalloc(8);
  stunalloc(stacknxt - 8);  // the new block's start, empty again
  stackmark inner;
  setstackmark(&inner);
  char* p;
  start_stack_str(p);
  std::string expect;
  for (int i = 0; i < 20000; i++) {
    char c = static_cast<char>('a' + i % 26);
    stack_putc(c, p);
    expect.push_back(c);
  }
  stack_putc('\0', p);
  char* s = grab_stack_str(p);
  EXPECT_EQ(std::string(s), expect);
  EXPECT_EQ(inner.stacknxt, s);
  popstackmark(&inner);
  EXPECT_EQ(stacknxt, s);
}

TEST_F(Stack, GrowingStringInTheMiddleOfABlockIsCopied) {
  stalloc(8);
  char* p;
  start_stack_str(p);
  std::string expect;
  for (int i = 0; i < 5000; i++) {
    stack_putc('0' + i % 10, p);
    expect.push_back(static_cast<char>('0' + i % 10));
  }
  check_str_space(3000, p);
  memset(p, 'z', 3000);
  stack_adjust(3000, p);
  expect.append(3000, 'z');
  stack_putc('\0', p);
  EXPECT_EQ(std::string(grab_stack_str(p)), expect);
}

TEST_F(Stack, HereDocumentStreamsToItsFileWholeAndInOrder) {
  FILE* f = tmpfile();
  herefd = fileno(f);
  char* p;
  start_stack_str(p);
  std::string expect;
  for (int i = 0; i < 100000; i++) {
    char c = static_cast<char>('A' + (i * 7) % 26);
    stack_putc(c, p);
    expect.push_back(c);
  }
  // The caller writes what is left at the end.
  xwrite(herefd, stack_block(), p - stack_block());
  herefd = -1;
  fflush(f);
  std::string got(expect.size() + 10, '\0');
  rewind(f);
  got.resize(fread(&got[0], 1, got.size(), f));
  fclose(f);
  EXPECT_EQ(got, expect);
}

TEST(Stunalloc, NullAborts) {
  EXPECT_DEATH(stunalloc(nullptr), "stunalloc");
}

TEST(Strings, Scopyn) {
  char buf[8];
  memset(buf, 'q', sizeof buf);
  scopyn("abcdef", buf, 4);
  EXPECT_STREQ(buf, "abc");
  scopyn("ab", buf, 8);
  EXPECT_STREQ(buf, "ab");
  scopyn("abc", buf, 1);
  EXPECT_STREQ(buf, "");
}

TEST(Strings, PrefixAndIsNumber) {
  EXPECT_EQ(prefix("", "x"), 1);
  EXPECT_EQ(prefix("ab", "abc"), 1);
  EXPECT_EQ(prefix("abc", "ab"), 0);
  const struct {
    const char* s;
    int want;
  } cases[] = {{"", 0}, {"-1", 0}, {"+1", 0}, {" 1", 0}, {"1 ", 0}, {"0", 1}, {"0123456789", 1}};
  for (const auto& c : cases) EXPECT_EQ(is_number(c.s), c.want) << c.s;
}

struct NumberCall {
  const char* text;
  int value;
};

void call_number(void* arg) {
  auto* c = static_cast<NumberCall*>(arg);
  c->value = number(c->text);
}

TEST(Strings, NumberAndItsErrors) {
  const struct {
    const char* text;
    int value;      // when it converts
    const char* err;  // else the message
  } cases[] = {
      {"0", 0, nullptr},
      {"2147483647", 2147483647, nullptr},
      {"12a", 0, "Illegal number: 12a\n"},
      {"", 0, "Illegal number: \n"},
      {"-3", 0, "Illegal number: -3\n"},
      {"2147483648", 0, "Illegal number: 2147483648\n"},
      {"99999999999999999999", 0, "Illegal number: 99999999999999999999\n"},
  };
  for (const auto& c : cases) {
    NumberCall call{c.text, -1};
    FdCapture err(2);
    int kind = run_caught(call_number, &call);
    std::string text = err.take();
    if (c.err == nullptr) {
      EXPECT_EQ(kind, -1) << c.text;
      EXPECT_EQ(call.value, c.value) << c.text;
      EXPECT_EQ(text, "");
    } else {
      EXPECT_EQ(kind, EXC_ERROR) << c.text;
      EXPECT_EQ(text, c.err);
    }
  }
}

void raise_named(void*) {
  commandname = "cd";
  error("can't cd to %s", "/nowhere");
}

void raise_unnamed(void*) {
  commandname = nullptr;
  out1str("partial");
  exerror(EXC_EXECFAIL, "%s: not found", "zz");
}

void raise_silent(void*) { exerror(EXC_SCRIPT, nullptr); }

TEST(Errors, MessagePrefixFlushAndKind) {
  {
    FdCapture err(2);
    EXPECT_EQ(run_caught(raise_named, nullptr), EXC_ERROR);
    EXPECT_EQ(err.take(), "cd: can't cd to /nowhere\n");
  }
  {
    // Partial standard output is flushed before the message.
    FdCapture out(1);
    FdCapture err(2);
    EXPECT_EQ(run_caught(raise_unnamed, nullptr), EXC_EXECFAIL);
    EXPECT_EQ(err.take(), "zz: not found\n");
    EXPECT_EQ(out.take(), "partial");
  }
  {
    FdCapture err(2);
    EXPECT_EQ(run_caught(raise_silent, nullptr), EXC_SCRIPT);
    EXPECT_EQ(err.take(), "");
  }
  commandname = nullptr;
}

void error_leaves_deferral_raised(void* arg) {
  defer_interrupts();
  *static_cast<int*>(arg) = suppressint;
  error("x");
}

TEST(Errors, ErrorRaisesDeferralForTheCatcher) {
  int seen = 0;
  FdCapture err(2);
  suppressint = 0;
  struct jmploc jl;
  struct jmploc* volatile saved = handler;
  volatile int after = -1;
  if (setjmploc(&jl) == 0) {
    handler = &jl;
    error_leaves_deferral_raised(&seen);
  } else {
    after = suppressint;
  }
  handler = saved;
  suppressint = 0;
  EXPECT_EQ(seen, 1);
  EXPECT_EQ(after, 2);  // one from the section, one from the error
}

// Outside an interactive root shell an interrupt resends SIGINT to the
// process with the default action: watch it from the parent.
TEST(Interrupts, DeferredInterruptActsOnceAtTheOutermostAllow) {
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    iflag = 0;
    defer_interrupts();
    defer_interrupts();
    onint();
    onint();
    if (intpending != 2) _exit(10);
    allow_interrupts();
    if (intpending != 2) _exit(11);  // still deferred
    allow_interrupts();              // acts: SIGINT with the default action
    _exit(12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGINT);
}

void interrupt_interactive(void*) {
  defer_interrupts();
  onint();
  allow_interrupts();
}

TEST(Interrupts, InteractiveRootShellUnwindsWithInterrupt) {
  iflag = 1;
  rootshell = 1;
  EXPECT_EQ(run_caught(interrupt_interactive, nullptr), EXC_INTERRUPT);
  EXPECT_EQ(intpending, 0);
  iflag = 0;
}

}  // namespace
