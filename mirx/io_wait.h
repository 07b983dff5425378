// Waiting for one descriptor with poll(2).
#ifndef OSTREL_MIRX_IO_WAIT_H
#define OSTREL_MIRX_IO_WAIT_H

// Waits up to `seconds` (0: no wait) for all of `events` (POLLIN, POLLOUT).
// 1 when ready; 0 after the time-out; -1 on a poll failure, and -1 with errno 0
// when the descriptor reports an error, a hang-up or is invalid, or lacks one of
// the requested events. Interrupted polls are repeated.
int IOWait(int descriptor, int seconds, short events);
// IOWait for POLLOUT.
int SendWait(int descriptor, int seconds);
// IOWait for POLLIN.
int RecvWait(int descriptor, int seconds);

#endif
