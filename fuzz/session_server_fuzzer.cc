// The server session of the local RPC protocol as a daemon runs it on an
// accepted connection: the offered version and handshake, then request
// headers and bodies until the peer's bytes run out. The first byte picks the
// daemon's signing setting; the rest is what the peer sends.
#include "fuzz/fuzz_util.h"
#include "mirx/msg.h"
#include "mirx/session/session_server.h"

namespace {

// A plain type, one that needs an authenticated peer (and so the version 2
// challenge) and a one-way type.
const MsgDefinitionTable* Table() {
  static const MsgDefinitionEntry entries[] = {
      {0, "DISCONNECT", 0},
      {1, "_ProcessAuthChallenge", 0},
      {2, "_ProcessAuthResponse", 0},
      {3, "_ProcessAuthChallenge2", 0},
      {10, "Echo", 0},
      {20, "Privileged", 3},
      {30, "Notify", 4},
  };
  static const MsgDefinitionTable table = {sizeof entries / sizeof entries[0], entries};
  return &table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietLogs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  int signSetting = data[0] % 3;
  fuzz::FedSocket peer(data + 1, size - 1);
  MsgStatus status = 0;
  SessionServerData* session =
      SessionAccept(peer.fd(), peer.fd(), 1, Table(), signSetting, &status, nullptr);
  while (session != nullptr) {
    MsgData* request = SessionRecv(peer.fd(), session, 1, &status, nullptr);
    if (request == nullptr && status != SESS_WILL_RETRY) break;
    MsgFree(request);
  }
  SessionServerClose(session);
  return 0;
}
