// The last step of a test's child process: replacing itself by a program.
//
// A child that cannot run its program (missing, not executable for the
// child's uid, a directory on the way it may not traverse) says so, with the
// path and the reason, on its own standard error (a test's terminal or
// pipe) and on the standard error of the test process, so that the failure
// shows on the test's output instead of as an empty terminal or a bare exit
// code. Only async-signal-safe calls are made: the caller may have threads.
#ifndef OSTREL_TESTS_HARNESS_SPAWN_H
#define OSTREL_TESTS_HARNESS_SPAWN_H

namespace harness {

// Exit code of a child whose program could not be run (as a shell gives).
constexpr int kCannotRun = 127;

// In a forked child: execve(path, argv, envp) (envp null: the current
// environment); on failure reports "cannot run PATH: REASON" and exits
// kCannotRun.
[[noreturn]] void ExecOrReport(const char* path, char* const argv[], char* const envp[] = nullptr);

// In a forked child: the same search of PATH as execvp.
[[noreturn]] void ExecPathOrReport(const char* file, char* const argv[]);

// In a forked child, for a step before the exec that failed (a uid switch,
// a directory change): reports "WHAT DETAIL: REASON" (errno's text) and
// exits `code`.
[[noreturn]] void ChildFailed(const char* what, int code, const char* detail = "");

}  // namespace harness

#endif
