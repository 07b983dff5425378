// A connection of the legacy ("version 1") protocol on the daemon's legacy
// socket: the server's loop gathers each request frame, this class decodes,
// handles and answers it. Answered so far: ping, stop, set session id and auth request; any
// other opcode gets a reply with result 2 (bad request).
#ifndef OSTREL_IDLINKD_IPC_CLIENT1_H
#define OSTREL_IDLINKD_IPC_CLIENT1_H

#include <stdint.h>

#include "daemons/idlinkd/ipc_client.h"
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

  bool isAuthenticated() const { return authenticated_; }
  bool isSuperUser() const { return authenticated_ && peer_.uid == 0; }

 private:
  typedef void (IPCClient1::*Handler)(const IPCRequest&, IPCReply&);
  struct DispatchEntry {
    IPC_OPCODE opcode;
    Handler handler;
  };
  static const DispatchEntry DispatchTable[];

  // The gathered request (read first when none was); the input is left empty.
  void receive(IPCRequest& request);
  // Sends the reply within the message time-out in all.
  void send(const IPCReply& reply);

  void doPing(const IPCRequest& request, IPCReply& reply);
  void doStop(const IPCRequest& request, IPCReply& reply);
  void doSetSessionID(const IPCRequest& request, IPCReply& reply);
  void doAuthProcRequest(const IPCRequest& request, IPCReply& reply);

  // Reply blocks: a status block (result, error subsystem, code, text) and
  // the daemon's health block after it (the same four items of the host's
  // first problem, systemHealthInfo; success values when all is healthy).
  void setHealthInfo(IPCReply& reply);
  void setResults(IPCReply& reply, ValidationResult result);
  void setOpSuccess(IPCReply& reply);

  // Set by the auth request; the ids are the connection's peer identity.
  bool authenticated_ = false;
};

}  // namespace torvic

#endif
