// Socket primitives of the legacy protocol.
//
// Both wait with the time-out of the setting PN::MIRX_TIMEOUT (seconds,
// default 300, read afresh at every wait), log on "mirx.sockio" and throw
// torvic::ConnectionBrokenException or torvic::TimeoutException; neither
// closes the socket.
#ifndef OSTREL_PLATFORM_LIBMIRX_IPC_SOCKIO_H
#define OSTREL_PLATFORM_LIBMIRX_IPC_SOCKIO_H

#include <stddef.h>

namespace torvic {

// Writes all `length` bytes (short sends are continued, signals retried; never
// raises SIGPIPE) and returns `length`. The flag is accepted and not used.
int writeMsg(int fd, const void* buffer, size_t length, bool unused);
// Waits until the socket is readable and receives once (signals retried);
// returns the number of bytes read, always greater than zero. The last
// argument is accepted and not used.
int readMsg(int fd, void* buffer, size_t capacity, int* unused);

}  // namespace torvic

#endif
