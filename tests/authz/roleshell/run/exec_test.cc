// Command lookup in the shell's own process: the hash table against PATH
// changes, empty and '%builtin' path entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "capture.h"
#include "catcher.h"
#include "exec.h"
#include "harness/tempdir.h"
#include "options.h"
#include "output.h"
#include "var.h"
#include "vars_once.h"

namespace {

using roleshell_test::FdCapture;

struct Call {
  std::vector<std::string> words;
  std::vector<char*> argv;
};

void run_hash(void* arg) {
  auto* c = static_cast<Call*>(arg);
  argptr = c->argv.data() + 1;
  optptr = nullptr;
  hashcmd(static_cast<int>(c->words.size()), c->argv.data());
}

std::string Hash(std::vector<std::string> words) {
  Call c{std::move(words), {}};
  for (auto& w : c.words) c.argv.push_back(&w[0]);
  c.argv.push_back(nullptr);
  FdCapture out(1);
  EXPECT_EQ(run_caught(run_hash, &c), -1);
  flushall();
  return out.take();
}

void set_path(void* arg) { setvar("PATH", static_cast<const char*>(arg), 0); }

class ShellExecLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    roleshell_test::InitVarsOnce();
    pjenvcheck = 0;
    pjrestricted = 0;
    Path("/usr/bin:/bin");
    Hash({"hash", "-r"});
  }
  void TearDown() override {
    Path("/usr:/usr/bin");
    pjrestricted = 1;
  }
  static void Path(const char* p) { ASSERT_EQ(run_caught(set_path, const_cast<char*>(p)), -1); }
};

TEST_F(ShellExecLookup, AppendedEntryKeepsEarlierProgramsHashed) {
  Hash({"hash", "cat"});
  EXPECT_EQ(Hash({"hash"}), "/usr/bin/cat\n");
  Path("/usr/bin:/bin:/sbin");
  EXPECT_EQ(Hash({"hash"}), "/usr/bin/cat\n");
  Path("/bin:/usr/bin");
  EXPECT_EQ(Hash({"hash"}), "");
}

TEST_F(ShellExecLookup, EmptyEntryIsTheCurrentDirectory) {
  harness::TempDir dir;
  dir.write("rs_tool_here", "#!/bin/sh\n", 0755);
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  Path("/nonexistent::/usr/bin");
  cmd_lookup entry{};
  find_command("rs_tool_here", &entry, 0, pathval());
  EXPECT_EQ(entry.kind, CMD_NORMAL);
  EXPECT_EQ(entry.u.index, 1);
  EXPECT_EQ(Hash({"hash"}), "rs_tool_here\n");
  ASSERT_EQ(chdir(saved), 0);
}

TEST_F(ShellExecLookup, BuiltinEntryPlacesBuiltinsOnThePath) {
  Path("/nonexistent:/usr/bin%builtin:/bin");
  EXPECT_EQ(builtin_path_index, 1);
  cmd_lookup entry{};
  find_command("echo", &entry, 0, pathval());
  EXPECT_EQ(entry.kind, CMD_BUILTIN);
  find_command("cat", &entry, 0, pathval());
  EXPECT_EQ(entry.kind, CMD_NORMAL);
  EXPECT_EQ(entry.u.index, 2);
  Path("/usr/bin:/bin");
  EXPECT_EQ(builtin_path_index, -1);
  find_command("cat", &entry, 0, pathval());
  EXPECT_EQ(entry.u.index, 0);
}


// A name whose first byte is above 0x7f hashes like any other (the sanitizer
// build stops on a shift of a negative value) and is found and remembered.
TEST_F(ShellExecLookup, NamesWithHighBytesAreHashed) {
  harness::TempDir dir;
  const std::string name = "\xfe\xffrs_tool";
  dir.write(name, "#!/bin/sh\n", 0755);
  std::string path = dir.path() + ":/usr/bin";
  Path(path.c_str());
  cmd_lookup entry{};
  find_command(name.c_str(), &entry, 0, pathval());
  EXPECT_EQ(entry.kind, CMD_NORMAL);
  EXPECT_EQ(entry.u.index, 0);
  EXPECT_EQ(Hash({"hash"}), dir.path() + "/" + name + "\n");
}

}  // namespace
