#include "rpc_call.h"

#include <string.h>

namespace nis {

rpc_msg AcceptedReply(uint32_t xid, enum accept_stat stat) {
  rpc_msg m;
  memset(&m, 0, sizeof m);
  m.rm_xid = xid;
  m.rm_direction = REPLY;
  m.rm_reply.rp_stat = MSG_ACCEPTED;
  m.acpted_rply.ar_verf = _null_auth;
  m.acpted_rply.ar_stat = stat;
  return m;
}

bool RpcCall::getArgs(xdrproc_t proc, void* where) {
  return m_args != nullptr && (*proc)(m_args, where) != 0;
}

bool RpcCall::freeArgs(xdrproc_t proc, void* where) {
  xdr_free(proc, static_cast<char*>(where));
  return true;
}

bool RpcCall::sendReply(xdrproc_t proc, void* result) {
  rpc_msg m = AcceptedReply(m_xid, SUCCESS);
  m.acpted_rply.ar_results.where = static_cast<caddr_t>(result);
  m.acpted_rply.ar_results.proc = proc;
  bool nothingSent = true;
  bool ok = m_sink->send(m, &nothingSent);
  m_replied = ok;
  m_partlySent = !ok && !nothingSent;
  return ok;
}

void RpcCall::errorSystem() {
  // A reply cut off in the middle cannot be followed by another one.
  if (!m_partlySent) sendAccepted(SYSTEM_ERR);
}

void RpcCall::sendAccepted(enum accept_stat stat) {
  rpc_msg m = AcceptedReply(m_xid, stat);
  m.acpted_rply.ar_results.where = nullptr;
  m.acpted_rply.ar_results.proc = reinterpret_cast<xdrproc_t>(reinterpret_cast<void (*)()>(xdr_void));
  bool nothingSent = true;
  m_replied = m_sink->send(m, &nothingSent);
}

}  // namespace nis
