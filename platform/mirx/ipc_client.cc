#include "platform/mirx/ipc_client.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "mirx/io_wait.h"
#include "platform/mirx/pn.h"
#include "platform/mirx/props.h"

namespace torvic {

const char* const LEGACY_SOCKET_PATH = "/var/ostrel/daemon";

namespace {

constexpr long DEFAULT_CONNECT_TIMEOUT = 5;

[[noreturn]] void Refused(const IPCStatus& st) {
  throw IOException(st.code ? st.code : st.result, st.text.c_str(), __FILE__, __LINE__,
                    "IOException");
}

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
    int w = SendWait(fd, t > 0x7fffffffL ? 0x7fffffff : static_cast<int>(t));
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
  if (st.result != VALIDATION_SUCCESS) Refused(st);
}

void LocalRpcSession::stop() {
  IPCRequest request(IPC_STOP);
  IPCReply reply;
  execute(request, reply);
  if (reply.atEnd()) return;
  IPCStatus st = ReadStatus(reply);
  if (st.result != VALIDATION_SUCCESS) Refused(st);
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

}  // namespace torvic
