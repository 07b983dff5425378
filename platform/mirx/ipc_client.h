// Client side of the legacy protocol: connecting to the daemon's legacy socket
// and the session through which the tools send their requests.
#ifndef OSTREL_PLATFORM_MIRX_IPC_CLIENT_H
#define OSTREL_PLATFORM_MIRX_IPC_CLIENT_H

#include <string>

#include "platform/mirx/ipc_message.h"

namespace torvic {

extern const char* const LEGACY_SOCKET_PATH;  // "/var/ostrel/daemon"

// Connects to the Unix socket at `path` within PN::MIRX_CONNECT_TIMEOUT
// seconds (default 5); returns the descriptor. Throws torvic::IOException when
// the daemon cannot be reached.
int IPCconnect(const std::string& path);
void IPCdisconnect(int fd);

// The status block that begins most legacy replies.
struct IPCStatus {
  int result = 0;      // ValidationResult or OperationResult
  int subsystem = 0;   // qhnErrSystem
  int code = 0;
  std::string text;
};
// Reads one status block (four items) from a reply.
IPCStatus ReadStatus(IPCMessage& reply);

// One legacy-protocol session to the daemon; closed by the destructor.
class LocalRpcSession {
 public:
  // Connects at once. The two flags are kept for callers that pass them and
  // change nothing in this session.
  LocalRpcSession(const std::string& path, bool flag1, bool flag2);
  ~LocalRpcSession();
  LocalRpcSession(const LocalRpcSession&) = delete;
  LocalRpcSession& operator=(const LocalRpcSession&) = delete;

  // Sends the request and reads its reply; an unsuccessful reply throws
  // torvic::IOException with the opcode's name.
  void execute(IPCRequest& request, IPCReply& reply);
  // Proves the caller's identity to the daemon ("auth request"); the daemon
  // learns the uid and gid from the socket. Throws torvic::IOException when
  // the daemon refused it.
  void authenticateProcess();
  // Asks the daemon to stop and returns when it acknowledged; a refusal
  // ("Client lacks privilege") throws torvic::IOException.
  void stop();
  // The daemon's ping figures (TORVIC_CPUSTAT_*); an object without
  // attributes when the reply carried none.
  ADObject ping();

  int fd() const { return fd_; }

 private:
  int fd_;
};

}  // namespace torvic

#endif
