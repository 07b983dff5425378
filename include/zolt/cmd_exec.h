// The one way to run a program: fork and exec with an argument vector (no
// shell, so no argument is ever split or interpreted), an exact environment,
// optional standard input text, captured output and errors, and a time limit
// after which the program is killed and reaped.
//
// The child gets only its standard descriptors: everything else the caller
// has open is closed before the exec. Its standard input is a socket pair
// holding `input` (written with MSG_NOSIGNAL, so a program that never reads
// it raises no SIGPIPE here), or /dev/null when there is no input; secrets go
// this way, never on the command line.
#ifndef OSTREL_ZOLT_CMD_EXEC_H
#define OSTREL_ZOLT_CMD_EXEC_H

#include <stddef.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace zolt {

struct CmdExecRequest {
  // The program's path, used as it is (no PATH search).
  std::string path;
  // The whole argument vector, argv[0] included; empty gives {path}.
  std::vector<std::string> argv;
  // The environment, exactly ("NAME=value" entries), after the caller's own
  // when `inheritEnvironment`.
  std::vector<std::string> env;
  bool inheritEnvironment = false;
  // Standard input; not copied, so it must outlive the call.
  std::string_view input;
  // Standard error into the same capture as standard output, in order.
  bool errorsToOutput = false;
  // Zero: no limit.
  std::chrono::milliseconds timeLimit{0};
  // Bytes kept of each capture; the rest is read and dropped.
  size_t outputMax = 1 << 20;
};

struct CmdExecResult {
  std::string output;
  std::string errors;
};

// Runs the program and waits for it. Returns its wait status, or -1 with
// errno set: the error of the exec (the program never ran) or of the set-up,
// or ETIMEDOUT when the time limit ran out (the program was then killed with
// SIGKILL and reaped). `result`, when given, receives what it wrote.
int CmdExec(const CmdExecRequest& request, CmdExecResult* result = nullptr);

}  // namespace zolt

#endif
