// Whole-buffer reads and writes on a descriptor. All of them restart after a
// signal (EINTR) and carry on after a short transfer, so a caller sees only
// three outcomes: all bytes moved, the end of the file, or an error.
#ifndef OSTREL_MIRX_FULL_IO_H
#define OSTREL_MIRX_FULL_IO_H

#include <stddef.h>
#include <sys/types.h>

// Reads until `len` bytes are in `buf` or the file ends. Returns the count
// read, which is below `len` only at the end of the file (0 when it was
// already there), or -1 with errno set on an error.
ssize_t ReadFull(int fd, void* buf, size_t len);

// Writes all `len` bytes of `buf`. Returns 0, or -1 with errno set on an
// error (EIO when the descriptor takes no bytes at all).
int WriteFull(int fd, const void* buf, size_t len);

// ReadFull and WriteFull at `offset` (pread, pwrite); the file's offset is
// left as it is.
ssize_t ReadFullAt(int fd, void* buf, size_t len, off_t offset);
int WriteFullAt(int fd, const void* buf, size_t len, off_t offset);

// WriteFull on a socket with send(2) and MSG_NOSIGNAL: a peer that has gone
// is EPIPE, never a SIGPIPE.
int SendFull(int fd, const void* buf, size_t len);

// ReadFull and SendFull bounded in time: before each part they wait at most
// `timeoutMs` (as poll(2): negative, no limit) for the descriptor, which may
// be blocking or not; a wait that runs out fails with ETIMEDOUT.
ssize_t ReadFullWithin(int fd, void* buf, size_t len, int timeoutMs);
int SendFullWithin(int fd, const void* buf, size_t len, int timeoutMs);

// One read that returns what is there, up to `len` bytes: restarted after a
// signal only. The count (0 at the end of the file), or -1 with errno set
// (EAGAIN on a non-blocking descriptor with nothing to read).
ssize_t ReadSome(int fd, void* buf, size_t len);

// One recv(2) with MSG_DONTWAIT: what is there, up to `len` bytes,
// restarted after a signal only. The count (0 when the peer closed), or -1
// with errno set (EAGAIN when nothing is there yet).
ssize_t RecvSome(int fd, void* buf, size_t len);

// SendFull with one deadline for the whole buffer (`deadlineMs` on
// CLOCK_MONOTONIC, in milliseconds), so that a peer taking the bytes slowly
// cannot stretch it: -1 with ETIMEDOUT once it passes, EPIPE when the socket
// takes no bytes at all.
int SendFullBy(int fd, const void* buf, size_t len, long long deadlineMs);

// ReadSome bounded in time: waits at most `timeoutMs` for input first (and
// again after EAGAIN). `len` > 0; -1 with ETIMEDOUT when the wait ran out.
ssize_t ReadSomeWithin(int fd, void* buf, size_t len, int timeoutMs);

#endif
