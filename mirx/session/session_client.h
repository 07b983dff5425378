// Client sessions of the local RPC protocol: one connection from a program to
// a daemon's Unix-domain stream socket, with the version's handshake done.
//
// Usage: SessionConnectWithTimeout, then any number of SessionSendWithTimeout
// (one at a time; a session has no lock), then SessionClientClose. Requests
// must be created with the session's header size as reserve (MsgNew(...,
// session->headerSize, ...); 48 for version 5, which the clients of this system
// use): the header is written into that reserve and the buffer is sent in one
// write. A reply is a new complete MsgData owned by the caller.
#ifndef OSTREL_MIRX_SESSION_CLIENT_H
#define OSTREL_MIRX_SESSION_CLIENT_H

#include <stddef.h>
#include <stdint.h>

#include "mirx/msg.h"
#include "mirx/msg_table.h"
#include "mirx/session/session_status.h"
#include "mirx/session/session_wire.h"

// A session's signing mode.
enum Mirx2MsgSignSetting {
  MIRX2_SIGN_DISABLED = 0,
  MIRX2_SIGN_ALLOWED = 1,
  MIRX2_SIGN_REQUIRED = 2,
};

// Message types of the authentication exchanges.
constexpr MsgType kMsgTypeProcessAuthChallenge = 1;   // "_ProcessAuthChallenge"
constexpr MsgType kMsgTypeProcessAuthResponse = 2;    // "_ProcessAuthResponse"
constexpr MsgType kMsgTypeProcessAuthChallenge2 = 3;  // "_ProcessAuthChallenge2"

struct SessionClientData;

// The operations a protocol version installs, in this order.
struct SessionClientOps {
  MsgStatus (*handshake)(SessionClientData*);
  MsgStatus (*buildRequestHeader)(SessionClientData*);
  MsgStatus (*copyHeader)(SessionClientData*, unsigned char* reserve);
  MsgStatus (*recvReplyHeader)(SessionClientData*);
  MsgStatus (*checkReplyAndRecvBody)(SessionClientData*);
  MsgStatus (*authenticate)(SessionClientData*);
  MsgStatus (*afterExchange)(SessionClientData*);
};

struct SessionClientData {
  int readFd;   // the same socket for both directions
  int writeFd;
  const MsgDefinitionTable* table;  // borrowed
  int isSocket;
  int ignoreSigpipe;      // set once connected: no SIGPIPE from the transport
  int32_t timeout;        // seconds; replaced by each exchange's time-out
  uint32_t peerMax;       // largest payload the server accepts (versions 4, 5)
  uint32_t seq;           // sequence number of the next request (versions 4, 5)
  uint64_t pid;           // own process id, recorded in the handshake
  uint16_t headerSize;    // 8, 34 or 48
  uint32_t msgLength;     // length of the message being sent or received
  uint32_t offeredVersion;
  uint16_t signingActive;
  uint16_t signMode;      // a Mirx2MsgSignSetting
  uint16_t oneWay;        // of the current request
  MsgData* authReply;     // reply of the last ClientProcessAuth; the caller's
  Mirx2Header header;     // of the current message
  unsigned char headerBytes[kMirx2HeaderSizeV5];
  unsigned char* recvBuf; // the current reply while it is received
  SessionClientOps ops;
};

// Connects to the socket at `path` (absolute) without blocking, waiting up to
// `connectTimeout` seconds, and runs the handshake of `version` (2, 3 or 4;
// anything else means 5) with exchange time-out `timeout`. Returns the session
// or null with *status set (status may be null). When `note` is given (a
// terminated string), diagnostic lines are appended, never past `noteSize`.
SessionClientData* InternalSessionConnectWithTimeout(const char* path,
                                                     const MsgDefinitionTable* table,
                                                     int connectTimeout, int timeout, char* note,
                                                     size_t noteSize, int version,
                                                     int signSetting, MsgStatus* status);
SessionClientData* SessionConnectWithTimeout(const char* path, const MsgDefinitionTable* table,
                                             int connectTimeout, int timeout, int version,
                                             int signSetting, MsgStatus* status);
// Both time-outs 0: a full listen queue fails at once (419), exchanges wait
// without limit.
SessionClientData* SessionConnect(const char* path, const MsgDefinitionTable* table, int version,
                                  int signSetting, MsgStatus* status);

// Sends a complete request and returns the reply (owned by the caller), or null
// with *status set; always null for a one-way type (status 0 once sent). A 425
// from the reply check closes the connection: later exchanges fail with 405.
MsgData* SessionSendWithTimeout(SessionClientData* session, MsgData* request, int timeout,
                                MsgStatus* status);
MsgData* SessionSend(SessionClientData* session, MsgData* request, MsgStatus* status);

// Requests in flight: SessionPostWithTimeout sends a complete request without
// waiting for its reply and gives its number in *seq; SessionCollectWithTimeout
// receives the next reply, which must answer the request numbered `seq`
// (replies come in the order of the requests). Only for types that are
// answered and need no authenticated peer (SESS_INVALID_MSG otherwise, and
// nothing is sent). Any other failure closes the connection: later exchanges
// fail with 405.
MsgStatus SessionPostWithTimeout(SessionClientData* session, MsgData* request, int timeout,
                                 uint32_t* seq);
MsgData* SessionCollectWithTimeout(SessionClientData* session, uint32_t seq, int timeout,
                                   MsgStatus* status);

// The authentication exchange: sends a type-3 request and keeps its reply in
// session->authReply (which then belongs to the caller).
MsgStatus ClientProcessAuth(SessionClientData* session);

// Closes the connection and frees the session; nothing for null.
void SessionClientClose(SessionClientData* session);

// 0 while the peer is there, 405 when it is gone, 412 for null.
MsgStatus SessionIsConnected(SessionClientData* session);

// "required" 2, "allowed" 1 (any case); null or anything else 0.
int SignStringToSignSetting(const char* text);
// 2 and 1 stay; any other value gives 0.
int getSignModeFromSetting(int value);

// The after-exchange hook of versions without one: returns 0.
MsgStatus noop();

#endif
