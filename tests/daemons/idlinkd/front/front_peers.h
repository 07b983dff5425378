// Clients of the daemon's two sockets for the socket-front tests and
// benchmark: a well-behaved ping on each protocol (a new connection each
// time) and the raw bytes hostile peers send.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_FRONT_PEERS_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_FRONT_PEERS_H

#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "mirx/daemon_msg_table.h"
#include "mirx/msg.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_wire.h"
#include "platform/libmirx/ipc_connect.h"

namespace frontpeers {

inline bool LegacyPing(const std::string& path) {
  try {
    torvic::LocalRpcSession s(path, false, false);
    return !s.ping().isNull();
  } catch (const std::exception&) {
    return false;
  }
}

inline bool CurrentPing(const std::string& path) {
  MsgStatus st = 0;
  SessionClientData* s = SessionConnectWithTimeout(path.c_str(), GetMsgTable(), 10, 10, 5,
                                                   MIRX2_SIGN_ALLOWED, &st);
  if (s == nullptr) return false;
  MsgData* req = MsgNew(MSG_CONTROL_PING, 0, GetMsgTable(), 48, &st);
  MsgComplete(req);
  MsgData* reply = SessionSendWithTimeout(s, req, 10, &st);
  MsgFree(req);
  bool ok = reply != nullptr;
  MsgFree(reply);
  SessionClientClose(s);
  return ok;
}

// A raw connection, or -1.
inline int Connect(const std::string& path, bool nonBlocking = false) {
  int fd = socket(AF_UNIX, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

inline bool Send(int fd, const std::string& bytes) {
  return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// The legacy length field announcing `body` bytes.
inline std::string LegacyHeader(uint32_t body) {
  unsigned char h[4] = {static_cast<unsigned char>(body >> 24),
                        static_cast<unsigned char>(body >> 16),
                        static_cast<unsigned char>(body >> 8), static_cast<unsigned char>(body)};
  return std::string(reinterpret_cast<char*>(h), 4);
}

// The version 5 hello (signing disabled).
inline std::string HelloV5() {
  unsigned char hello[8];
  Mirx2PutClientHelloV5(hello, 0);
  return std::string(reinterpret_cast<char*>(hello), 8);
}

// Sends the version 5 hello and reads the server's acceptance.
inline bool HandshakeV5(int fd) {
  unsigned char answer[16];
  return Send(fd, HelloV5()) && recv(fd, answer, sizeof answer, MSG_WAITALL) == 16 &&
         Mirx2Get32(answer) == 1;
}

// A version 5 request header announcing `payload` bytes.
inline std::string HeaderV5(uint32_t payload) {
  Mirx2Header h{};
  h.magic = kMirx2Magic;
  h.headerSize = kMirx2HeaderSizeV5;
  h.version = 5;
  h.pid = static_cast<uint64_t>(getpid());
  h.length = payload;
  unsigned char out[kMirx2HeaderSizeV5];
  copyHeader2BufV5(&h, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

}  // namespace frontpeers

#endif
