#include "platform/libmirx/process.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>

#include "mirx/full_io.h"
#include "zolt/cmd_exec.h"

int ConfigSignalHandler(int signal, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  return sigaction(signal, &sa, nullptr);
}

namespace torvic {

int CmdExec(const std::string& program, const std::vector<std::string>& args, bool quiet,
            int timeLimit, const std::vector<std::string>& env, bool inheritEnv) {
  if (program.empty() || program[0] != '/' || access(program.c_str(), X_OK) != 0) return -1;
  zolt::CmdExecRequest request;
  request.path = program;
  request.argv.push_back(program);
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  request.env = env;
  request.inheritEnvironment = inheritEnv;
  request.errorsToOutput = true;
  if (timeLimit > 0) request.timeLimit = std::chrono::seconds(timeLimit);
  zolt::CmdExecResult result;
  int status = zolt::CmdExec(request, &result);
  // Not quiet: what it wrote goes on to the caller's standard output.
  if (!quiet && !result.output.empty()) {
    int err = errno;
    WriteFull(1, result.output.data(), result.output.size());
    errno = err;
  }
  return status;
}

void ulimitSetCore(bool allowed) {
  struct rlimit rl;
  if (getrlimit(RLIMIT_CORE, &rl) != 0) return;
  rl.rlim_cur = allowed ? rl.rlim_max : 0;
  setrlimit(RLIMIT_CORE, &rl);
}

void ulimitSetData() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_DATA, &rl) != 0) return;
  rl.rlim_cur = rl.rlim_max;
  setrlimit(RLIMIT_DATA, &rl);
}

}  // namespace torvic
