// Hooking single programs in place and undoing it, the order in which
// programs are unhooked, and the fallback shell.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "audit_tool_paths.h"
#include "auditmode.h"
#include "cli_common.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_inventory.h"
#include "ravlo/shell_list.h"
#include "zolt/error_util.h"
#include "zolt/file_util.h"
#include "zolt/zolt_string.h"

namespace auditmode {

namespace {

const char kPerUserPrefix[] = "/usr/bin/swrap_";

std::string Extension() { return gExtension; }

std::string WrapperName() {
  return gSettings->getProperty(ravlo::WRAPPER_NAME_KEY, ravlo::WRAPPER_NAME_DEFAULT);
}

void SetInProgress(const std::string& path) {
  size_t n = std::min(path.size(), kPathBuffer - 1);
  memcpy(gInProgress, path.data(), n);
  gInProgress[n] = '\0';
}

void ClearInProgress() { gInProgress[0] = '\0'; }

std::string ErrnoText(int err) { return std::to_string(err) + " " + strerror(err); }

// "/usr/bin/swrap" + the path with every '/' as '_'.
std::string PerUserLink(const std::string& program) {
  std::string link = program;
  std::replace(link.begin(), link.end(), '/', '_');
  return ravlo::PER_USER_SHELL_PREFIX + link;
}

// A fresh name in `dir` for the link that is renamed over the program.
std::string TemporaryLinkPath(const std::string& path) {
  return path + ".vnlink." + std::to_string(getpid());
}

}  // namespace

// An extended name that is a second name of the program itself is what a
// hook interrupted before its link leaves: it is dropped. True when dropped.
bool DropStaleExtendedName(const std::string& path, const std::string& extended) {
  struct stat p, e;
  if (lstat(path.c_str(), &p) != 0 || lstat(extended.c_str(), &e) != 0) return false;
  if (p.st_dev != e.st_dev || p.st_ino != e.st_ino) return false;
  return unlink(extended.c_str()) == 0;
}

bool DropStaleExtendedName(const std::string& path) {
  return DropStaleExtendedName(path, path + Extension());
}

int copy_file_warn(const zolt::LoggerPtr& logger, const char* source, const char* target) {
  int rc = ravlo::copy_file(source, target);
  if (rc != 0) {
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Error in copying %s to %s (errno=%d %s)", source, target, rc,
             strerror(rc));
  }
  return rc;
}

bool SymlinkHook(const std::string& path, std::string& error) {
  std::string name = ravlo::base(path);
  if (ravlo::IsLink(path)) {
    std::string target;
    if (!GetSymLinkPath(path.c_str(), target)) {
      error = path + " is not accessible";
      std::cout << error << "." << std::endl;
      return false;
    }
    if (ravlo::IsReallySwrap(path, true)) {
      if (gVerbose) std::cout << path << " has already been audited by Varmont. Ignore." << std::endl;
      return true;
    }
    if (target == audittool::AUDIT_LAUNCH || target == audittool::PRIV_LAUNCH) {
      std::string script = std::string(audittool::LAUNCH_SCRIPT_DIR) + name;
      if (ravlo::FileExists(script)) {
        error = path + " is a wrapper script of " + name;
        std::cout << error << ".\nPlease enable auditing of " << script << " instead." << std::endl;
      } else {
        error = path + " is a wrapper script of " + script;
        std::cout << error << ".\nHowever, " << script << "could not be accessed.\n"
                  << "Please check the accessibility of the file." << std::endl;
      }
      return false;
    }
    error = path + " is a link to " + target;
    std::cout << error << ".\nPlease enable auditing of " << target << " instead." << std::endl;
    return false;
  }
  if (ravlo::IsReallySwrap(path, true) || name == "auditlaunch" || name == "pellum" || name == "privlaunch") {
    error = path + " is a component of Quorvane product that Varmont should not audit";
    std::cout << error << ". Ignore." << std::endl;
    return false;
  }
  if (IsIsaexecBinary(path)) {
    error = path + " is a hard link or copy of " + clicommon::ISAEXEC_PATH;
    std::cout << error << std::endl;
    std::vector<std::string> targets = getIsaexecTargets(path);
    if (targets.empty()) {
      std::cout << " Please run \"isalist\" to find and enable the real executable behind "
                << clicommon::ISAEXEC_PATH << " first. It is not currently enabled." << std::endl;
      return false;
    }
    std::cout << "    Enabling " << targets.front() << " as well" << std::endl;
    if (!ravlo::IsLink(targets.front())) SymlinkHookHelper(targets.front());
    SymlinkHookHelper(path);
    return false;
  }
  if (!SymlinkHookHelper(path)) {
    error = "Cannot enable auditing on " + path;
    return false;
  }
  return true;
}

