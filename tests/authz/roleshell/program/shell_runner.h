// Runs a roleshell program as a child with pipes on descriptors 0 to 2:
// the input is written whole, stdout and stderr are read to the end.
#ifndef OSTREL_TESTS_AUTHZ_ROLESHELL_PROGRAM_SHELL_RUNNER_H
#define OSTREL_TESTS_AUTHZ_ROLESHELL_PROGRAM_SHELL_RUNNER_H

#include <string>
#include <vector>

namespace roleshell_test {

struct ShellResult {
  std::string out;
  std::string err;
  int status = -1;  // exit code, 128 + n for signal n
};

struct ShellRun {
  std::string program = ROLESHELL_UNGATED;
  std::vector<std::string> args;  // after argv[0]
  std::string argv0 = "roleshell";
  std::string input;
  // The child's whole environment; empty gives PATH and HOME only.
  std::vector<std::string> env;
  std::string cwd = "/";
};

ShellResult RunShell(const ShellRun& run);
// roleshell_ungated -c SCRIPT
ShellResult RunC(const std::string& script);

}  // namespace roleshell_test

#endif
