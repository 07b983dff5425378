// Moving bytes of a session over its descriptors, with time-outs.
//
// Sockets are written with MSG_NOSIGNAL, so a peer that went away gives 405 and
// never a SIGPIPE; the process-wide signal disposition is never touched. For a
// non-socket descriptor with the ignore-SIGPIPE flag, SIGPIPE is blocked for
// the calling thread only and a pending one is discarded.
#ifndef OSTREL_MIRX_TRANSPORT_H
#define OSTREL_MIRX_TRANSPORT_H

#include <stddef.h>

#include "mirx/msg.h"

// Moves exactly `length` bytes. Each wait for readiness lasts up to `timeout`
// seconds; a time-out of 0 waits without limit. 0 on success (errno cleared);
// 405 when the peer closed, 409 after a time-out, 406 on any other failure.
// `isSocket` selects sendmsg/recvmsg over write/read. `reserved` is always null.
MsgStatus send_wrap(int fd, const void* data, size_t length, int timeout, int isSocket,
                    int ignoreSigpipe);
MsgStatus recv_wrap(int fd, void* buffer, size_t length, int timeout, int isSocket,
                    int ignoreSigpipe, void* reserved);

// The same with a deadline besides: no wait lasts past `deadlineMs`
// (IOWaitNowMs's clock, io_wait.h), whatever the peer does; 0 means none, and
// then a time-out of 0 waits without limit as above.
MsgStatus send_wrap_by(int fd, const void* data, size_t length, int timeout, long long deadlineMs,
                       int isSocket, int ignoreSigpipe);
MsgStatus recv_wrap_by(int fd, void* buffer, size_t length, int timeout, long long deadlineMs,
                       int isSocket, int ignoreSigpipe);

// recv_wrap_by for the first bytes of a reply to a request just sent: they
// are waited for before the first read.
MsgStatus recv_reply_by(int fd, void* buffer, size_t length, int timeout, long long deadlineMs,
                        int isSocket, int ignoreSigpipe);

// Overwrites `length` bytes with zeros and frees the buffer; nothing for null.
void shred(void* buffer, size_t length);

#endif
