// Group commit of the single-file block queues. A queue's first change after
// a sync opens a window (its marked master made durable first); one thread per
// process syncs every open window once per window period and closes the
// windows of queues that did not change during a whole period. The window
// steps themselves are DBQSingle's (dbq_group_commit.cc).
#ifndef OSTREL_LIB_RAVLO_SPOOL_DBQ_GROUP_COMMIT_H
#define OSTREL_LIB_RAVLO_SPOOL_DBQ_GROUP_COMMIT_H

#include <condition_variable>
#include <mutex>
#include <set>

namespace zolt {

class DBQSingle;

// The background committer: started with the first window, lives for the
// process.
class GroupCommitter {
 public:
  static GroupCommitter& instance();

  void add(DBQSingle* q);
  // Waits until the committer is not working on `q`, then forgets it.
  void remove(DBQSingle* q);

 private:
  void loop();

  static GroupCommitter* current_;
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::set<DBQSingle*> queues_, pinned_;
  bool started_ = false;
};

}  // namespace zolt

#endif
