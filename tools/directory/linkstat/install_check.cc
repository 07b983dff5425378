#include "tools/directory/linkstat/install_check.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/linkstat/install_commands.h"
#include "zolt/cmd_exec.h"

namespace {

// The time one program of a check may take.
constexpr std::chrono::seconds kCommandLimit{60};

bool Empty(const char* const* argv) { return argv == nullptr || argv[0] == nullptr; }

bool HasServiceManager() { return access(installcmd::kServiceManager, X_OK) == 0; }

const char* ModeText(IdlinkdStatus s) {
  switch (s) {
    case IDLINKD_CONNECTED: return "Running in connected mode";
    case IDLINKD_DISCONNECTED: return "Running in disconnected mode";
    case IDLINKD_STARTING: return "Not accepting connections";
    case IDLINKD_DOWN: return "Not running";
    case IDLINKD_ACCOUNT_NOT_FOUND:
      return "Running in disconnected mode because the computer object has been deleted in AD side";
    case IDLINKD_ACCOUNT_DISABLED:
      return "Running in disconnected mode because the computer object has been disabled in AD side";
    default: return "Unknown";
  }
}

// One verdict over a table run quietly: the texts of "cannot tell", "not
// properly installed" and "installed".
void Verdict(const installcmd::Command* table, const char* unknown, const char* broken, const char* good) {
  bool printed = false;
  for (const installcmd::Command* c = table; !Empty(*c); ++c) {
    int status = RunCommand(*c, true);
    if (status == -1 || WIFSIGNALED(status)) {
      if (!printed) std::cout << INDENT1 << unknown << "\n";
      std::cout << INDENT2 << "Cannot run " << (*c)[0] << "\n";
      return;
    }
    if (status != 0) {
      if (!printed) std::cout << INDENT1 << broken << "\n";
      printed = true;
      std::cout << INDENT2;
      PrintCommand(*c);
      std::cout << INDENT3 << "Failed with status " << WEXITSTATUS(status) << "\n";
    }
  }
  if (!printed) std::cout << INDENT1 << good << "\n";
}

// Runs each command of the table after its line; the last wait status.
int RunTable(const installcmd::Command* table, bool withStatus) {
  std::cout.flush();
  int status = 0;
  for (const installcmd::Command* c = table; !Empty(*c); ++c) {
    PrintCommand(*c);
    status = RunCommand(*c, false);
    if (withStatus) PrintCommandStatus(*c, status);
  }
  return status;
}

}  // namespace

int RunCommand(const char* const* argv, bool quiet) {
  if (Empty(argv) || access(argv[0], X_OK) != 0) return -1;
  zolt::CmdExecRequest req;
  req.path = argv[0];
  for (const char* const* a = argv; *a != nullptr; ++a) req.argv.push_back(*a);
  req.inheritEnvironment = true;
  req.errorsToOutput = true;
  req.timeLimit = kCommandLimit;
  zolt::CmdExecResult result;
  int status = zolt::CmdExec(req, &result);
  if (!quiet) {
    std::cout << result.output;
    std::cout.flush();
  }
  return status;
}

bool PopenArgv(const char* heading, const std::vector<std::string>& argv, const char* indent) {
  if (heading != nullptr) {
    std::cout << "\n" << heading;
    std::cout.flush();
  }
  zolt::CmdExecRequest req;
  req.path = argv.empty() ? std::string() : argv[0];
  req.argv = argv;
  req.inheritEnvironment = true;
  req.timeLimit = kCommandLimit;
  zolt::CmdExecResult result;
  if (argv.empty() || (zolt::CmdExec(req, &result) == -1 && result.output.empty())) {
    std::string line;
    for (const std::string& a : argv) line += (line.empty() ? "" : " ") + a;
    std::cerr << "Cannot open pipe with command `" << line << "'" << std::endl;
    return true;
  }
  // The program's errors pass through, as they would from a pipe.
  if (!result.errors.empty()) {
    std::cerr << result.errors;
    std::cerr.flush();
  }
  std::string shown;
  const std::string& out = result.output;
  // Pieces as a 1024-byte line buffer reads them: a line, or 1023 bytes.
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    size_t end = nl == std::string::npos ? out.size() : nl + 1;
    if (end - at > 1023) end = at + 1023;
    shown += indent;
    shown.append(out, at, end - at);
    at = end;
  }
  std::cout << shown << "\n";
  std::cout.flush();
  return false;
}

bool PopenCmd(const char* heading, const char* command, const char* indent) {
  // The command line is one of the tool's own; the shell is what it asks.
  return PopenArgv(heading, {"/bin/sh", "-c", command}, indent);
}

void PrintCommand(const char* const* argv) {
  if (Empty(argv)) return;
  for (const char* const* a = argv; *a != nullptr; ++a) std::cout << *a << " ";
  std::cout << "\n";
}

void PrintCommandStatus(const char* const* argv, int status) {
  if (Empty(argv)) return;
  if (status == -1 || (status & 0x7f) != 0) {
    std::cout << "Error: cannot run " << argv[0] << "\n";
  } else if (status != 0) {
    std::cout << "Error: " << argv[0] << " exited with status " << WEXITSTATUS(status) << "\n";
  }
}

std::string GetIsaInfo() { return std::string(); }

void ShowDiagInstallationIntegrity(LinkstatContext&) {
  std::cout << INDENT0 << "Installation Integrity\n";
  Verdict(installcmd::kPackage, "Cannot determine whether the Ostrel package is installed.",
          "Ostrel package is not properly installed.", "Ostrel package has been installed successfully.");
  if (HasServiceManager()) {
    Verdict(installcmd::kService, "Cannot determine whether the Ostrel service is installed.",
            "Ostrel service is not properly installed.", "Ostrel service has been installed successfully.");
  }
  std::cout.flush();
}

void ShowDiagOstrelStatus(LinkstatContext& ctx) {
  std::cout << INDENT0 << "Quorvane Hestrane Status\n";
  if (!ctx.isJoined) {
    std::cout << INDENT1 << "Not joined to any domain" << "\n";
    return;
  }
  std::cout << INDENT1 << ModeText(GetIdlinkdStatus()) << "\n";
}

int ShowInstallationIntegrity() {
  std::cout << "\nInstalled Ostrel package information:\n";
  RunTable(installcmd::kPackage, true);
  if (HasServiceManager()) {
    std::cout << "\nInstalled Ostrel service information:\n";
    RunTable(installcmd::kService, true);
  }
  return 0;
}

int ShowPatchLevels() { return RunTable(installcmd::kPatchLevels, false); }
int ShowPKGVerify() { return RunTable(installcmd::kPackageVerify, false); }
// No 32-bit kernel here: GetIsaInfo is empty, so every entry is examined.
int ShowPamLddInfo() { return RunTable(installcmd::kPamLdd, false); }
int ShowNssLddInfo() { return RunTable(installcmd::kNssLdd, false); }
