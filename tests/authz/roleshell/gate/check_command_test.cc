// The shell's side of the gate: the command path from the lookup's index
// and the vectors that run an allowed command through rolerun (n + 7) or
// roleedit (n + 6), over a stand-in decision.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "eval.h"
#include "exec.h"
#include "gate.h"
#include "memalloc.h"

namespace {

struct Decision {
  bool allowed = false, roleedit = false, noexec = false;
  std::string runas, opid, role;
};

Decision gDecision;
std::string gSeenPath;
std::vector<std::string> gSeenWords;

void FakeDecide(const char* cmdpath, char* const* argv, int argc, gate_answer* answer) {
  gSeenPath = cmdpath;
  gSeenWords.assign(argv, argv + argc);
  *answer = gate_answer{};
  if (!gDecision.allowed) return;
  answer->allowed = 1;
  answer->roleedit = gDecision.roleedit;
  answer->noexec = gDecision.noexec;
  answer->program = strdup(gDecision.roleedit ? "/usr/bin/roleedit" : "/opt/rolerun");
  answer->runas = strdup(gDecision.runas.c_str());
  answer->opid = strdup(gDecision.opid.c_str());
  answer->role = strdup(gDecision.role.c_str());
}

struct VectorCase {
  const char* what;
  std::vector<std::string> words;
  const char* path;
  int index;
  Decision decision;
  std::string cmdpath;
  int result;
  std::vector<std::string> vector;
};

class GateVector : public ::testing::TestWithParam<VectorCase> {};

TEST_P(GateVector, Rewrites) {
  const VectorCase& c = GetParam();
  gDecision = c.decision;
  gate_decider = FakeDecide;
  stackmark mark;
  setstackmark(&mark);
  std::vector<std::string> words = c.words;
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(&w[0]);
  argv.push_back(nullptr);
  char** av = argv.data();
  int ac = static_cast<int>(words.size()), noexec = 0;
  cmd_lookup entry{};
  entry.kind = CMD_NORMAL;
  entry.u.index = c.index;
  EXPECT_EQ(c.result, check_command(c.path, nullptr, &entry, &av, &ac, &noexec)) << c.what;
  EXPECT_EQ(c.cmdpath, gSeenPath) << c.what;
  EXPECT_EQ(c.words, gSeenWords) << c.what;
  std::vector<std::string> got(av, av + ac);
  EXPECT_EQ(c.vector, got) << c.what;
  EXPECT_EQ(nullptr, av[ac]) << c.what;
  EXPECT_EQ(c.decision.allowed && c.decision.noexec ? 1 : 0, noexec) << c.what;
  popstackmark(&mark);
  gate_decider = gate_decide;
}

Decision Allow(const std::string& runas, const std::string& role, bool edit = false,
               bool noexec = false) {
  Decision d;
  d.allowed = true;
  d.runas = runas;
  d.opid = "67108865";
  d.role = role;
  d.roleedit = edit;
  d.noexec = noexec;
  return d;
}

INSTANTIATE_TEST_SUITE_P(
    Table, GateVector,
    ::testing::Values(
        VectorCase{"rolerun: the typed words after the role",
                   {"ls", "-l", "/tmp"}, "/usr:/usr/bin", 1, Allow("alice", "ops"), "/usr/bin/ls", 1,
                   {"/opt/rolerun", "-u", "alice", "-o", "67108865", "-R", "ops", "ls", "-l", "/tmp"}},
        VectorCase{"no role: an empty word after -R",
                   {"ls"}, "/usr:/usr/bin", 1, Allow("alice", ""), "/usr/bin/ls", 1,
                   {"/opt/rolerun", "-u", "alice", "-o", "67108865", "-R", "", "ls"}},
        VectorCase{"roleedit: only the arguments",
                   {"/usr/bin/roleedit", "/etc/hosts"}, "/usr:/usr/bin", 0,
                   Allow("root", "web", true), "/usr/bin/roleedit", 1,
                   {"/usr/bin/roleedit", "-u", "root", "-o", "67108865", "-R", "web", "/etc/hosts"}},
        VectorCase{"the rule's no-exec flag reaches the evaluator",
                   {"/usr/bin/vi", "x"}, "/usr/bin", 0, Allow("bob", "web", false, true), "/usr/bin/vi",
                   1, {"/opt/rolerun", "-u", "bob", "-o", "67108865", "-R", "web", "/usr/bin/vi", "x"}},
        VectorCase{"refused: the vector stays", {"cat", "/etc/shadow"}, "/usr/bin", 0, Decision{},
                   "/usr/bin/cat", 0, {"cat", "/etc/shadow"}},
        VectorCase{"an index past the path: no command path", {"ls"}, "/usr/bin", 3, Decision{}, "", 0,
                   {"ls"}}));

}  // namespace
