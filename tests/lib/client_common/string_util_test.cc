#include "lib/client_common/string_util.h"

#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "lib/client_common/program_name.h"

namespace {

TEST(StringUtil, CaseAndBlanks) {
  char s[] = "MiXed 1!";
  EXPECT_EQ(strupr(s), s);
  EXPECT_STREQ(s, "MIXED 1!");
  EXPECT_STREQ(strlwr(s), "mixed 1!");
  EXPECT_EQ(strupr(nullptr), nullptr);
  char out[16];
  EXPECT_STREQ(strcpy_nowhitespaces(out, "a b\tc "), "ab\tc");
}

TEST(StringUtil, StringCopyStopsAtTerminatorOrEnd) {
  char buf[8];
  memset(buf, 'z', sizeof buf);
  char* p = StringCopy(buf, buf + sizeof buf, "abc");
  EXPECT_EQ(p, buf + 3);
  EXPECT_STREQ(buf, "abc");
  memset(buf, 'z', sizeof buf);
  p = StringCopy(buf, buf + 4, "abcdefgh");
  EXPECT_EQ(p, buf + 4);
  EXPECT_EQ(std::string(buf, 5), "abcdz");  // nothing written at or past end
  // Chained copies, as the message builders use them.
  p = StringCopy(buf, buf + sizeof buf, "ab");
  p = StringCopy(p, buf + sizeof buf, "cd");
  EXPECT_STREQ(buf, "abcd");
}

TEST(StringUtil, IntPointerRoundTripIsSignExtended) {
  EXPECT_EQ(reinterpret_cast<intptr_t>(Int2Ptr(-1)), static_cast<intptr_t>(-1));
  for (int32_t v : {0, 1, -1, INT32_MAX, INT32_MIN}) EXPECT_EQ(Ptr2Int(Int2Ptr(v)), v);
}

TEST(ProgramName, ReadsTheKernelNameAndCutsIt) {
  // In a child, so the test program keeps its own name.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    prctl(PR_SET_NAME, "sesswrap");
    char buf[64];
    bool ok = strcmp(GetProgramName(buf, sizeof buf), "sesswrap") == 0;
    char small[4];
    ok = ok && strcmp(GetProgramName(small, sizeof small), "ses") == 0;
    char one[1] = {'x'};
    ok = ok && GetProgramName(one, 1) == one && one[0] == '\0';
    _exit(ok ? 0 : 1);
  }
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  EXPECT_TRUE(WIFEXITED(ws) && WEXITSTATUS(ws) == 0);
  EXPECT_EQ(GetProgramName(nullptr, 10), nullptr);
}

}  // namespace
