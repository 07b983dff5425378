// Socket input and output of one daemon connection that never wait on the
// peer, for the daemons whose loop reads every request itself.
//
// RequestReader gathers one message from a socket as its bytes arrive: each
// call takes what the socket holds, never more than the message still lacks
// (a pipelined next message stays in the socket), and never blocks. The
// buffer grows with the bytes received only, so a header that announces a
// large body costs nothing until the body comes. The framing callback tells
// the message's size from the bytes gathered so far. Requests carry
// passwords: every block the buffer gives up is zeroed first.
//
// SendWithin writes a reply with one deadline for the whole of it, so a peer
// that reads slowly or not at all holds the writer for that long at most.
#ifndef OSTREL_MIRX_FRONT_REQUEST_READER_H
#define OSTREL_MIRX_FRONT_REQUEST_READER_H

#include <stddef.h>
#include <time.h>

#include <functional>

#include "mirx/grow_buffer.h"

class RequestReader {
 public:
  // The size in all of the message whose first `have` bytes are at `data`
  // (at least the header's size while the header is incomplete), or 0 when
  // the header refuses the message (too long, malformed).
  typedef std::function<size_t(const unsigned char* data, size_t have)> Framing;

  enum Result {
    MORE,      // the message is incomplete; the socket holds no more now
    COMPLETE,  // data() holds the whole message
    CLOSED,    // the peer closed the connection (partway: see started())
    REFUSED,   // the framing refused the header
    FAILED,    // the socket failed (errno tells), or no memory for the bytes
  };

  RequestReader();
  ~RequestReader();
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;

  // Reads what the socket holds of the message, `budget` bytes at most (the
  // rest waits for the next call).
  Result readAvailable(int fd, const Framing& framing, size_t budget);
  // Reads until the message is complete, waiting `seconds` in all at most
  // (MORE when they ran out): for a caller that owns the connection's thread.
  Result readWithin(int fd, const Framing& framing, int seconds);

  bool complete() const { return complete_; }
  // Whether a message has begun (bytes gathered, not yet taken).
  bool started() const { return size() != 0; }
  const unsigned char* data() const;
  size_t size() const { return GrowBufSize(&data_); }
  // Forgets the message and gives back the memory of a large one.
  void clear();

  // The deadline of the message begun, set by the owner; 0 while none.
  time_t deadline() const { return deadline_; }
  void setDeadline(time_t t) { deadline_ = t; }

 private:
  GrowBuffer data_;
  bool complete_ = false;
  time_t deadline_ = 0;
};

// Writes all `length` bytes within `seconds` in all (never raising SIGPIPE).
// 0, or -1 with errno: ETIMEDOUT when the time ran out, EPIPE when the peer
// is gone, or the socket's error.
int SendWithin(int fd, const void* data, size_t length, int seconds);

#endif
