// The daemon's build of the session accept: the library's SessionAccept
// without the out-parameter for a refused client's offered version.
#ifndef OSTREL_IDLINKD_SESSION_ACCEPT_H
#define OSTREL_IDLINKD_SESSION_ACCEPT_H

#include "mirx/session_server.h"

namespace idlinkd {

// Reads the client's version within `timeout` seconds, runs that version's
// handshake and peer authentication; the session, or null with *status (403
// for a version other than 2 to 5, 425 for 2 to 4 while signing is
// required). Never closes the descriptors.
SessionServerData* SessionAccept(int readFd, int writeFd, int timeout,
                                 const MsgDefinitionTable* table, int signSetting,
                                 MsgStatus* status);

}  // namespace idlinkd

#endif
