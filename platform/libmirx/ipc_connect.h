// Client side of the legacy protocol: connecting to the daemon's legacy socket
// and the session through which the tools send their requests.
#ifndef OSTREL_PLATFORM_LIBMIRX_IPC_CONNECT_H
#define OSTREL_PLATFORM_LIBMIRX_IPC_CONNECT_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_message.h"
#include "ulmo/daemon_paths.h"

namespace torvic {


// Connects to the Unix socket at `path` within PN::MIRX_CONNECT_TIMEOUT
// seconds (default 5), waiting for a place while the daemon's listen queue is
// full; returns the descriptor. Throws torvic::IOException when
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

  // The directory user of that name ("get object" by name), with its Unix data
  // and, with GROUP_MEMBERSHIP, its group list; `options` combines UNIX_ONLY,
  // GROUP_MEMBERSHIP and CHECK_AD_FIRST. A null handle when the daemon knows
  // no such user.
  ADObject getUserObj(const std::string& name, int options);

  // Whether authorization rules, and multi-factor authentication, are enabled
  // for this computer.
  bool bruloEnabled();
  bool mfaEnabled();
  // Whether the user's roles confine him to the restricted shell. The flag is
  // kept for callers and not sent.
  bool bruloIsSandboxed(const std::string& user, bool flag);
  // The records of the user's roles ("all users" for everybody); the flag is
  // kept for callers and not sent.
  ADObjectList bruloGetUserRoles(const std::string& user, bool flag);
  // The same for a local user, given by uid and gid.
  ADObjectList bruloGetUserRolesLocal(const std::string& user, uid_t uid, gid_t gid);
  // 0 when the user is a member of one of the groups, else the daemon's
  // validation result; the flag is sent and not used by the daemon. `nameKind`
  // combines UNIX_NAME and WINDOWS_NAME.
  int validateUserGroup(const std::string& user, const std::vector<std::string>& groups, bool flag,
                        int nameKind);

  int fd() const { return fd_; }

 private:
  // Sends the request and reads the status and health blocks; a refused
  // request throws torvic::IOException.
  void call(IPCRequest& request, IPCReply& reply);
  // A request with no item or one user name whose answer is one int.
  int askInt(IPC_OPCODE opcode, const std::string* user);

  int fd_;
};

}  // namespace torvic

#endif
