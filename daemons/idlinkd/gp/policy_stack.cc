#include "daemons/idlinkd/gp/policy_stack.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "lib/client_common/file_replace.h"
#include "mirx/secrets/secret_files.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

std::mutex gMutex;
std::map<std::string, bool> gUpdateInProgress;

std::string FileOf(const GP::PolicyPath& path) { return path.keyPath.realString(); }

}  // namespace

void dumpStack(const GP::MonitoredPolicySet& set, const FileStack& stack, const std::string& file) {
  if (set.vazType() != GP::MACHINE) return;
  std::set<std::string> written;
  std::ostringstream out;
  for (auto it = stack.entries().rbegin(); it != stack.entries().rend(); ++it) {
    if (written.insert(it->policyDN()).second) out << it->policyDN() << "\n";
  }
  ReplaceFile(file, out.str());
}

void parseStack(GP::MonitoredPolicySet& set, FileStack& stack, const LoggerPtr& log) {
  const std::string kind = set.vazType(), name = set.name();
  const int size = static_cast<int>(stack.size());
  TORVIC_LOG(log, Logger::DEBUG, "GPO stack:  %s  %s  loopback [%c]  size [%d]", kind.c_str(),
             name.c_str(), set.loopbackMode() != GP::LOOPBACK_NONE ? 'Y' : 'N', size);
  int n = 0;
  for (auto it = stack.entries().rbegin(); it != stack.entries().rend(); ++it) {
    TORVIC_LOG(log, Logger::DEBUG, "%-2d  enforced [%c]  GPO [%s]", ++n,
               it->isEnforced() ? 'Y' : ' ', it->policyName().c_str());
  }
  n = 0;
  const std::string cache = set.credsCacheName();
  while (!stack.empty()) {
    const GP::PolicyPath entry = stack.top();
    const std::string file = FileOf(entry);
    TORVIC_LOG(log, Logger::DEBUG,
               "fileStack: %s %s %d/%d policyName[%s] loopback[%d] credsCache[%s] policyPath[%s]",
               kind.c_str(), name.c_str(), ++n, size, entry.policyName().c_str(),
               static_cast<int>(set.loopbackMode()), cache.c_str(), file.c_str());
    try {
      set.parse(entry);
      unlink(file.c_str());
      TORVIC_LOG(log, Logger::DEBUG, "unlinked file:%s", file.c_str());
    } catch (const std::exception& e) {
      if (!file.empty()) {
        unlink(file.c_str());
        TORVIC_LOG(log, Logger::DEBUG, "unlinked file:%s - TORVICException:%s", file.c_str(),
                   e.what());
      }
      TORVIC_LOG(log, Logger::DEBUG, "Skipping file %s: %s",
                 file.empty() ? "(null)" : file.c_str(), e.what());
    }
    stack.pop();
  }
}

void cleanStack(FileStack& stack, const LoggerPtr& log) {
  TORVIC_LOG(log, Logger::DEBUG, "cleanup filestack");
  while (!stack.empty()) {
    const std::string file = FileOf(stack.top());
    if (!file.empty()) {
      unlink(file.c_str());
      TORVIC_LOG(log, Logger::DEBUG, "unlinked tempfile: %s", file.c_str());
    }
    stack.pop();
  }
}

int getTempFile(const std::string& prefix, std::string* name) {
  char dir[256];
  if (GetQuorvaneTempDirForCurrentUser(dir, sizeof dir) != 0) return -1;
  std::string path = std::string(dir) + "/" + prefix + "XXXXXX";
  int fd = mkostemp(&path[0], O_CLOEXEC);
  if (fd >= 0) *name = path;
  return fd;
}

GroupPolicyLock::GroupPolicyLock(const GP::MonitoredPolicySet& set)
    : guid_(set.objguid().toString()), name_(set.name()) {
  std::lock_guard<std::mutex> lock(gMutex);
  bool& busy = gUpdateInProgress[guid_];
  if (!busy) {
    busy = true;
    owner_ = true;
  }
}

GroupPolicyLock::~GroupPolicyLock() {
  if (!owner_) return;
  std::lock_guard<std::mutex> lock(gMutex);
  gUpdateInProgress[guid_] = false;
}

void GroupPolicyLock::check() const {
  if (!owner_)
    TORVIC_THROW(AlreadyException, 0, "Group Policy for %s is already being updated",
                 name_.c_str());
}

}  // namespace torvic
