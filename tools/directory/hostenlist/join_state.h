// The join-in-progress state: while a join runs, the marker file tells the
// rest of the system that the host is not joined; an earlier join that did
// not finish leaves the marker, and its data directory is cleared.
#ifndef OSTREL_TOOLS_DIRECTORY_HOSTENLIST_JOIN_STATE_H
#define OSTREL_TOOLS_DIRECTORY_HOSTENLIST_JOIN_STATE_H

#include <string>

#include "platform/libmirx/logger.h"

class JoinState {
 public:
  JoinState(torvic::LoggerPtr logger, bool verbose, bool precreate);
  ~JoinState();
  JoinState(const JoinState&) = delete;
  JoinState& operator=(const JoinState&) = delete;

  // Throws torvic::IOException when the marker cannot be made.
  void start();
  // Removes the marker (a precreate: its data directory); rethrows.
  void cleanup();
  void cleanupdatadir();

 private:
  torvic::LoggerPtr logger_;
  bool verbose_;
  bool precreate_;
  bool started_ = false;
};

namespace torvic {

// The persisted settings of a join in the data directory.
class KSets {
 public:
  KSets();
  virtual ~KSets();
  // Clears the settings a join writes (`name` empty: all of them).
  void clean(const std::string& name, bool keepDomain);

 private:
  std::string dir_;
};

}  // namespace torvic

#endif
