// Whole-buffer reads and writes on a descriptor. Both restart after a signal
// (EINTR) and carry on after a short transfer, so a caller sees only three
// outcomes: all bytes moved, the end of the file, or an error.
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

#endif
