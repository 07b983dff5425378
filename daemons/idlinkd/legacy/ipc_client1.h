// A connection of the legacy ("version 1") protocol on the daemon's legacy
// socket: the server's loop gathers each request frame, this class decodes
// it, runs the row of its opcode (legacy_dispatch.h) with a request context
// of its own (legacy_request.h) and sends the reply. Every opcode 0 to 52
// but 32 has a row; 32 and opcodes out of range get a reply with result 2
// (bad request) and an empty body.
#ifndef OSTREL_IDLINKD_IPC_CLIENT1_H
#define OSTREL_IDLINKD_IPC_CLIENT1_H

#include <string>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/legacy/legacy_request.h"
#include "platform/libmirx/ipc_message.h"

namespace torvic {

class IPCClient1 : public IPCClient {
 public:
  IPCClient1(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
             TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer = nullptr);
  ~IPCClient1() override;

  // A request that cannot be read (broken framing, peer gone, time-out) is
  // thrown: the stream cannot be trusted after it. A failing handler is
  // answered with an unsuccessful reply. Returns false.
  bool processRequest() override;
  size_t messageSize(const unsigned char* data, size_t have) override;
  CheckedCCache checkCreds(const std::string* ccache) override;

  bool isAuthenticated() const { return state_.authenticated; }
  bool isSuperUser() const { return state_.isSuperUser(peer_); }

 protected:
  // The context of a handler that reads `in` and writes `out`.
  LegacyRequest context(IPCRequest& in, IPCReply& out);

 private:
  // The gathered request (read first when none was); the input is left empty.
  void receive(IPCRequest& request);
  // Sends the reply within the message time-out in all.
  void send(const IPCReply& reply);

  LegacyState state_;
};

}  // namespace torvic

#endif
