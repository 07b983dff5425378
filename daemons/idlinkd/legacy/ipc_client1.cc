#include "daemons/idlinkd/legacy/ipc_client1.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <new>

#include "daemons/idlinkd/legacy/legacy_dispatch.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "daemons/idlinkd/login_service.h"
#include "platform/libmirx/logger.h"

namespace torvic {

IPCClient1::IPCClient1(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
                       TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer)
    : IPCClient(fd, mutex, agent, gcCache, dcCache, server, peer) {}

IPCClient1::~IPCClient1() {}

size_t IPCClient1::messageSize(const unsigned char* data, size_t have) {
  return IPCMessage::FrameSize(data, have);
}

LegacyRequest IPCClient1::context(IPCRequest& in, IPCReply& out) {
  return LegacyRequest{in, out, peer_, state_, *this, agent_, gcCache_, dcCache_, server_};
}

void IPCClient1::receive(IPCRequest& request) {
  RequestReader::Result r = RequestReader::COMPLETE;
  if (!input_.complete()) r = input_.readWithin(fd_, framing(), MessageTimeout());
  if (r != RequestReader::COMPLETE) {
    input_.clear();
    if (r == RequestReader::MORE)
      throw TimeoutException(0, "RecvWait out", __FILE__, __LINE__, "TimeoutException");
    if (r == RequestReader::REFUSED)
      throw BadDataException(0, "legacy message too long", __FILE__, __LINE__, "BadDataException");
    throw ConnectionBrokenException(0, "readMsg: client closed connection", __FILE__, __LINE__,
                                    "ConnectionBrokenException");
  }
  try {
    request.take(fd_, input_.data(), input_.size());
  } catch (...) {
    input_.clear();
    throw;
  }
  input_.clear();
}

void IPCClient1::send(const IPCReply& reply) {
  std::string frame = reply.encode();
  if (SendWithin(fd_, frame.data(), frame.size(), MessageTimeout()) == 0) return;
  if (errno == ETIMEDOUT)
    throw TimeoutException(0, "write timed out", __FILE__, __LINE__, "TimeoutException");
  std::string text = std::string("writeMsg failed: ") + strerror(errno);
  throw ConnectionBrokenException(-1, text.c_str(), __FILE__, __LINE__,
                                  "ConnectionBrokenException");
}

bool IPCClient1::processRequest() {
  IPCRequest request;
  receive(request);
  IPC_OPCODE opcode = request.opcode();
  try {
    IPCReply reply(opcode);
    const LegacyTable::Row* row = LegacyRows().find(static_cast<uint32_t>(opcode));
    if (row == nullptr) {
      reply.result(IPC_BAD_REQUEST);
    } else {
      const char* name = IPCMessage::IPC_OPCODEToStr(opcode);
      setThreadName(fd_, name);
      TORVIC_LOG(LegacyLog(), Logger::DEBUG, "executing request '%s' in thread %lu", name,
                 static_cast<unsigned long>(pthread_self()));
      LegacyRequest r = context(request, reply);
      RunLegacyRow(*row, r);
    }
    send(reply);
  } catch (const ConnectionBrokenException&) {
    throw;
  } catch (const TimeoutException&) {
    throw;
  } catch (const TORVICException& e) {
    IPCReply reply(opcode);
    LegacyRequest r = context(request, reply);
    SetFailureReply(r, e);
    send(reply);
  } catch (const std::bad_alloc&) {
    IPCReply reply(opcode);
    reply.result(IPC_UNSUCCESSFUL);
    LegacyRequest r = context(request, reply);
    SetHealthInfo(r);
    send(reply);
    TORVIC_LOG(LegacyLog(), Logger::WARN, "Out of memory - trying to disconnect from client.");
  }
  return false;
}

CheckedCCache IPCClient1::checkCreds(const std::string* ccache) {
  if (!state_.authenticated) {
    throw BaseException(BE_PERMISSION, "client unauthenticated", __FILE__, __LINE__,
                        "BaseException");
  }
  return LoginService::checkCredsOwnership(ccache, peer_.uid, peer_.gid);
}

}  // namespace torvic
