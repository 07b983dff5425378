// What a handler of the current protocol is given for one request: the
// request's type, its reader and the reply's writer, who the peer is, the
// connection's services and the state it keeps between requests, and the
// daemon's agent and server. A handler is a free function of this context
// (mirx/dispatch_table.h); the connection (IPCClient2) builds one per
// request and its dispatcher (request_dispatch.h) runs the row of the
// request's type.
//
// Who the peer is, twice, both from the kernel (SO_PEERCRED), never from a
// message:
//   peer    as the connection was accepted: known for every request;
//   client  as the session proved it on its first request of an
//           authentication-required type (flags 3): not known before. The
//           access rule of a row and the handlers' "root or the user
//           concerned" checks ask this one.
#ifndef OSTREL_IDLINKD_REQUEST_CONTEXT_H
#define OSTREL_IDLINKD_REQUEST_CONTEXT_H

#include <sys/types.h>

#include "daemons/idlinkd/front/peer_identity.h"
#include "mirx/dispatch_table.h"
#include "mirx/msg.h"

namespace torvic {

class ADAgent;
class IPCClient;
class IPCServer;
class ReplyMsg;
class RequestMsg;

// The identity a session proved, with the checks the handlers make on it.
class ClientIdentity {
 public:
  // `proven.known` false: the session has proved nothing yet.
  explicit ClientIdentity(const PeerIdentity& proven) : proven_(proven) {}

  // The ids (either out-parameter may be null); false when not known.
  bool uidGid(uid_t* uid, gid_t* gid) const;
  // The client runs as `uid`. Logs "Unable to get client's identity" at
  // ERROR when it is not known.
  bool is(uid_t uid) const;
  bool isRoot() const { return is(0); }
  // The client's account name is listed in PN::SMARTCARD_LOGIN_SVC_ACCOUNTS.
  bool isSmartcardLoginService() const;

 private:
  PeerIdentity proven_;
};

struct RequestContext {
  MsgType type;
  RequestMsg& request;
  ReplyMsg& reply;
  const PeerIdentity& peer;
  ClientIdentity client;
  // The connection's services (passwords(), logins(), groups(), domains(),
  // flusher(), health(), ntlm()), its session data (open searches, NTLM
  // exchange, cloud authentication, enumerations, client version), its
  // session id, its descriptor and its credential-cache check.
  IPCClient& conn;
  // The connection's directory agent (null before the daemon has one) and
  // the server that a stop stops.
  ADAgent* agent;
  IPCServer* server;
};

typedef DispatchRow<RequestContext> RequestRow;
typedef DispatchTable<RequestContext> RequestTable;

}  // namespace torvic

#endif
