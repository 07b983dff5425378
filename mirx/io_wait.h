// Waiting for one descriptor with poll(2).
#ifndef OSTREL_MIRX_IO_WAIT_H
#define OSTREL_MIRX_IO_WAIT_H

#include <sys/socket.h>
#include <sys/un.h>

// Waits up to `seconds` (0: no wait; negative: no limit, as with poll) for all
// of `events` (POLLIN, POLLOUT).
// 1 when ready; 0 after the time-out; -1 on a poll failure, and -1 with errno 0
// when the descriptor reports an error, a hang-up or is invalid, or lacks one of
// the requested events. Interrupted polls are repeated.
int IOWait(int descriptor, int seconds, short events);
// IOWait until `deadlineMs` on CLOCK_MONOTONIC (IOWaitNowMs), so that one
// deadline can bound several waits; a deadline already past polls once.
int IOWaitUntil(int descriptor, long long deadlineMs, short events);
// CLOCK_MONOTONIC in milliseconds.
long long IOWaitNowMs();
// IOWait for POLLOUT.
int SendWait(int descriptor, int seconds);
// IOWait for POLLIN.
int RecvWait(int descriptor, int seconds);

// Connects a non-blocking Unix-domain socket whose first connect found the
// listen queue full (EAGAIN: such a connect never stays in progress on
// Linux), waiting for a place in the queue until `connectTimeout` seconds
// have passed: a blocking connect bounded by the send time-out, repeated. The
// socket is non-blocking again on return. 0, or -1 with errno (ETIMEDOUT
// when the time ran out).
int ConnectWaitForQueue(int fd, const sockaddr_un& addr, socklen_t len, int connectTimeout);

#endif
