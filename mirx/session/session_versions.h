// Protocol versions 2 to 5 of the local RPC protocol: the handler operations
// that a client session (the version it asks for) and a server session (the
// version the client offers) install. Layouts are in session_wire.h. The client
// half (session_versions_client.cc) is part of the client library of mirx/,
// which needs no C++ runtime and no crypto library; the server half is in
// session_versions_server.cc.
//
//   version  header  client after exchange  server authentication
//   2        8       nothing                secret-file challenge
//   3        8       nothing                peer credentials
//   4        34      sequence number + 1    peer credentials
//   5        48      sequence number + 1    peer credentials (+ signatures)
#ifndef OSTREL_MIRX_SESSION_VERSIONS_H
#define OSTREL_MIRX_SESSION_VERSIONS_H

#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"

// Installs the operations and header size of `version` (2, 3 or 4; any other
// value means 5); 412 for null.
MsgStatus Mirx2ClientHandlerInit(SessionClientData* session, uint32_t version);
MsgStatus Mirx2ServerHandlerInit(SessionServerData* session, uint32_t version);

// The same for one version each.
MsgStatus mirx2v2client_handler_init(SessionClientData* session);
MsgStatus mirx2v3client_handler_init(SessionClientData* session);
MsgStatus mirx2v4client_handler_init(SessionClientData* session);
MsgStatus mirx2v5client_handler_init(SessionClientData* session);
MsgStatus mirx2v2server_handler_init(SessionServerData* session);
MsgStatus mirx2v3server_handler_init(SessionServerData* session);
MsgStatus mirx2v4server_handler_init(SessionServerData* session);
MsgStatus mirx2v5server_handler_init(SessionServerData* session);

// Adds 1 to the sequence number (wrapping): the after-exchange hook of
// versions 4 and 5.
MsgStatus prepareNextRequestV4(SessionClientData* session);

#endif
