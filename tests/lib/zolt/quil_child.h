// Runs one disabled case of the current test program again, inside a mount
// namespace whose client API library directory holds `library` (or nothing).
// The process-wide library loader is made at start-up, so a case that needs
// another library needs a fresh process.
#ifndef OSTREL_TESTS_LIB_ZOLT_QUIL_CHILD_H
#define OSTREL_TESTS_LIB_ZOLT_QUIL_CHILD_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "harness/isolated.h"
#include "zolt/quilloader.h"
#include "harness/spawn.h"
#include "harness/tempdir.h"

namespace quiltest {

// `test` is "Suite.DISABLED_Name"; `dirs` are covered by empty tmpfs too.
inline void RunWithLibrary(const std::string& test, const std::string& library,
                           const std::vector<std::string>& dirs = {}) {
  harness::Isolated iso;
  iso.tmpfs(zolt::QUIL_LIB_DIR);
  for (const auto& d : dirs) iso.tmpfs(d);
  EXPECT_TRUE(iso.run([&] {
    if (!library.empty()) {
      ASSERT_NO_THROW(harness::CopyFile(library, zolt::QUIL_LIB_PATH));
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::string filter = "--gtest_filter=" + test;
      execl("/proc/self/exe", "quil_child", filter.c_str(), "--gtest_also_run_disabled_tests",
            static_cast<char*>(nullptr));
      harness::ChildFailed("cannot run ", 127, "/proc/self/exe");
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << test << " status " << status;
  }));
}

}  // namespace quiltest

#endif
