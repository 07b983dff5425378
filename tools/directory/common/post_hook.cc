#include "tools/directory/common/post_hook.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "platform/libmirx/argv.h"
#include "platform/libmirx/file_security.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "zolt/osport.h"
#include "zolt/zolt_string.h"

namespace {

// How long a hook terminated at its limit is given to end before the tool
// goes on.
constexpr int kReapMillis = 2000;

void ReapTerminated() {
  for (int waited = 0; spawnfv_pending() > 0 && waited < kReapMillis; waited += 10) {
    spawnfv_reap();
    if (spawnfv_pending() == 0) break;
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
}

}  // namespace

PostHook::PostHook(const std::string& tool, torvic::LoggerPtr logger, bool verbose) {
  initialize(tool, std::move(logger), verbose);
}

PostHook::PostHook(const std::string& tool, std::list<std::string>& extra,
                   torvic::LoggerPtr logger, bool verbose) {
  initialize(tool, std::move(logger), verbose);
  extra_ = extra;
}

void PostHook::initialize(const std::string& tool, torvic::LoggerPtr logger, bool verbose) {
  torvic::Properties& props = torvic::Props(false, false);
  command_ = props.getProperty(std::string(torvic::PN::CLI_HOOK_PREFIX) + tool);
  int t = props.getInt(torvic::PN::CLI_HOOK_TIMEOUT, 30);
  timeout_ = t < 0 ? -1 : t;
  logger_ = std::move(logger);
  verbose_ = verbose;
  succeeded_ = false;
}

PostHook::~PostHook() {
  if (!succeeded_) return;
  std::list<std::string> hooks = extra_;
  if (!command_.empty() && std::find(hooks.begin(), hooks.end(), command_) == hooks.end())
    hooks.push_back(command_);
  for (const std::string& h : hooks) runCommand(h);
}

void PostHook::report(const std::string& text) {
  TORVIC_LOG(logger_, torvic::Logger::DEBUG, "%s", text.c_str());
  if (verbose_) fprintf(stderr, "%s\n", text.c_str());
}

void PostHook::runCommand(const std::string& line) {
  if (line.empty()) return;
  std::string checked = torvic::FileSecurityCheck(line, false, true, true);
  if (checked.empty()) {
    report(zolt::VS("Security check failed and Post-command-hook %s will not be executed.",
                    line.c_str()));
    return;
  }
  torvic::ArgV args(checked);
  report(zolt::VS("Started executing Post-command-hook %s", args.cmd().c_str()));
  fflush(stdout);
  fflush(stderr);
  static const int fds[] = {0, 1, 2};
  int status = spawnfv_time(0, 3, fds, args.cmd().c_str(), *args, timeout_, 1, 1);
  int err = errno;
  if (status < 0) {
    if (err == ETIMEDOUT) {
      ReapTerminated();
      report(zolt::VS("Post-command-hook %s execute timed out.", line.c_str()));
    } else {
      report(zolt::VS("Cannot execute %s: %s", args.cmd().c_str(), strerror(err)));
    }
    return;
  }
  int low = status & 0xff, high = (status >> 8) & 0xff;
  if (low == 0)
    report(zolt::VS("Post-command-hook %s exits with %d.", line.c_str(), high));
  else if (low == 0x7f && high != 0)
    report(zolt::VS("Post-command-hook %s stopped by signal %d.", line.c_str(), high));
  else if (high == 0)
    report(zolt::VS("Post-command-hook %s terminated by signal %d.", line.c_str(), low & 0x7f));
  else
    report(zolt::VS("Post-command-hook %s return status %d.", line.c_str(), status));
}
