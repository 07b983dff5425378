#include "daemons/idlinkd/gp/policy_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "daemons/idlinkd/gp/gp_constants.h"
#include "daemons/idlinkd/gp/mappers.h"
#include "daemons/idlinkd/gp/policy_stack.h"
#include "daemons/idlinkd/gp/registry.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/file_util.h"

namespace torvic {

namespace {

constexpr unsigned int kDiskSpaceMin = 5120;  // kilobytes
const char* const kDiskSpaceFolders = "/,/var,/etc";

// Kerberos codes and what a failed run says about them.
struct KerberosReason {
  int code;
  const char* reason;
  int gpCode;
};
const KerberosReason kKerberosReasons[] = {
    {-1765328243, "Kerberos credentials not found for current user.", 6},
    {-1765328189, "Kerberos credentials not found for current user.", 6},
    {-1765328352, "User Kerberos credentials have expired.", 7},
    {-1765328347, "The clock skew is too great between this machine and the Domain Controller", 8},
    {-50, "LDAP SASL Internal Error", 9},
};

void CheckDiskSpace() {
  const unsigned int min = Props().getUInt(PN::GP_DISK_SPACE_MIN, kDiskSpaceMin);
  if (min == 0) return;
  // Held here: a range over the temporary's target would outlive it.
  const auto folders = Props().getValueList(PN::GP_DISK_SPACE_CHECK_FOLDERS, kDiskSpaceFolders);
  for (const std::string& folder : *folders) {
    unsigned long long kb = 0;
    if (GetFreeSpaceSize(folder, kb) != 0) continue;
    if (kb <= min)
      TORVIC_THROW(GPException, 10, "Free disk space of %s lower than %lld KBytes",
                   folder.c_str(), static_cast<long long>(min));
  }
}

}  // namespace

bool PolicyLoader::isUserLoggedIn(const std::string& unixName) { return IsUserLoggedIn(unixName); }

torvic::Path registryBasePath(const GP::MonitoredPolicySet& set) {
  std::string dir;
  if (set.vazType() == GP::MACHINE) {
    dir = Props().getProperty(PN::GP_MACHINE_REGISTRY, GP_MACHINE_REGISTRY_DIR);
  } else if (set.vazType() == GP::USER) {
    dir = Props().getProperty(PN::GP_USER_REGISTRY, GP_USER_REGISTRY_DIR);
    // The name picks a directory as root: one plain name only.
    const std::string name = set.name();
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
      TORVIC_THROW(GPException, 4, "Invalid user name for a policy directory: %s", name.c_str());
    if (dir.empty() || dir.back() != '/') dir += '/';
    dir += name;
  } else {
    TORVIC_THROW(GPException, 4, "Invalid vazType! %s", set.vazType().c_str());
  }
  torvic::Path path(dir);
  if (!torvic::Path::exists(path)) torvic::Path::createDirectories(path, 0755);
  return path;
}

void findOldPolicies(const torvic::Path& dir, GP::MonitoredPolicySet& set) {
  const std::string root = dir.realString();
  std::vector<std::string> found;
  if (GP::SearchFile(GP::REGFILENAME, root, found) >= 0) {
    for (const std::string& f : found) set.addOldFile(torvic::Path(f));
  }
  std::vector<std::string> previous;
  if (GP::SearchFile(GP::BACKUPFILE, root, previous) < 0) return;
  for (const std::string& p : previous) {
    const std::string beside = p.substr(0, p.rfind('/') + 1) + GP::REGFILENAME;
    struct stat st;
    if (lstat(beside.c_str(), &st) != 0) unlink(p.c_str());
  }
}

void writeAndExecute(GP::MonitoredPolicySet& set, bool loaded, GP::MapperMode mode,
                     const LoggerPtr& log) {
  std::string step = "get registry base";
  try {
    const torvic::Path dir = registryBasePath(set);
    if (loaded) {
      step = "write policy";
      set.writePolicy(dir);
    } else {
      step = "copy policy";
      set.copyPolicy();
    }
    step = "update GP controlled values";
    set.updateGPControlledValues(!loaded);
    step = "execute mappers";
    set.executeMappers(mode);
    if (loaded) {
      step = "write policy report";
      set.writePolicyReport(dir, true);
    }
    set.clear();
  } catch (const TORVICException& e) {
    TORVIC_LOG(log, Logger::WARN, "Cannot %s: %s", step.c_str(), e.what());
    set.clear();
    throw;
  }
}

void updatePolicy(GP::MonitoredPolicySet& set, GP::MapperMode mode, bool force,
                  bool machineReady, PolicyLoader& loader, const LoggerPtr& log) {
  CheckDiskSpace();
  const std::string name = set.name();
  if (force || set.vazType() == GP::MACHINE || loader.isUserLoggedIn(name)) {
    TORVIC_LOG(log, Logger::DEBUG, "updating policy for %s", name.c_str());
    std::string step = "lock policy";
    try {
      GroupPolicyLock lock(set);
      lock.check();
      step = "load policy";
      set.clear();
      // The applied files, so that a run that loads nothing copies them.
      findOldPolicies(registryBasePath(set), set);
      bool loaded = false;
      if (set.vazType() == GP::USER && !machineReady) {
        TORVIC_LOG(log, Logger::DEBUG,
                   "Machine policy not loaded yet. Will execute old policy without loading user "
                   "policy %s from DC.",
                   name.c_str());
        step = "execute policy";
      } else {
        loaded = loader.loadPolicy(set);
        if (loaded) {
          TORVIC_LOG(log, Logger::DEBUG,
                     "Successfully loaded policy %s from DC. Will write and execute policy.",
                     name.c_str());
          step = "write & execute policy";
        } else {
          TORVIC_LOG(log, Logger::WARN, "Can not load policy %s from DC. Will execute old policy.",
                     name.c_str());
          step = "execute policy";
        }
      }
      writeAndExecute(set, loaded, mode, log);
    } catch (const AlreadyException& e) {
      TORVIC_LOG(log, Logger::INFO, "Cannot %s for %s: %s", step.c_str(), name.c_str(), e.what());
      throw;
    } catch (const KerberosException& e) {
      set.backoffUpdate(false);
      std::string text = "Cannot " + step + " for " + name + ": ";
      int code = 12;
      for (const KerberosReason& r : kKerberosReasons) {
        if (r.code == e.rc()) {
          text += r.reason;
          code = r.gpCode;
          break;
        }
      }
      if (code == 12)
        text += "Unknown Kerberos error code " + std::to_string(e.rc()) + ": " + e.what();
      TORVIC_LOG(log, Logger::WARN, "%s", text.c_str());
      throw GPException(code, text.c_str(), __FILE__, __LINE__, "GPException");
    } catch (const TORVICException& e) {
      set.backoffUpdate(false);
      TORVIC_LOG(log, Logger::WARN, "Cannot %s for %s: %s", step.c_str(), name.c_str(), e.what());
      throw;
    }
  } else {
    TORVIC_LOG(log, Logger::DEBUG, "not updating policy for %s", name.c_str());
  }
  set.setLastUpdate();
  set.scheduleNextUpdate();
}

}  // namespace torvic
