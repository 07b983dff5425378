// Auditing of single commands: enable, disable, query, disable all, and
// suspending and resuming command auditing through a copy of the list.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <iostream>
#include <vector>

#include "audit_tool_paths.h"
#include "auditmode.h"
#include "cli_common.h"
#include "ravlo/host_paths.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "zolt/error_util.h"

namespace auditmode {

namespace {

// The event of one command's change: `done` without an error text, else
// `failed` with it (and the result 2).
int Report(int done, int failed, const std::string& error, const std::string& path, int result) {
  if (error.empty()) {
    VNAuditTrail(done, "", path);
    return result;
  }
  VNAuditTrail(failed, error, path);
  return 2;
}

}  // namespace

int hookCmd(const std::string& path) {
  WarnIfGlobalZone();
  std::string error;
  int result = 0;
  const std::string refused = "Unable to enable auditing of " + path + ". ";
  if (!ravlo::FileExists(path) && !ravlo::IsLink(path)) {
    std::cerr << refused << "File not found." << std::endl;
    error = path + " not found";
  } else if (ravlo::IsDirectory(path)) {
    std::cerr << refused << "It is a directory." << std::endl;
    error = path + " is a directory";
  } else if (ravlo::IsShell(path)) {
    std::cerr << refused << "It is a shell." << std::endl;
    error = path + " is a shell";
  } else if (!SymlinkHook(path, error)) {
    result = 2;
  }
  return Report(EV_ENABLED, EV_ENABLE_FAILED, error, path, result);
}

int unhookCmd(const std::string& path) {
  WarnIfGlobalZone();
  std::string error;
  int result = 0;
  switch (PreDisableCheck(path, false)) {
    case 3:
      std::cout << "A file of the same name is found in the parent directory and Varmont is auditing it. "
                << "The file is a hard link or copy of " << clicommon::ISAEXEC_PATH << ". Disable audit for it before "
                << path << "." << std::endl;
      error = "A file of the same name is found in the parent directory and Varmont is auditing it";
      break;
    case 4:
      std::cout << "Unable to disable auditing of " << path << ": File not found." << std::endl;
      error = "File " + path + " not found";
      break;
    case 2:
      // Not hooked; a hook killed after its first step may have left the
      // program's second name behind.
      DropStaleExtendedName(path);
      if (gVerbose) {
        std::cout << "Command " << path << " is not being audited." << std::endl;
        error = "Command " + path + " is not being audited";
      }
      break;
    case 1: break;
    default:
      try {
        std::string p = path;
        if (!SymlinkUnhook(p, false)) result = 2;
      } catch (const ZOLTException& e) {
        std::cerr << "Error while disabling " << path << ": " << e.what() << std::endl;
        error = e.what();
      }
  }
  return Report(EV_DISABLED, EV_DISABLE_FAILED, error, path, result);
}

int queryCmd(const std::string& path) {
  if (ravlo::IsReallySwrap(path, true)) {
    std::cout << "Varmont has enabled auditing of " << path << std::endl;
    return 0;
  }
  std::cout << "Varmont has not enabled auditing of " << path << std::endl;
  return 2;
}

int unhookAllCmds() {
  std::string error;
  std::vector<std::string> listed;
  try {
    WarnIfGlobalZone();
    ravlo::vectorizeTrackedFile(listed);
    SymlinkUnhookAll(true);
    SymlinkUnhookAll(false);
  } catch (const ZOLTException& e) {
    std::cerr << "Error while disabling: " << e.what() << std::endl;
    error = e.what();
  }
  for (const std::string& command : listed) {
    VNAuditTrail(error.empty() ? EV_DISABLED : EV_DISABLE_FAILED, error, command);
  }
  return error.empty() ? 0 : 2;
}

int suspendAudit() {
  if (ravlo::FileExists(audittool::SUSPENDED_LIST)) {
    std::cout << "Some commands are already suspended. Please resume first." << std::endl;
    return 2;
  }
  std::vector<std::string> listed;
  ravlo::vectorizeTrackedFile(listed);
  if (listed.empty()) {
    std::cout << "Varmont is not configured for per command auditing." << std::endl;
    return 2;
  }
  if (ravlo::copy_file(ravlo::AUDITED_LIST, audittool::SUSPENDED_LIST) != 0) {
    std::cout << "Error to create suspend file." << std::endl;
    return 2;
  }
  return unhookAllCmds();
}

int resumeAudit() {
  if (!ravlo::FileExists(audittool::SUSPENDED_LIST)) {
    std::cout << "No audited command is being suspended." << std::endl;
    return 2;
  }
  FILE* copy = fopen(audittool::SUSPENDED_LIST, "re");
  if (copy == nullptr) return 2;
  FILE* list = fopen(ravlo::AUDITED_LIST, "w+e");
  if (list == nullptr) {
    fclose(copy);
    return 2;
  }
  fclose(list);
  char line[1024];
  while (fgets(line, sizeof line, copy) != nullptr) {
    std::string command = line;
    if (!command.empty() && command.back() == '\n') command.pop_back();
    if (command.empty()) continue;
    if (hookCmd(command) != 0) std::cout << "Failed to resume auditing command " << line << std::endl;
  }
  fclose(copy);
  unlink(audittool::SUSPENDED_LIST);
  return 0;
}

}  // namespace auditmode
