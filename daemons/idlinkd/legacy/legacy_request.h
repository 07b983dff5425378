// What a handler of the legacy ("version 1") protocol is given for one
// request: the request's items to read in order, the reply to write, the peer
// as the kernel told it when the connection was made (SO_PEERCRED), what the
// protocol keeps of the connection between requests, and the daemon's
// services. A handler is a free function of this context; the connection
// (IPCClient1) builds one per request and its dispatcher runs the row of the
// request's opcode (legacy_dispatch.h).
#ifndef OSTREL_IDLINKD_LEGACY_REQUEST_H
#define OSTREL_IDLINKD_LEGACY_REQUEST_H

#include <set>

#include "daemons/idlinkd/front/peer_identity.h"
#include "platform/libmirx/ipc_message.h"
#include "platform/libmirx/logger.h"
#include "ulmo/ds_object_type.h"

namespace torvic {

class ADAgent;
class IPCClient;
class IPCServer;
class TorvicCache;

// What the legacy protocol keeps of a connection between its requests.
struct LegacyState {
  // Set by the auth request; the ids are then the connection's peer identity.
  bool authenticated = false;
  // The types whose enumeration's current object a list request has given
  // out; the next one moves on first (a group given in parts stays).
  std::set<int> listTaken;

  // Authenticated with uid 0: a root peer that never sent the auth request
  // is not the superuser.
  bool isSuperUser(const PeerIdentity& peer) const { return authenticated && peer.uid == 0; }
};

struct LegacyRequest {
  IPCRequest& in;
  IPCReply& out;
  const PeerIdentity& peer;
  LegacyState& state;
  // The connection's services (passwords(), logins(), groups(), domains(),
  // flusher(), health(), ntlm()), its session data and session id.
  IPCClient& conn;
  // The connection's directory agent, or null (agent() then takes the
  // process's); the two object caches; the server that "stop" stops.
  ADAgent* connAgent;
  TorvicCache* gcCache;
  TorvicCache* dcCache;
  IPCServer* server;

  bool isAuthenticated() const { return state.authenticated; }
  bool isSuperUser() const { return state.isSuperUser(peer); }
  // Authenticated with the uid in the user's TORVIC_UID.
  bool isSelfClient(const ADObject& user) const;
  // The connection's directory agent, else the process's (BaseException
  // BE_NOT_JOINED when there is none).
  ADAgent& agent() const;
};

// The logger of every legacy handler, "daemon.ipclient1".
LoggerPtr LegacyLog();

// Request integers as enumerations: the value when it lies in range, else
// BadDataException with code 2 ("<Type> value out of range: <value>").
GroupNameType IntToGroupNameType(int value);
DSObjectType IntToDSObjectType(int value);
UserSystemType IntToUserSystemType(int value);
ParameterType IntToParameterType(int value);
PolicyType IntToPolicyType(int value);

}  // namespace torvic

#endif
