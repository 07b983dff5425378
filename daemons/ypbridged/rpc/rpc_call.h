// One ONC RPC call as the transport hands it to a program: the caller, the
// call header, the stream its arguments decode from, and the reply senders.
// The transport owns the buffers; a call lives for one dispatch.
//
// Replies (RFC 5531): an accepted reply with SUCCESS carries the result
// encoded by the procedure's routine; the errors carry no body
// (PROC_UNAVAIL, GARBAGE_ARGS, SYSTEM_ERR) or the version range
// (PROG_MISMATCH).
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_RPC_CALL_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_RPC_CALL_H

#include <rpc/rpc.h>
#include <stdint.h>

#include <string>

namespace nis {

// How a reply leaves: a whole message encoded into a stream the sink owns.
class ReplySink {
 public:
  virtual ~ReplySink() {}
  // Encodes `reply` and sends it; false when encoding or sending failed.
  // `nothingSent` tells whether the peer got no byte of it (so another
  // reply may still be sent).
  virtual bool send(rpc_msg& reply, bool* nothingSent) = 0;
};

class RpcCall {
 public:
  RpcCall(uint32_t xid, uint32_t proc, uint32_t callerAddress, XDR* args, ReplySink* sink)
      : m_xid(xid), m_proc(proc), m_caller(callerAddress), m_args(args), m_sink(sink) {}

  uint32_t xid() const { return m_xid; }
  uint32_t proc() const { return m_proc; }
  // The caller's IPv4 address, host order.
  uint32_t callerAddress() const { return m_caller; }

  // Decodes the arguments (svc_getargs); frees what decoding allocated.
  bool getArgs(xdrproc_t proc, void* where);
  bool freeArgs(xdrproc_t proc, void* where);

  // svc_sendreply: false when the result could not be encoded or sent.
  bool sendReply(xdrproc_t proc, void* result);
  void errorNoProc() { sendAccepted(PROC_UNAVAIL); }
  void errorDecode() { sendAccepted(GARBAGE_ARGS); }
  void errorSystem();
  bool replied() const { return m_replied; }

 private:
  void sendAccepted(enum accept_stat stat);

  uint32_t m_xid, m_proc, m_caller;
  XDR* m_args;
  ReplySink* m_sink;
  bool m_replied = false;
  bool m_partlySent = false;
};

// The reply header of `xid` (direction REPLY, accepted, null verifier).
rpc_msg AcceptedReply(uint32_t xid, enum accept_stat stat);

}  // namespace nis

#endif
