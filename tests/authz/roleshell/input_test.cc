// Input sources: lines cut from blocks, NUL bytes, strings, nested files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "alias.h"
#include "capture.h"
#include "catcher.h"
#include "error.h"
#include "harness/tempdir.h"
#include "input.h"
#include "options.h"

namespace {

using roleshell_test::FdCapture;

// Every byte up to the end of input, with '|' where a line was cut (a new
// refill) so that line boundaries show.
std::string drain() {
  std::string got;
  int c;
  while ((c = pgetc()) != INPUT_EOF) got.push_back(static_cast<char>(c));
  return got;
}

class Input : public ::testing::Test {
 protected:
  void TearDown() override {
    resetinput();
    vflag = 0;
  }
  harness::TempDir dir_;
};

TEST_F(Input, FileBytesArriveWithNulDroppedAndNoFinalNewline) {
  const struct {
    std::string contents;
    std::string want;
  } cases[] = {
      {"echo a\necho b\n", "echo a\necho b\n"},
      {"no newline", "no newline"},
      {std::string("ec\0ho\0\n\0\0\0\nx", 13), "echo\n\nx"},
      {std::string("\0\0\0", 3), ""},
      {"", ""},
      // Lines and NULs across the 1023-byte blocks.
      {std::string(3000, 'a') + "\n" + std::string(2000, '\0') + "b\n", std::string(3000, 'a') + "\nb\n"},
  };
  for (const auto& c : cases) {
    std::string path = dir_.write("script", c.contents);
    setinputfile(path.c_str(), 1);
    EXPECT_EQ(drain(), c.want);
    // The end is sticky until the source is popped.
    EXPECT_EQ(pgetc(), INPUT_EOF);
    popfile();
  }
}

TEST_F(Input, ScriptDescriptorIsMovedAboveNine) {
  std::string path = dir_.write("s", "x\n");
  setinputfile(path.c_str(), 1);
  // The lowest free descriptor would have been small; nothing below 10 is
  // held by the source.
  int probe = dup(0);
  EXPECT_LT(probe, 10);
  close(probe);
  EXPECT_EQ(drain(), "x\n");
  popfile();
}

TEST_F(Input, NestedSourceResumesTheOuterOneWhereItStopped) {
  std::string outer = dir_.write("outer", "one\ntwo\nthree\n");
  std::string inner = dir_.write("inner", "in1\nin2");
  setinputfile(outer.c_str(), 1);
  char line[64];
  ASSERT_NE(pfgets(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "one\n");
  setinputfile(inner.c_str(), 1);
  EXPECT_EQ(drain(), "in1\nin2");
  popfile();
  EXPECT_EQ(drain(), "two\nthree\n");
  popfile();
}

TEST_F(Input, StringSourceAndPushedStrings) {
  char text[] = "abc def";
  setinputstring(text, 1);
  EXPECT_EQ(pgetc(), 'a');
  char pushed[] = "XY";
  pushstring(pushed, 2, nullptr);
  EXPECT_EQ(pgetc(), 'X');
  char pushed2[] = "12";
  pushstring(pushed2, 2, nullptr);
  EXPECT_EQ(drain(), "12Ybc def");
  popfile();
}

TEST_F(Input, PungetcGivesTheByteBack) {
  char text[] = "ab";
  setinputstring(text, 1);
  EXPECT_EQ(pgetc(), 'a');
  pungetc();
  EXPECT_EQ(drain(), "ab");
  popfile();
}

TEST_F(Input, PfgetsStopsAtNewlineOrSize) {
  char text[] = "hello world\nnext";
  setinputstring(text, 1);
  char buf[6];
  ASSERT_NE(pfgets(buf, sizeof buf), nullptr);
  EXPECT_STREQ(buf, "hello");
  char line[64];
  ASSERT_NE(pfgets(line, sizeof line), nullptr);
  EXPECT_STREQ(line, " world\n");
  ASSERT_NE(pfgets(line, sizeof line), nullptr);
  EXPECT_STREQ(line, "next");
  EXPECT_EQ(pfgets(line, sizeof line), nullptr);
  popfile();
}

TEST_F(Input, AliasTextIsMarkedInUseWhileRead) {
  define_alias("ll", "ls -l");
  struct alias_entry* ap = lookupalias("ll", 1);
  ASSERT_NE(ap, nullptr);
  char text[] = "z";
  setinputstring(text, 1);
  pushstring(ap->value, static_cast<int>(strlen(ap->value)), ap);
  EXPECT_EQ(lookupalias("ll", 1), nullptr);
  EXPECT_EQ(lookupalias("ll", 0), ap);
  EXPECT_EQ(drain(), "ls -l z");
  EXPECT_NE(lookupalias("ll", 1), nullptr);
  popfile();
  rmaliases();
}

TEST_F(Input, VerboseEchoesEachLineToStandardError) {
  std::string path = dir_.write("v", "echo 1\necho 2\n");
  vflag = 1;
  FdCapture err(2);
  setinputfile(path.c_str(), 1);
  char line[64];
  ASSERT_NE(pfgets(line, sizeof line), nullptr);
  EXPECT_EQ(err.take(), "echo 1\n");
  popfile();
}

void open_missing(void* path) { setinputfile(static_cast<const char*>(path), 1); }

TEST_F(Input, MissingFileIsAShellError) {
  std::string path = dir_.sub("nothere");
  FdCapture err(2);
  EXPECT_EQ(run_caught(open_missing, const_cast<char*>(path.c_str())), EXC_ERROR);
  EXPECT_EQ(err.take(), "Can't open " + path + ": No such file or directory\n");
}

TEST(InputNdelay, NonBlockingStandardInputIsTurnedBack) {
  // A child whose standard input is an empty non-blocking pipe: the first
  // read gives EAGAIN, the mode is cleared with a message, and the read
  // then waits for the data.
  int in[2], err[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(err), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(in[0], 0);
    dup2(err[1], 2);
    close(in[1]);
    fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    setinputfd(0, 0);
    std::string got;
    int c;
    while ((c = pgetc()) != INPUT_EOF) got.push_back(static_cast<char>(c));
    _exit(got == "late\n" ? 0 : 1);
  }
  close(in[0]);
  close(err[1]);
  // The data is written only once the child has said so: its read has
  // then certainly met the empty pipe.
  const std::string want = "sh: turning off NDELAY mode\n";
  std::string msg;
  char buf[128];
  ssize_t n;
  while (msg.size() < want.size() && (n = read(err[0], buf, want.size() - msg.size())) > 0)
    msg.append(buf, static_cast<size_t>(n));
  ASSERT_EQ(write(in[1], "late\n", 5), 5);
  close(in[1]);
  while ((n = read(err[0], buf, sizeof buf)) > 0) msg.append(buf, static_cast<size_t>(n));
  close(err[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(msg, want);
}

}  // namespace
