#include "daemons/idlinkd/ipc_client1.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>

#include "ulmo/daemon_paths.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/ipc_server.h"
#include "daemons/idlinkd/login_service.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/torvic_thread.h"
#include "platform/libulmo/sys_status.h"
#include "platform/libulmo/ad_agent.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT1); }

int64_t Micros(const struct timeval& tv) {
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

}  // namespace

const IPCClient1::DispatchEntry IPCClient1::DispatchTable[] = {
    {IPC_PING, &IPCClient1::doPing},
    {IPC_STOP, &IPCClient1::doStop},
    {IPC_SET_SESSION_ID, &IPCClient1::doSetSessionID},
    {IPC_AUTH_REQUEST, &IPCClient1::doAuthProcRequest},
    {IPC_PING, nullptr},
};

IPCClient1::IPCClient1(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
                       TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer)
    : IPCClient(fd, mutex, agent, gcCache, dcCache, server, peer) {}

IPCClient1::~IPCClient1() {}

size_t IPCClient1::messageSize(const unsigned char* data, size_t have) {
  return IPCMessage::FrameSize(data, have);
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
    Handler handler = nullptr;
    for (const DispatchEntry* e = DispatchTable; e->handler != nullptr; ++e) {
      if (e->opcode == opcode) handler = e->handler;
    }
    if (handler == nullptr) {
      reply.result(IPC_BAD_REQUEST);
    } else {
      const char* name = IPCMessage::IPC_OPCODEToStr(opcode);
      setThreadName(fd_, name);
      TORVIC_LOG(Log(), Logger::DEBUG, "executing request '%s' in thread %lu", name,
                 static_cast<unsigned long>(pthread_self()));
      (this->*handler)(request, reply);
    }
    send(reply);
  } catch (const ConnectionBrokenException&) {
    throw;
  } catch (const TimeoutException&) {
    throw;
  } catch (const TORVICException& e) {
    IPCReply reply(opcode);
    reply += 1;
    reply += 0;
    reply += e.rc();
    reply += std::string(e.what());
    setHealthInfo(reply);
    reply.result(IPC_UNSUCCESSFUL);
    TORVIC_LOG(Log(), Logger::WARN, "Uncaught exception '%s' -- returning 'unsuccessful' to client",
               e.what());
    setHealthInfo(reply);
    send(reply);
  }
  return false;
}

CheckedCCache IPCClient1::checkCreds(const std::string* ccache) {
  if (!authenticated_) {
    throw BaseException(BE_PERMISSION, "client unauthenticated", __FILE__, __LINE__,
                        "BaseException");
  }
  return LoginService::checkCredsOwnership(ccache, peer_.uid, peer_.gid);
}

void IPCClient1::setHealthInfo(IPCReply& reply) {
  SysStatusMap health;
  this->health().systemHealthInfo(health);
  reply += static_cast<int>(health.getVResult());
  reply += static_cast<int>(health.getErrSystem());
  reply += health.getECode();
  reply += health.getECodeString();
}

void IPCClient1::setResults(IPCReply& reply, ValidationResult result) {
  reply += static_cast<int>(result);
  reply += 0;
  reply += 0;
  reply += std::string();
  setHealthInfo(reply);
}

void IPCClient1::setOpSuccess(IPCReply& reply) { setResults(reply, VALIDATION_SUCCESS); }

void IPCClient1::doPing(const IPCRequest&, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Responding ping request now.");
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  ADObject figures(std::string("cpustat"));
  figures[TORVIC_CPUSTAT_TIME] = static_cast<long long>(Micros(now));
  figures[TORVIC_CPUSTAT_USAGE] =
      static_cast<long long>(Micros(usage.ru_utime) + Micros(usage.ru_stime));
  figures[TORVIC_CPUSTAT_NCORE] = Thread::numCpuCoreInUse();
  setOpSuccess(reply);
  reply += figures;
}

void IPCClient1::doStop(const IPCRequest&, IPCReply& reply) {
  if (!isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "stop denied: client unknown or lacks privilege");
    setResults(reply, VALIDATION_NO_PRIVILEGE);
    reply += std::string("Client lacks privilege");
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "stopping server...");
  server_->setStop();
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent != nullptr) agent->shutdown();
}

void IPCClient1::doSetSessionID(const IPCRequest& request, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doSetSessionID");
  setSessionId(const_cast<IPCRequest&>(request).getString());
  setResults(reply, VALIDATION_SUCCESS);
}

void IPCClient1::doAuthProcRequest(const IPCRequest&, IPCReply& reply) {
  if (!peer_.known) {
    throw BaseException(BE_PROCESS_AUTHENTICATION, "No valid process credential information.",
                        __FILE__, __LINE__, "BaseException");
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Client authenticated as UID %u, GID %u",
             static_cast<unsigned>(peer_.uid), static_cast<unsigned>(peer_.gid));
  authenticated_ = true;
  setOpSuccess(reply);
}

}  // namespace torvic
