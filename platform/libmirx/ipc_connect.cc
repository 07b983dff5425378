#include "platform/libmirx/ipc_connect.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "mirx/io_wait.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace torvic {


namespace {

constexpr long DEFAULT_CONNECT_TIMEOUT = 5;

[[noreturn]] void Unreachable(const std::string& path, int err) {
  std::string text = "Unable to connect to " + path + ": " + strerror(err);
  throw IOException(err, text.c_str(), __FILE__, __LINE__, "IOException");
}

}  // namespace

int IPCconnect(const std::string& path) {
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (path.empty() || path.size() >= sizeof addr.sun_path) Unreachable(path, ENAMETOOLONG);
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) Unreachable(path, errno);
  if (connect(fd, reinterpret_cast<struct sockaddr*>(&addr), sizeof addr) != 0) {
    int err = errno;
    if (err != EINPROGRESS && err != EAGAIN) {
      close(fd);
      Unreachable(path, err);
    }
    long t = Props().getTime(PN::MIRX_CONNECT_TIMEOUT, 's', DEFAULT_CONNECT_TIMEOUT);
    int seconds = t > 0x7fffffffL ? 0x7fffffff : static_cast<int>(t);
    if (err == EAGAIN) {
      // The daemon's listen queue is full: wait for a place in it.
      if (ConnectWaitForQueue(fd, addr, sizeof addr, seconds) != 0) {
        err = errno;
        close(fd);
        Unreachable(path, err);
      }
      return fd;
    }
    int w = SendWait(fd, seconds);
    int soerr = 0;
    socklen_t len = sizeof soerr;
    if (w <= 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &len) != 0 || soerr != 0) {
      close(fd);
      Unreachable(path, w == 0 ? ETIMEDOUT : (soerr ? soerr : ECONNREFUSED));
    }
  }
  return fd;
}

void IPCdisconnect(int fd) {
  if (fd >= 0) close(fd);
}

const char LIST_NEXT[] = "@#";

void ThrowStatus(const IPCStatus& st) {
  throw IOException(st.code ? st.code : st.result, st.text.c_str(), __FILE__, __LINE__,
                    "IOException");
}

namespace {

// The daemon answered and refused: not a failure to reach it.
[[noreturn]] void ThrowRefusal(const IPCStatus& st) {
  throw SystemException(st.code ? st.code : st.result, st.text.c_str(), __FILE__, __LINE__,
                        "SystemException");
}

}  // namespace

IPCStatus ReadStatus(IPCMessage& reply) {
  IPCStatus st;
  st.result = reply.getInt();
  st.subsystem = reply.getInt();
  st.code = reply.getInt();
  st.text = reply.getString();
  return st;
}

LocalRpcSession::LocalRpcSession(const std::string& path, bool, bool) : fd_(IPCconnect(path)) {}

LocalRpcSession::~LocalRpcSession() { IPCdisconnect(fd_); }

void LocalRpcSession::execute(IPCRequest& request, IPCReply& reply) {
  request.execute(fd_, &reply);
  if (!reply.success()) {
    std::string text = std::string("idlinkd did not accept the request: ") +
                       IPCMessage::IPC_OPCODEToStr(request.opcode());
    throw IOException(reply.getResult(), text.c_str(), __FILE__, __LINE__, "IOException");
  }
}

void LocalRpcSession::authenticateProcess() {
  IPCRequest request(IPC_AUTH_REQUEST);
  IPCReply reply;
  execute(request, reply);
  IPCStatus st = ReadStatus(reply);
  if (st.result != VALIDATION_SUCCESS) ThrowRefusal(st);
}

void LocalRpcSession::stop() {
  IPCRequest request(IPC_STOP);
  IPCReply reply;
  execute(request, reply);
  if (reply.atEnd()) return;
  IPCStatus st = ReadStatus(reply);
  if (st.result != VALIDATION_SUCCESS) {
    // The refusal's text follows the blocks.
    ReadStatus(reply);
    if (!reply.atEnd()) st.text = reply.getString();
    ThrowRefusal(st);
  }
}

ADObject LocalRpcSession::ping() {
  IPCRequest request(IPC_PING);
  IPCReply reply;
  execute(request, reply);
  ReadStatus(reply);  // the status block
  ReadStatus(reply);  // the daemon's health
  if (reply.atEnd()) return ADObject();
  return reply.getADObject();
}

void LocalRpcSession::call(IPCRequest& request, IPCReply& reply) {
  execute(request, reply);
  IPCStatus st = status(reply);
  if (st.result != OPERATION_SUCCESS) ThrowStatus(st);
}

int LocalRpcSession::askInt(IPC_OPCODE opcode, const std::string* user) {
  IPCRequest request(opcode);
  if (user) request += *user;
  IPCReply reply;
  call(request, reply);
  return reply.getInt();
}

bool LocalRpcSession::bruloEnabled() { return askInt(IPC_BRULO_ENABLED, nullptr) != 0; }

bool LocalRpcSession::mfaEnabled() { return askInt(IPC_ZONE_MFA_ENABLED, nullptr) != 0; }

bool LocalRpcSession::getFipsMode() { return askInt(IPC_FIPS_MODE, nullptr) != 0; }

bool LocalRpcSession::bruloIsSandboxed(const std::string& user, bool) {
  return askInt(IPC_BRULO_SANDBOX, &user) != 0;
}

ADObjectList LocalRpcSession::bruloGetUserRoles(const std::string& user, bool) {
  IPCRequest request(IPC_BRULO_GET_ROLES);
  request += user;
  IPCReply reply;
  call(request, reply);
  return reply.getADObjectList();
}

ADObjectList LocalRpcSession::bruloGetUserRolesLocal(const std::string& user, uid_t uid,
                                                      gid_t gid) {
  IPCRequest request(IPC_BRULO_GET_ROLES_LOCAL);
  request += user;
  if (user != "all users") {
    request += std::to_string(uid);
    request += std::to_string(gid);
  }
  IPCReply reply;
  call(request, reply);
  return reply.getADObjectList();
}

int LocalRpcSession::validateUserGroup(const std::string& user,
                                       const std::vector<std::string>& groups, bool flag,
                                       int nameKind) {
  IPCRequest request(IPC_VALIDATE_USER_GROUP);
  request += user;
  request += groups;
  request += flag ? 1 : 0;
  // The name-kind flags as the daemon's group-name form: one kind names it,
  // both (or neither) ask for any form.
  bool unix = (nameKind & UNIX_NAME) != 0, windows = (nameKind & WINDOWS_NAME) != 0;
  request += unix == windows ? GROUP_NAME_ANY : (unix ? GROUP_NAME_UNIX : GROUP_NAME_WINDOWS);
  IPCReply reply;
  execute(request, reply);
  IPCStatus st = ReadStatus(reply);
  return st.result;
}

}  // namespace torvic
