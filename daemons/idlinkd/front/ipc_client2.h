// A connection of the current protocol on the daemon's second socket: one
// request per processRequest (gathered by the server's loop), served by the
// row of its type in the protocol's one table (request_dispatch.h) with a
// context of the request (request_context.h): its typed reader and writer,
// the peer, the connection's services and state. The row's access rule is
// checked before its handler runs; the reply is sent unless the type is
// one-way. A type without a row closes the connection without a reply.
//
// Who the client is comes from the session: the identity it proved on its
// first request of an authentication-required type (flags 3), never from a
// message.
#ifndef OSTREL_IDLINKD_IPC_CLIENT2_H
#define OSTREL_IDLINKD_IPC_CLIENT2_H

#include <stddef.h>

#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/peer_identity.h"
#include "mirx/msg.h"
#include "mirx/msg_table.h"

struct SessionServerData;

namespace torvic {

class IPCClient2 : public IPCClient {
 public:
  // Takes over the session (closed by the destructor).
  IPCClient2(int fd, SessionServerData* session, MaxWaitMutex* mutex, ADAgent* agent,
             TorvicCache* gcCache, TorvicCache* dcCache, IPCServer* server,
             const PeerIdentity* peer = nullptr);
  ~IPCClient2() override;

  // True when the connection is to be closed. A broken request, a failed
  // send and a handler's exception are thrown (the server drops the
  // connection); a request the session asked the client to resend (428)
  // keeps it.
  bool processRequest() override;
  size_t messageSize(const unsigned char* data, size_t have) override;
  // BaseException 1009 "client unauthenticated" without an authenticated
  // peer; else the cache must be the peer's.
  CheckedCCache checkCreds(const std::string* ccache) override;

  // The identity the session proved (known false before it proved one).
  PeerIdentity client() const;

 private:
  // The gathered request (read first when none was), or null with *status;
  // the input is left empty. SESS_AUTH_PENDING: the request waits for the
  // version 2 challenge, whose next answer is due within `timeout`.
  MsgData* receive(int timeout, MsgStatus* status);
  // Sends the complete reply within `timeout` seconds in all.
  MsgStatus send(MsgData* reply, int timeout);

  SessionServerData* session_;
  const MsgDefinitionTable* table_;
};

}  // namespace torvic

#endif