bool SymlinkHookHelper(const std::string& path) { return SymlinkHookReal(path); }

// The program's name never goes missing: the extended name is added as a
// second name of the program, then a link made under a temporary name is
// renamed over the program's name in one step.
bool SymlinkHookReal(const std::string& path) {
  std::string extension = Extension();
  SetInProgress(path);
  if (path.size() > extension.size() &&
      path.compare(path.size() - extension.size(), extension.size(), extension) == 0) {
    std::cerr << "Cannot enable auditing on " << path << " as it may cause a recursive reference" << std::endl;
    return false;
  }
  std::string wrapper = WrapperName();
  std::string copy = zolt::dirname(path) + "/" + wrapper;
  if (ravlo::copy_file(audittool::COMMAND_WRAPPER, copy.c_str()) != 0) {
    std::cerr << "Unable to place " << wrapper << " at:" << copy << ". Skipping " << path << std::endl;
    return false;
  }
  std::string extended = path + extension;
  DropStaleExtendedName(path, extended);
  if (link(path.c_str(), extended.c_str()) != 0) {
    int err = errno;
    if (err == EROFS) {
      std::cerr << "Cannot enable auditing on " << path
                << " as it is located on a read only filesystem or this is a sparse zone." << std::endl;
    } else {
      std::cerr << "Unable to rename " << path << " to " << extended << " errno: " << ErrnoText(err) << std::endl;
    }
    return false;
  }
  std::string temporary = TemporaryLinkPath(path);
  unlink(temporary.c_str());
  if (symlink(wrapper.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), path.c_str()) != 0) {
    int err = errno;
    unlink(temporary.c_str());
    std::cerr << "Unable to symlink " << path << " errno: " << err << ". Replacing original command file."
              << std::endl;
    if (unlink(extended.c_str()) != 0) {
      std::cerr << "Unable to rename " << path << " errno: " << errno << std::endl;
    }
    return false;
  }
  trackAuditedApp(path);
  ClearInProgress();
  if (gVerbose) std::cout << "Enabled auditing of " << path << std::endl;
  return true;
}

bool SymlinkUnhook(std::string& path, bool perUser) {
  std::string extension = Extension();
  SetInProgress(path);
  std::string listed = path;
  std::string program = path;
  try {
    if (!perUser) {
      std::string extended = path + extension;
      if (DropStaleExtendedName(path, extended) || !ravlo::FileExists(extended)) {
        ClearInProgress();
        return true;
      }
      // One step: the link is replaced by the real program.
      if (rename(extended.c_str(), path.c_str()) != 0) {
        int err = errno;
        std::cerr << "Unable to rename from " << extended << " to " << path << " errno: " << err << " ("
                  << strerror(err) << ")" << std::endl;
        return false;
      }
      removeAuditedApp(path);
    } else {
      std::string link;
      if (path.compare(0, strlen(kPerUserPrefix), kPerUserPrefix) == 0) {
        link = path;
        program = "/" + path.substr(path.find('_') + 1);
        std::replace(program.begin(), program.end(), '_', '/');
        ravlo::usR2usrForSolarisKsh(program);
        path = program;
      } else {
        link = PerUserLink(path);
      }
      listed = link;
      if (!ravlo::IsLink(link)) {
        if (gVerbose) {
          std::cerr << link << " does not exist, or is not a link to sesswrap.  Skipping." << std::endl;
        }
        return true;
      }
      if (!ravlo::IsReallySwrap(link, true)) return true;
      std::string temporary = TemporaryLinkPath(link);
      unlink(temporary.c_str());
      if (symlink(program.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link.c_str()) != 0) {
        unlink(temporary.c_str());
        std::cerr << "Unable to link " << link << " to " << program << " users with " << link
                  << " as their shell may not be able to log in." << std::endl;
        return false;
      }
      removeAuditedApp(link);
    }
  } catch (const zolt::IOException& e) {
    std::cerr << "Unable to remove " << listed << " from the audit tracking file: " << e.what() << "\n"
              << listed << " may incorrectly report that it is being audited." << std::endl;
    return false;
  }
  ClearInProgress();
  if (gVerbose) {
    if (perUser) {
      std::cout << "Disabled per-user auditing of " << program << std::endl;
    } else {
      std::cout << "Varmont stops auditing " << path << std::endl;
    }
  }
  return true;
}

