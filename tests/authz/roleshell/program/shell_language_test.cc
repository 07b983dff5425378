// The language through the real program (the ungated build): each case is
// a -c script with its standard output, error output and exit status.
#include <gtest/gtest.h>

#include <string>

#include "shell_runner.h"

namespace roleshell_test {
namespace {

struct Case {
  const char* script;
  const char* out;
  int status;
  const char* err = "";
};

class ShellLanguage : public ::testing::TestWithParam<Case> {};

TEST_P(ShellLanguage, GivesItsOutputAndStatus) {
  const Case& c = GetParam();
  ShellResult r = RunC(c.script);
  EXPECT_EQ(r.out, c.out) << c.script;
  EXPECT_EQ(r.err, c.err) << c.script;
  EXPECT_EQ(r.status, c.status) << c.script;
}

const Case kCases[] = {
    // Lists, status and negation.
    {"false; echo $?", "1\n", 0},
    {"! true; echo $?", "1\n", 0},
    {"if false; then :; fi; echo $?", "0\n", 0},
    {"true && echo a || echo b; false && echo c || echo d", "a\nd\n", 0},
    {"exit 3", "", 3},
    {"echo $((7/-2)) $((-7%3))", "-3 -1\n", 0},
    {"set -- a b c; shift 4; echo $? $#", "1 3\n", 0},
    // Loops with break and continue.
    {"for i in 1 2 3; do for j in a b; do [ $i = 2 ] && break 2; echo $i$j; done; done", "1a\n1b\n", 0},
    {"i=0; while [ $i -lt 5 ]; do i=$((i+1)); [ $i = 3 ] && continue; echo $i; done", "1\n2\n4\n5\n", 0},
    {"i=0; until [ $i = 2 ]; do i=$((i+1)); done; echo $i", "2\n", 0},
    {"continue; break; echo outside", "outside\n", 0},
    {"for x in; do echo never; done; echo $?", "0\n", 0},
    // case.
    {"case abc in a*c) echo star;; *) echo other;; esac", "star\n", 0},
    {"case x in y) echo y;; esac; echo $?", "0\n", 0},
    {"v='a*'; case abc in \"$v\") echo lit;; $v) echo pat;; esac", "pat\n", 0},
    // Functions, return, locals and positional parameters.
    {"f() { return 3; }; f; echo $?", "3\n", 0},
    {"f() { echo $# $1; }; f x y; echo $#", "2 x\n0\n", 0},
    {"v=1; f() { local v=2; echo $v; }; f; echo $v", "2\n1\n", 0},
    {"f() { v=$1; }; f set; echo $v", "set\n", 0},
    {"f() { echo in; }; unset -f f; f", "", 127, "f: not found\n"},
    // Pipelines and subshells.
    {"echo abc | tr a-c x-z", "xyz\n", 0},
    {"echo a | false; echo $?", "1\n", 0},
    {"(exit 4); echo $?", "4\n", 0},
    {"v=out; (v=in; echo $v); echo $v", "in\nout\n", 0},
    {"echo x | { read y; echo got $y; }", "got x\n", 0},
    // Command substitution, builtins in memory and programs in a child.
    {"v=$(echo hi); echo \"[$v]\"", "[hi]\n", 0},
    {"echo $(printf 'a\\n\\n')b", "ab\n", 0},
    {"v=$(cd /tmp; pwd); echo $v; pwd", "/tmp\n/\n", 0},
    {"v=$(cd /nonexistent 2>&1); echo \"$v\" | sed 's/:.*//'", "cd\n", 0},
    {"echo $(echo a; false); echo $?", "a\n0\n", 0},
    {"v=$(false); echo $?", "1\n", 0},
    // Redirections.
    {"echo x >&1", "x\n", 0},
    {"echo err 2>&1 >&2 | cat", "err\n", 0},
    {"cat < /nonexistent; echo $?", "2\n", 0,
     "cannot open /nonexistent: No such file or directory\n"},
    {"{ echo one; echo two; } | wc -l", "2\n", 0},
    // noclobber refuses an existing regular file only.
    {"f=$(mktemp); echo a > $f; set -C; { echo b > $f; } 2>/dev/null; echo $?; cat $f; echo c >| $f; "
     "cat $f; echo d > /dev/null; echo $?; { echo e > $f; } 2>&1 | sed \"s|$f|F|\"; rm $f",
     "2\na\nc\n0\ncannot create F: File exists\n", 0},
    // A builtin's saved redirection is undone: standard input is back.
    {"f=$(mktemp); printf 'one\\ntwo\\n' > $f; read x < $f; read y; echo \"$x [$y]\"; rm $f", "one []\n", 0},
    {"cat <<E\nline $((1+1))\nE\n", "line 2\n", 0},
    {"cat <<'E'\nline $x\nE\n", "line $x\n", 0},
    {"read a b <<E\n1 2 3\nE\necho $b", "2 3\n", 0},
    // Not found, special builtin errors, exec.
    {"nosuchcommand_x; echo $?", "127\n", 0, "nosuchcommand_x: not found\n"},
    {"builtin nosuch; echo $?", "127\n", 0, "nosuch: not found\n"},
    {"builtin echo via builtin", "via builtin\n", 0},
    {"command -v echo; command -V if", "echo\nif is a shell keyword\n", 0},
    {"type cd nosuch; echo $?", "cd is a shell builtin\nnosuch: not found\n127\n", 0},
    // Traps.
    {"trap 'echo x' INT; trap", "trap -- 'echo x' INT\n", 0},
    {"trap '' 2; trap", "trap -- '' INT\n", 0},
    {"trap 'echo x' INT; trap - INT; trap 'echo y' 3; trap 3; trap", "", 0},
    {"trap x sigint; trap x SigQuit; trap", "trap -- x INT\ntrap -- x QUIT\n", 0},
    {"trap 'echo bye' EXIT; echo main", "main\nbye\n", 0},
    {"trap false EXIT; exit 0", "", 0},
    {"trap 'exit 3' exit; exit 0", "", 3},
    {"trap 'echo usr1' USR1; kill -USR1 $$; echo after", "usr1\nafter\n", 0},
    // A hang-up ends the shell with status 0 through the EXIT trap; a trap
    // on HUP itself never runs, an empty one ignores hang-ups.
    {"trap 'echo exit' EXIT; kill -HUP $$; echo after", "exit\n", 0},
    {"trap 'echo hup' HUP; trap 'echo exit' EXIT; kill -HUP $$; echo after", "exit\n", 0},
    {"trap '' HUP; kill -HUP $$; echo alive", "alive\n", 0},
    {"trap x 49", "", 2, "trap: bad signal 49\n"},
    {"trap x NOSUCH", "", 2, "trap: bad signal NOSUCH\n"},
    {"trap -x INT", "", 2, "trap: bad option -x\n"},
    // errexit.
    {"set -e; false || true; echo ok", "ok\n", 0},
    {"set -e; false; echo never", "", 1},
    {"set -e; if false; then :; fi; echo ok", "ok\n", 0},
    // Background jobs and wait.
    {"wait; echo $?", "0\n", 0},
    {"(exit 7) & wait $!; echo $?", "7\n", 0},
        // A background job killed by a signal other than INT or PIPE is
    // reported with the signal's name when waited for.
    {"sleep 5 & kill -TERM $!; wait %1; echo $?", "TERM\n143\n", 0},
    {"cat & wait", "", 0},
    // eval and dot.
    {"eval 'echo a; echo b'", "a\nb\n", 0},
    {"eval echo '$((2+3))'", "5\n", 0},
    {"times | wc -l", "2\n", 0},
    // Runaway recursion ends with an error, not a crash.
    {"f() { f; }; f", "", 2, "Evaluation nested too deeply\n"},
    {"e() { eval e; }; e", "", 2, "eval: Evaluation nested too deeply\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, ShellLanguage, ::testing::ValuesIn(kCases));

}  // namespace
}  // namespace roleshell_test
