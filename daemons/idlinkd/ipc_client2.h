// A connection of the current protocol on the daemon's second socket: one
// request per processRequest (gathered by the server's loop), sorted by
// message category. Answered so far:
// the control ping; a request of a category without handler, or a type its
// category does not handle yet, closes the connection without a reply.
#ifndef OSTREL_IDLINKD_IPC_CLIENT2_H
#define OSTREL_IDLINKD_IPC_CLIENT2_H

#include "daemons/idlinkd/ipc_client.h"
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

  bool processRequest() override;
  size_t messageSize(const unsigned char* data, size_t have) override;
  CheckedCCache checkCreds(const std::string* ccache) override;

 private:
  // The gathered request (read first when none was), or null with *status;
  // the input is left empty. SESS_AUTH_PENDING: the request waits for the
  // version 2 challenge, whose next answer is due within `timeout`.
  MsgData* receive(int timeout, MsgStatus* status);
  // Sends the complete reply within `timeout` seconds in all.
  MsgStatus send(MsgData* reply, int timeout);

  // Category handlers: true when they knew the type and wrote the reply.
  bool processControlCategoryRequest(MsgType type, MsgData* request, MsgData* reply);
  void doControlPing(MsgData* request, MsgData* reply);

  SessionServerData* session_;
  const MsgDefinitionTable* table_;
};

}  // namespace torvic

#endif
