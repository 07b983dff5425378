// The post-command hooks of a directory-client tool: the command line set
// under "cli.hook.<tool>" and any the tool adds run when the object is
// destroyed, and only after notifyResult(0). Each must pass the file
// security check (root's, not writable by others, nor any directory above
// it), runs without a shell with descriptors 0 to 2 only and an empty
// environment, and within "cli.hook.timeout" seconds (default 30; negative:
// no limit); a hook past its limit is terminated and reaped. Outcomes are
// logged at DEBUG and, when verbose, written to standard error; they never
// change the tool's result.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_POST_HOOK_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_POST_HOOK_H

#include <list>
#include <string>

#include "platform/libmirx/logger.h"

class PostHook {
 public:
  PostHook(const std::string& tool, torvic::LoggerPtr logger, bool verbose);
  // `extra` hooks run first, in their order; the tool's own command runs
  // after them unless it is one of them.
  PostHook(const std::string& tool, std::list<std::string>& extra, torvic::LoggerPtr logger,
           bool verbose);
  ~PostHook();
  PostHook(const PostHook&) = delete;
  PostHook& operator=(const PostHook&) = delete;

  void initialize(const std::string& tool, torvic::LoggerPtr logger, bool verbose);
  // The tool's final result; hooks run only after 0.
  void notifyResult(int result) { succeeded_ = result == 0; }
  // Runs one hook command line now.
  void runCommand(const std::string& line);

 private:
  // Logs at DEBUG and, when verbose, writes it with a line end to stderr.
  void report(const std::string& text);

  bool succeeded_ = false;
  int timeout_ = 30;
  std::string command_;
  torvic::LoggerPtr logger_;
  bool verbose_ = false;
  std::list<std::string> extra_;
};

#endif