int PreDisableCheck(const std::string& path, bool perUser) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return 4;
  if (!perUser && !ravlo::IsReallySwrap(path, false)) return ravlo::IsReallySwrap(path, true) ? 1 : 2;
  std::string up = zolt::dirname(zolt::dirname(path));
  if (up.empty()) return 0;
  std::string candidate = up + "/" + ravlo::base(path);
  if (candidate != path && IsHookedBySymlink(candidate) && IsIsaexecBinary(candidate + Extension())) {
    std::vector<std::string> targets = getIsaexecTargets(candidate);
    if (!targets.empty() && targets.front() == path) return 3;
  }
  return 0;
}

void SymlinkUnhookAll(bool perUser) {
  std::vector<std::string> entries = ravlo::getAvailableShells(true, true, true, true);
  ravlo::vectorizeTrackedFile(entries);
  for (;;) {
    std::vector<std::string> deferred;
    for (std::string entry : entries) {
      switch (PreDisableCheck(entry, perUser)) {
        case 0: SymlinkUnhook(entry, perUser); break;
        case 3: deferred.push_back(entry); break;
        case 4:
          if (!perUser) std::cout << "Unable to disable auditing of " << entry << ": File not found." << std::endl;
          break;
        case 2:
          if (gVerbose) std::cout << "Command " << entry << " is not being audited." << std::endl;
          break;
        default: break;
      }
    }
    if (deferred.empty() || deferred.size() >= entries.size()) return;
    entries = deferred;
  }
}

bool CreateFallbackShell(const zolt::LoggerPtr& logger) {
  std::string fallback = gSettings->getProperty(audittool::FALLBACK_NAME_KEY, audittool::FALLBACK_NAME_DEFAULT);
  auto sources = gSettings->getValueList(audittool::FALLBACK_SOURCE_KEY, audittool::FALLBACK_SOURCE_DEFAULT);
  for (const std::string& source : *sources) {
    if (!ravlo::FileExists(source) || ravlo::IsReallySwrap(source, true)) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Fallback shell source %s doesn't exist or not VN shell.",
               source.c_str());
      continue;
    }
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "Try to create fallback shell from %s", source.c_str());
    unlink(fallback.c_str());
    if (copy_file_warn(logger, source.c_str(), fallback.c_str()) != 0) continue;
    for (const char* dir : audittool::FALLBACK_SPARE_DIRS) {
      copy_file_warn(logger, source.c_str(), (std::string(dir) + ravlo::base(fallback)).c_str());
    }
    ZOLT_LOG(logger, zolt::Logger::DEBUG, "%s is good to use", source.c_str());
    break;
  }
  if (ravlo::FileExists(fallback)) return true;
  ZOLT_LOG(logger, zolt::Logger::DEBUG, "Fallback shell %s create failed.", fallback.c_str());
  return false;
}

}  // namespace auditmode
