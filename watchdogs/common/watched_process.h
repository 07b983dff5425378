// The one daemon process a watchdog watches, held so that a recycled pid can
// never be signalled or waited for in its place: a pidfd taken at start
// (pidfd_open), or where the kernel has none, the process's start time in
// /proc/<pid>/stat, compared before every use.
#ifndef OSTREL_ULMO_WATCHDOG_WATCHED_PROCESS_H
#define OSTREL_ULMO_WATCHDOG_WATCHED_PROCESS_H

#include <sys/types.h>

#include <string>

class WatchedProcess {
 public:
  // Takes hold of `pid` now; a process that is already gone (or a zombie)
  // is held as gone.
  explicit WatchedProcess(pid_t pid);
  ~WatchedProcess();
  WatchedProcess(const WatchedProcess&) = delete;
  WatchedProcess& operator=(const WatchedProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while that very process has not ended. With false, errno is ESRCH.
  bool alive() const;
  // Sends `signal` to that process only; 0, or -1 with errno (ESRCH once it
  // has ended).
  int signal(int signal) const;
  // Waits up to `seconds` for the process to end; true when it has.
  bool waitGone(long seconds) const;
  // Whether the pidfd is used (false: the start-time fall-back).
  bool usesPidfd() const { return pidfd_ >= 0; }

  // The start time (field 22 of /proc/<pid>/stat) and whether the process
  // is a zombie; false when the file cannot be read or parsed.
  static bool ReadStartTime(pid_t pid, unsigned long long* start, bool* zombie);
  // For tests of the fall-back: forget the pidfd and keep the start time.
  void dropPidfdForTest();

 private:
  pid_t pid_;
  int pidfd_ = -1;
  unsigned long long startTime_ = 0;
  bool known_ = false;  // the start time was read
};

#endif
