// Running the audit tools and the audit daemon's stand-in for the tools'
// tests; each runs inside the body of a harness::Isolated.
#ifndef OSTREL_TESTS_TOOLS_AUDIT_TOOL_RUN_H
#define OSTREL_TESTS_TOOLS_AUDIT_TOOL_RUN_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "harness/isolated.h"

namespace tooltest {

struct Result {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

// Runs `argv` (entry 0 the program's path) to its end, as `uid` unless it is
// negative (with the effective user `euid` when that is given, as a
// set-user-id program runs), with standard input on "/dev/null".
Result Run(const std::vector<std::string>& argv, int uid = -1, int euid = -1);

// Runs `program` with `args` (see Run).
Result RunTool(const std::string& program, const std::vector<std::string>& args, int uid = -1);

// A tool's namespace: scratch "/var/pellum" and "/etc/pellum", and the
// settings `conf` in "/etc/pellum/pellum.conf" (the log kept in "/var/pellum").
harness::Isolated ToolNamespace(const std::string& conf = "");

// The stand-in audit daemon (tests/servers/auditsvcd_stub.py) on
// "/var/pellum/audit", answering from `answersJson` (written to
// "/var/pellum/stub.answers"); killed with its process group when the
// object goes.
class Stub {
 public:
  explicit Stub(const std::string& answersJson);
  ~Stub();
  Stub(const Stub&) = delete;
  Stub& operator=(const Stub&) = delete;
  // Replaces the answers (read afresh for every message).
  void answer(const std::string& answersJson);
  pid_t pid() const { return pid_; }
  // The recorded messages, one JSON line each.
  std::string record() const;

 private:
  pid_t pid_ = -1;
};

// The file's text, "" when it cannot be read.
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text, mode_t mode = 0644);
// Covers the system file `target` with a file holding `contents` (kept under
// "/var/pellum", which the namespace must cover with a tmpfs).
void CoverFile(const std::string& target, const std::string& contents);
// Covers the container runtimes' marker files (with "/dev/null", which is no
// regular file), so that the tools take the path of a host.
void HideContainerMarkers();
// Runs `body` in `iso` as on a host (the container markers hidden) whose
// "/etc/shells" holds `shells`.
bool RunOnHost(harness::Isolated iso, const std::string& shells, const std::function<void()>& body);
// Seconds of the monotonic clock.
double Now();

}  // namespace tooltest

#endif
