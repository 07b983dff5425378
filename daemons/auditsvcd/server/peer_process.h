// What the kernel says about a local process ("/proc/<pid>/stat", the
// fields after the command name), for checking what a client claims about
// itself.
#ifndef OSTREL_AUDITSVCD_PEER_PROCESS_H
#define OSTREL_AUDITSVCD_PEER_PROCESS_H

#include <stdint.h>
#include <sys/types.h>

#include <string>

struct ProcessFacts {
  char state = 0;  // 'Z' for a process that ended and was not yet waited for
  int parent = 0;
  int session = -1;
  uint64_t ttyDevice = 0;  // the controlling terminal's device, 0 for none
  uint64_t startTime = 0;  // clock ticks after boot
};

// False when the process does not exist or its record cannot be read.
bool ReadProcessFacts(int pid, ProcessFacts& facts);
// The device number of the terminal `tty` ("/dev/pts/3", or "pts/3" below
// "/dev"); 0 when it is no character device.
uint64_t TerminalDevice(const std::string& tty);
// True while the process `pid` that started at `startTime` still runs (an
// ended process not yet waited for does not).
bool ProcessStillRuns(int pid, uint64_t startTime);
// The parent of `pid` from "/proc/<pid>/stat" (0 when it cannot be read).
int get_process_parent_id(int pid);

// The claims of a session start or resume against the kernel's view of the
// peer `peerPid`: "" when they hold, else what does not. `wrapper` and
// `parent` are 0, `sessionId` -1 and `tty` "" when the message does not
// carry them.
std::string CheckPeerClaims(long peerPid, int wrapper, int parent, int sessionId, const std::string& tty);

#endif
