// The local RPC message decoder: the received-buffer check, then every item
// reader in turn until the message is used up, once reading sets as string
// sets and once as blob sets. The first byte picks the header reserve (the
// sizes the session versions use).
#include "fuzz/fuzz_util.h"
#include "fuzz/msg_read_all.h"
#include "mirx/msg.h"
#include "mirx/qvm_priv_msg_table.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const uint32_t kReserves[] = {0, 8, 34, 48};
  if (size < 1) return 0;
  uint32_t reserve = kReserves[data[0] % 4];
  const MsgDefinitionTable* table = QVMPrivGetMsgTable();
  for (int pass = 0; pass < 2; ++pass) {
    MsgStatus status = 0;
    MsgData* msg =
        MsgNewFromData(const_cast<uint8_t*>(data + 1), size - 1, 1, table, reserve, &status);
    if (msg == nullptr) return 0;
    fuzz::MsgReadAll(msg, pass == 1);
    MsgFree(msg);
  }
  return 0;
}
