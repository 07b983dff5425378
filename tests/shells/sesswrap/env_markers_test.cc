// The environment markers of the child and the command-line tests, in
// process.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "shells/sesswrap/dropout.h"
#include "shells/sesswrap/emergency_shell.h"
#include "shells/sesswrap/sesswrap_main.h"
#include "shells/sesswrap/swrap_globals.h"

namespace {

using namespace swrap;

// An environment array of copies (the markers are changed in place).
struct Env {
  explicit Env(const std::vector<std::string>& entries) {
    for (const std::string& e : entries) items.push_back(strdup(e.c_str()));
    items.push_back(nullptr);
    envp = items.data();
  }
  ~Env() {
    for (char* p : items) free(p);
  }
  std::vector<std::string> list() const {
    std::vector<std::string> out;
    for (char** e = envp; *e != nullptr; ++e) out.push_back(*e);
    return out;
  }
  std::vector<char*> items;
  char** envp;
};

void SetMarkers(const char* audit, const char* depth, const char* id) {
  auto set = [](const char* name, const char* v) { v ? setenv(name, v, 1) : unsetenv(name); };
  set("VN_AUDIT", audit);
  set("VN_SWRAP_DEPTH", depth);
  set("VN_SESSION_ID", id);
}

TEST(EnvMarkers, MissingMarkersAreAppendedInOrder) {
  SetMarkers(nullptr, nullptr, nullptr);
  Env env({"PATH=/bin", "SHELL=/bin/pellum"});
  char** envp = env.envp;
  ExpandEnvp(&envp);
  ASSERT_NE(envp, env.envp);
  std::vector<std::string> got;
  for (char** e = envp; *e != nullptr; ++e) got.push_back(*e);
  EXPECT_EQ(got, (std::vector<std::string>{"PATH=/bin", "SHELL=/bin/pellum", "VN_AUDIT=0", "VN_SWRAP_DEPTH=1",
                                           "VN_SESSION_ID="}));
  gGlobals.realShell = "/bin/bash";
  IndicateAuditEnvVar(envp, 1);
  updateSessionIDInEnv(envp, "00112233-4455-6677-8899-aabbccddeeff");
  FixShellEnvVar(envp);
  got.clear();
  for (char** e = envp; *e != nullptr; ++e) got.push_back(*e);
  EXPECT_EQ(got, (std::vector<std::string>{"PATH=/bin", "SHELL=/bin/bash", "VN_AUDIT=1", "VN_SWRAP_DEPTH=1",
                                           "VN_SESSION_ID=00112233-4455-6677-8899-aabbccddeeff"}));
}

TEST(EnvMarkers, AnEnvironmentWithAllMarkersIsKeptAndMissingEntriesAreNotAdded) {
  SetMarkers("0", "2", "not-a-guid");
  Env env({"VN_AUDIT=0", "VN_SWRAP_DEPTH=2", "VN_SESSION_ID=not-a-guid"});
  char** envp = env.envp;
  ExpandEnvp(&envp);
  EXPECT_EQ(envp, env.envp);
  Env bare({"PATH=/bin"});
  IndicateAuditEnvVar(bare.envp, 4);
  updateSessionIDInEnv(bare.envp, "x");
  FixShellEnvVar(bare.envp);
  EXPECT_EQ(bare.list(), std::vector<std::string>{"PATH=/bin"});
  SetMarkers(nullptr, nullptr, nullptr);
}

TEST(EnvMarkers, TheDepthReadsDigitsOnlyAndRisesByOne) {
  struct Case {
    const char* value;  // null: unset
    int depth;
    const char* bumped;  // null: stays unset
  } cases[] = {
      {nullptr, 0, nullptr}, {"1", 1, "2"},   {"256", 256, "257"}, {"257", 257, "258"},
      {"abc", 0, "1"},       {"-5", 0, "1"},  {"", 0, "1"},        {"99999999999999", 1000000, "1000001"},
  };
  for (const Case& c : cases) {
    SetMarkers(nullptr, c.value, nullptr);
    EXPECT_EQ(GetExecDepth(), c.depth) << (c.value ? c.value : "unset");
    BumpExecDepth();
    const char* now = getenv("VN_SWRAP_DEPTH");
    if (c.bumped == nullptr) {
      EXPECT_EQ(now, nullptr);
    } else {
      ASSERT_NE(now, nullptr);
      EXPECT_STREQ(now, c.bumped);
    }
  }
  SetMarkers(nullptr, nullptr, nullptr);
}

TEST(EnvMarkers, ProgramNamesForTheSystemShell) {
  EXPECT_EQ(ProgramNameFor("-"), "-/bin/sh");
  std::string initsh = ProgramNameFor("INITSH1");
  EXPECT_TRUE(initsh == "/sbin/sh" || initsh == "/bin/sh") << initsh;
  EXPECT_EQ(ProgramNameFor("-bash"), "-bash");
  EXPECT_EQ(ProgramNameFor(nullptr), "");
}

struct Line {
  std::vector<std::string> argv;
  bool withTerminals;     // interactive when descriptors 0 and 2 are terminals
  bool withoutTerminals;  // and when they are not
  bool suShell;
};

TEST(CommandLine, InteractiveShellsAndSuCommandLines) {
  gParentProcessName = nullptr;
  const Line cases[] = {
      {{"-bash"}, true, false, true},
      {{"bash", "-i", "-c", "ls"}, true, true, false},
      {{"bash", "-ic", "ls"}, true, true, false},
      {{"bash", "-c", "ls"}, false, false, false},
      {{"bash", "-s", "x"}, true, false, true},
      {{"bash", "script.sh"}, false, false, true},
      {{"bash", "--login", "-x"}, true, false, true},
      {{"su", "-l"}, true, false, true},
      {{"su", "--command=ls"}, true, false, false},
  };
  bool terminals = isatty(0) && isatty(2);
  for (const Line& c : cases) {
    std::vector<char*> argv;
    for (const std::string& a : c.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int argc = static_cast<int>(c.argv.size());
    EXPECT_EQ(IsInteractiveShell(argc, argv.data()), terminals ? c.withTerminals : c.withoutTerminals)
        << c.argv.back();
    EXPECT_EQ(IsSuShell(argc, argv.data()), c.suShell) << c.argv.back();
  }
  EXPECT_FALSE(HasSu(0, nullptr));
}

TEST(CommandLine, EmergencyPromptWords) {
  struct Case {
    const char* line;
    std::vector<std::string> words;
  } cases[] = {
      {"ls a\\ b", {"ls", "a b"}},
      {"  echo   two  ", {"echo", "two"}},
      {"", {}},
      {" \t ", {}},
      {"a\\\\b c\\", {"a\\b", "c"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitPromptLine(c.line), c.words) << c.line;
}

}  // namespace
