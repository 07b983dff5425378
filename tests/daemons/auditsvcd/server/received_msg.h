// Messages of the audit daemon's socket read back from their bytes, as the
// server receives a request, for cases that reach handlers without a socket.
#ifndef OSTREL_TESTS_AUDITSVCD_RECEIVED_MSG_H
#define OSTREL_TESTS_AUDITSVCD_RECEIVED_MSG_H

#include <functional>
#include <memory>

#include "mirx/qvm_priv_msg_table.h"
#include "ravlo/mirx2_msg.h"

namespace auditsvcdtest {

// `written` completed and read back as a received message.
inline std::unique_ptr<RequestMsg> AsReceived(Mirx2Msg& written) {
  written.complete();
  size_t length = 0;
  MsgStatus status = 0;
  unsigned char* data = MsgGetData(written.getMsgHandle(), &length, &status);
  return std::unique_ptr<RequestMsg>(
      new RequestMsg(MsgNewFromData(data, length, 1, QVMPrivGetMsgTable(), kMirx2SessionReserve, &status)));
}

// A received request of `type` holding the items `write` appends.
inline std::unique_ptr<RequestMsg> Received(MsgType type, const std::function<void(RequestMsg&)>& write) {
  RequestMsg out(type, QVMPrivGetMsgTable());
  write(out);
  return AsReceived(out);
}

}  // namespace auditsvcdtest

#endif
