// Server sessions of the local RPC protocol and peer authentication.
//
// The daemon accepts a connection itself and hands the descriptor to
// SessionAccept, which reads the offered version, refuses what the daemon's
// signing mode does not allow and runs the version's server handshake. Then
// SessionRecv / SessionServerSend pairs follow, one thread at a time. The
// descriptors stay the daemon's: the session never closes them.
//
// The peer's identity comes from the kernel (SO_PEERCRED on the socket), never
// from a message: versions 3 to 5 take it as it stands; version 2 also runs the
// secret-file challenge and requires the proven ids to be the kernel's.
#ifndef OSTREL_MIRX_SESSION_SERVER_H
#define OSTREL_MIRX_SESSION_SERVER_H

#include <stdint.h>
#include <sys/types.h>

#include "mirx/msg.h"
#include "mirx/msg_table.h"
#include "mirx/session/session_status.h"
#include "mirx/session/session_wire.h"

struct SessionServerData;
struct SecretChallenge;

// The operations a protocol version installs, in this order.
struct SessionServerOps {
  MsgStatus (*handshake)(SessionServerData*);
  MsgStatus (*recvRequestHeader)(SessionServerData*);
  MsgStatus (*copyHeader)(SessionServerData*, unsigned char* buf);
  MsgStatus (*buildReplyHeader)(SessionServerData*);
  MsgStatus (*checkRequestAndRecvBody)(SessionServerData*);
  MsgStatus (*authenticate)(SessionServerData*);
  MsgStatus (*peerPid)(SessionServerData*, pid_t* pid);
  MsgStatus (*afterExchange)(SessionServerData*);
  // Starts an authentication whose answers come as later requests
  // (SESS_AUTH_PENDING); null where authenticate never waits on the peer.
  MsgStatus (*beginAuthenticate)(SessionServerData*);
};

struct SessionServerData {
  int authenticated;
  uid_t uid;  // (uid_t)-1 while unknown
  gid_t gid;
  int readFd;  // the daemon's; never closed here
  int writeFd;
  int timeout;  // seconds, set by each receive
  const MsgDefinitionTable* table;  // borrowed
  int isSocket;
  uint16_t headerSize;
  uint32_t msgLength;
  uint16_t signingActive;
  uint16_t signMode;  // a Mirx2MsgSignSetting
  uint32_t version;
  Mirx2Header header;  // of the last request; becomes the reply header
  unsigned char headerBytes[kMirx2HeaderSizeV5];
  unsigned char* recvBuf;
  // Bytes the caller already read off the descriptor: reads take them first.
  const unsigned char* input;
  size_t inputLeft;
  int authenticating;  // inside the version 2 challenge: no nested one
  int stepwiseAuth;    // see SessionSetStepwiseAuth
  SecretChallenge* challenge;  // the version 2 challenge under way, stepwise
  MsgData* heldRequest;        // the request that waits for it
  SessionServerOps ops;
};

// Reads the offered version and runs the server handshake. Returns the session
// or null with *status: 412 (bad descriptor), 403 (unknown version, reported in
// *offeredVersion; 0 otherwise), 425 (version 2-4 while signing is required, or
// the version 5 signing modes conflict), 426, 418, 408 or a transport status.
// Refusals before the handshake are answered with a u32 0. Out-parameters may
// be null.
SessionServerData* SessionAccept(int readFd, int writeFd, int timeout,
                                 const MsgDefinitionTable* table, int signSetting,
                                 MsgStatus* status, uint32_t* offeredVersion);

// The same for a server that gathers the client's hello itself, without
// waiting (the daemon's poll loop): SessionHelloSize tells how many bytes the
// hello has, judged from the `have` bytes read so far (4 until the version is
// known, 8 for version 5); SessionAcceptHello runs the handshake over the
// complete hello and answers on `fd` (a socket). 427 when `length` is not the
// hello's size.
size_t SessionHelloSize(const unsigned char* hello, size_t have);
SessionServerData* SessionAcceptHello(int fd, const unsigned char* hello, size_t length,
                                      int timeout, const MsgDefinitionTable* table,
                                      int signSetting, MsgStatus* status,
                                      uint32_t* offeredVersion);

// Receives one request on `fd` (used for both directions from now on) and
// returns it (owned by the caller), or null with *status. Authenticates the
// peer first when the table requires it for the type. 428 means a version 5
// request was refused for its signature and answered with an error reply: the
// session goes on. `reserved` is always null.
MsgData* SessionRecv(int fd, SessionServerData* session, int timeout, MsgStatus* status,
                     void* reserved);

// The size in all of the request whose first `have` bytes are at `data`:
// the session's header size while the header is incomplete, else header and
// payload. 418 when the header announces a payload above the largest (or a
// version 2-3 total below the header), 412 for a null session. Only the
// length is judged; SessionRecvBuffered checks the rest.
MsgStatus SessionRequestSize(const SessionServerData* session, const unsigned char* data,
                             size_t have, size_t* total);
// SessionRecv over a request already read in full (`length` bytes at `data`);
// the descriptor is read only by steps after it (the version 2 challenge,
// unless it runs stepwise).
MsgData* SessionRecvBuffered(int fd, SessionServerData* session, const unsigned char* data,
                             size_t length, int timeout, MsgStatus* status);

// Status of a receive that began or went on with a stepwise authentication:
// no request yet; the peer's next message is its answer.
constexpr MsgStatus SESS_AUTH_PENDING = 430;

// For a server that reads every message itself and never waits on the peer
// (the daemon's poll loop). With `on`, a request that needs the version 2
// challenge is held and the challenge sent; each receive after it takes one
// answer of the peer and returns null with SESS_AUTH_PENDING while more are
// due; the receive of the last answer returns the held request (or the
// challenge's failure). Nothing is read off the descriptor for it.
void SessionSetStepwiseAuth(SessionServerData* session, int on);

// Sends a complete reply created with a reserve of 48; its buffer is rewritten
// in place. 412 null session, 413 time-out 0, 407 not a complete 48-reserve
// message, 418 payload above the largest payload, or a transport status.
MsgStatus SessionServerSend(int fd, SessionServerData* session, MsgData* reply, int timeout);

// Builds the reply's header in place, as SessionServerSend does, and hands out
// the bytes to send (inside `reply`), for a caller that sends them itself.
MsgStatus SessionServerPrepareReply(SessionServerData* session, MsgData* reply,
                                    unsigned char** data, size_t* length);

// The authenticated peer's ids (either out-parameter may be null); 412 for a
// null session, 411 before authentication.
MsgStatus SessionProcessIdentity(SessionServerData* session, uid_t* uid, gid_t* gid);
// The peer's process id from the kernel; 427 for a null out-parameter, 429 when
// the descriptor is not a socket, 412 for a null session.
MsgStatus SessionProcessPid(SessionServerData* session, pid_t* pid);
// Authenticated off, ids -1; nothing for null.
void SessionClearIdentity(SessionServerData* session);
// Frees the session (not the descriptors); nothing for null.
void SessionServerClose(SessionServerData* session);

// The peer-credential authentication (versions 3 to 5): 0, or 410.
MsgStatus ServerProcessAuthWithPeerCred(SessionServerData* session);

// The effective uid and gid (and pid, when asked) of the process at the other
// end of a Unix-domain socket; 0, or -1.
int get_peer_credential(int fd, uid_t* uid, gid_t* gid, pid_t* pid = nullptr);

#endif
