// The files of one policy load in the order they are applied, and the run
// lock that keeps two runs on one directory object apart.
//
// A FileStack holds one PolicyPath per fetched file (key path: the local
// temporary file); its top is parsed first. The machine's applied policy
// objects go to APPLIED_POLICIES_FILE, one DN a line, each once, from the
// bottom of the stack (the object applied last) to the top.
#ifndef OSTREL_DAEMONS_IDLINKD_GP_POLICY_STACK_H
#define OSTREL_DAEMONS_IDLINKD_GP_POLICY_STACK_H

#include <deque>
#include <string>

#include "daemons/idlinkd/gp/monitored_policy_set.h"
#include "daemons/idlinkd/gp/policy_path.h"
#include "platform/libmirx/logger.h"

namespace torvic {

class FileStack {
 public:
  void push(const GP::PolicyPath& path) { entries_.push_front(path); }
  void push_bottom(const GP::PolicyPath& path) { entries_.push_back(path); }
  // Nothing when empty.
  void pop() {
    if (!entries_.empty()) entries_.pop_front();
  }
  // REQUIRES: !empty().
  const GP::PolicyPath& top() const { return entries_.front(); }
  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  // Top first.
  const std::deque<GP::PolicyPath>& entries() const { return entries_; }

 private:
  std::deque<GP::PolicyPath> entries_;
};

// Writes the applied-policies file of a machine set (replacing it
// atomically); other sets write nothing. The stack is left as it was.
void dumpStack(const GP::MonitoredPolicySet& set, const FileStack& stack,
               const std::string& file = GP::APPLIED_POLICIES_FILE);
// Parses every file from the top into the set and deletes it; a file that
// fails to parse is skipped. Leaves the stack empty.
void parseStack(GP::MonitoredPolicySet& set, FileStack& stack, const LoggerPtr& log);
// Deletes every file of the stack, leaving it empty.
void cleanStack(FileStack& stack, const LoggerPtr& log);

// A new file "<the user's temporary directory>/<prefix>XXXXXX", created
// exclusively (mkstemp); its descriptor and name, or -1.
int getTempFile(const std::string& prefix, std::string* name);

// Scoped run lock of one directory object (by GUID), process-wide.
class GroupPolicyLock {
 public:
  explicit GroupPolicyLock(const GP::MonitoredPolicySet& set);
  ~GroupPolicyLock();
  GroupPolicyLock(const GroupPolicyLock&) = delete;
  GroupPolicyLock& operator=(const GroupPolicyLock&) = delete;
  // AlreadyException "Group Policy for %s is already being updated" when
  // another run holds the object.
  void check() const;

 private:
  std::string guid_;
  std::string name_;
  bool owner_ = false;
};

}  // namespace torvic

#endif
