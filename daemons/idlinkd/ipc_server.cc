#include "daemons/idlinkd/ipc_server.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "daemons/idlinkd/daemon_msg_table.h"
#include "ulmo/daemon_paths.h"
#include "daemons/idlinkd/ipc_client1.h"
#include "daemons/idlinkd/ipc_client2.h"
#include "daemons/idlinkd/session_accept.h"
#include "mirx/safe_string.h"
#include "mirx/session_client.h"
#include "mirx/session_status.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/thread_pool.h"
#include "platform/libulmo/torvic_cache.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_SERVER); }

constexpr int kDefaultIdle = 900;
constexpr int kDefaultThreads = 4;
constexpr int kDefaultMaxThreads = 20;
constexpr int kDefaultPoll = 500;
constexpr int kDefaultBacklog = 50;
constexpr int kDefaultConnectTimeout = 5;
constexpr const char* kDefaultCacheEncType = "arcfour-hmac-md5";
constexpr const char* kFipsCacheEncType = "aes256-cts-hmac-sha1-96";

int Clamp(long v) {
  if (v > 0x7fffffffL) return 0x7fffffff;
  if (v < -0x7fffffffL) return -0x7fffffff;
  return static_cast<int>(v);
}

void Illegal(const char* key, int value, int used) {
  TORVIC_LOG(Log(), Logger::ERROR, "Illegal value for %s: %d. Using %d", key, value, used);
}

[[noreturn]] void ThrowIO(int code, const char* step) {
  std::string text = std::string(step) + ": " + strerror(errno);
  throw IOException(code, text.c_str(), __FILE__, __LINE__, "IOException");
}

int ConnectTimeout() {
  int t = Clamp(Props().getTime(PN::MIRX_CONNECT_TIMEOUT, 's', kDefaultConnectTimeout));
  return t > 0 ? t : kDefaultConnectTimeout;
}

// A current-protocol handshake run by a pool thread.
class HandshakeTask : public Runnable {
 public:
  HandshakeTask(IPCServer* server, int fd) : server_(server), fd_(fd) {}
  void run() override { server_->acceptHandshake(fd_); }

 private:
  IPCServer* server_;
  int fd_;
};

}  // namespace

IPCClientTask::~IPCClientTask() {}

void IPCClientTask::run() {
  server_->execute(client_);
  server_->signalTaskComplete();
  TORVIC_LOG(Log(), Logger::TRACE, "task complete");
}

IPCServer::IPCServer(const std::string& legacyPath, const std::string& currentPath)
    : legacyPath_(legacyPath), currentPath_(currentPath) {
  unlink(legacyPath_.c_str());
  unlink(currentPath_.c_str());
  std::unique_ptr<DBStore> gcStore, dcStore;
  if (Props().getBool(PN::TORVICD_CACHE_ENCRYPT, false)) {
    std::string type = Props().getProperty(PN::TORVICD_CACHE_ENCTYPE, kDefaultCacheEncType);
    if (FIPSHelper::isStarted() && !FIPSHelper::encTypeAllowed(type)) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "%s is not allowed in fips mode, forcing enctype to aes256-cts-hmac-sha1-96",
                 type.c_str());
      type = kFipsCacheEncType;
    }
    // Each store makes its own key; an unknown type throws KCryptException.
    for (std::unique_ptr<DBStore>* store : {&gcStore, &dcStore}) {
      std::unique_ptr<DBCryptStore> crypt(new DBCryptStore);
      crypt->setEncType(type);
      store->reset(crypt.release());
    }
  } else {
    gcStore.reset(new DBStore);
    dcStore.reset(new DBStore);
  }
  std::unique_ptr<TorvicCache> gc(new TorvicCache(gcStore.release(), nullptr));
  dcCache_ = new TorvicCache(dcStore.release(), nullptr);
  gcCache_ = gc.release();
}

IPCServer::~IPCServer() {
  delete clientMutex_;
  delete gcCache_;
  delete dcCache_;
  for (int& fd : pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

void IPCServer::setStop() {
  stop_.store(true);
  signalTaskComplete();
}

size_t IPCServer::clientCount() {
  Lock lock(mutex_);
  return clients_.size();
}

void IPCServer::createSocket(const char* path, int& fd) {
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) ThrowIO(fd, "create AF_UNIX socket");
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  SafeStrnCpy(addr.sun_path, path, sizeof addr.sun_path);
  socklen_t len = static_cast<socklen_t>(2 + strlen(addr.sun_path));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0) {
    ThrowIO(-1, "bind AF_UNIX socket");
  }
  if (chmod(path, 0777) != 0) ThrowIO(-1, "chmod unix socket");
  if (listen(fd, Props().getInt(PN::TORVICD_LISTEN_BACKLOG, kDefaultBacklog)) != 0) {
    ThrowIO(-1, "listen to AF_UNIX socket");
  }
}

void IPCServer::loop() {
  if (legacyFd_ < 0) createSocket(legacyPath_.c_str(), legacyFd_);
  if (currentFd_ < 0) createSocket(currentPath_.c_str(), currentFd_);

  Properties& p = Props();
  int idle = Clamp(p.getTime(PN::TORVICD_CLIENT_IDLE_TIMEOUT, 's', kDefaultIdle));
  if (idle < 0) {
    Illegal(PN::TORVICD_CLIENT_IDLE_TIMEOUT, idle, kDefaultIdle);
    idle = kDefaultIdle;
  }
  int threads = p.getInt(PN::TORVICD_NUM_CLIENT_THREADS, kDefaultThreads);
  if (threads < 0) {
    Illegal(PN::TORVICD_NUM_CLIENT_THREADS, threads, kDefaultThreads);
    threads = kDefaultThreads;
  }
  int maxThreads = p.getInt(PN::TORVICD_MAX_CLIENT_THREADS, kDefaultMaxThreads);
  if (maxThreads < 0 || maxThreads < threads) {
    int used = std::max(kDefaultMaxThreads, threads);
    Illegal(PN::TORVICD_MAX_CLIENT_THREADS, maxThreads, used);
    maxThreads = used;
  }
  int pollMs = p.getInt(PN::TORVICD_CLIENTS_DONE_POLL, kDefaultPoll);
  if (pollMs <= 0) {
    Illegal(PN::TORVICD_CLIENTS_DONE_POLL, pollMs, kDefaultPoll);
    pollMs = kDefaultPoll;
  }

  std::unique_ptr<ThreadPool> pool;
  if (threads > 0) pool.reset(new ThreadPool("IPCServer", threads, maxThreads));
  if (clientMutex_ == nullptr) clientMutex_ = new MaxWaitMutex(threads > 0 ? maxThreads - 2 : 0);
  if (pipe_[0] < 0) {
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      TORVIC_LOG(Log(), Logger::FATAL, "Pipe call Failed: %s  ,errno = %d \n", strerror(errno),
                 errno);
      return;
    }
  }

  int failures = 0;
  std::vector<pollfd> fds;
  std::vector<IPCClient*> polled;
  while (!stop_.load()) {
    try {
      expireOldClients(idle, failures > 0);
      expirePendingHandshakes();

      fds.clear();
      polled.clear();
      bool acceptMore =
          static_cast<int>(pending_.size()) + handshaking_.load() < MAX_PENDING_HANDSHAKES;
      fds.push_back({legacyFd_, POLLIN, 0});
      fds.push_back({currentFd_, static_cast<short>(acceptMore ? POLLIN : 0), 0});
      fds.push_back({pipe_[0], POLLIN, 0});
      TORVIC_LOG(Log(), Logger::TRACE, "Add MIRX listen fd %d to poll index %d", legacyFd_, 0);
      TORVIC_LOG(Log(), Logger::TRACE, "Add MIRX-2 listen fd %d to poll index %d", currentFd_, 1);
      TORVIC_LOG(Log(), Logger::TRACE, "Add task done pipe fd %d to poll index %d", pipe_[0], 2);
      size_t firstPending = fds.size();
      // While the pool has no thread free, only the listeners, the pipe (a
      // finished task) and the time-out end the poll.
      if (!poolFull_) {
        for (const Pending& h : pending_) fds.push_back({h.fd, POLLIN, 0});
      }
      size_t firstClient = fds.size();
      if (!poolFull_) {
        Lock lock(mutex_);
        for (IPCClient* c : clients_) {
          if (c->getBusy()) continue;
          TORVIC_LOG(Log(), Logger::TRACE, "Add fd %d to poll index %d", c->fd(),
                     static_cast<int>(fds.size()));
          fds.push_back({c->fd(), POLLIN, 0});
          polled.push_back(c);
        }
      }
      poolFull_ = false;

      int ready = poll(fds.data(), fds.size(), pollMs);
      if (ready < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        ++failures;
        TORVIC_LOG(Log(), Logger::WARN, "poll failed %d times: %d", failures, err);
        if (failures >= 3) {
          std::string text = std::string("OS call failed: ") + strerror(err);
          throw SystemException(-1, text.c_str(), __FILE__, __LINE__, "SystemException");
        }
        Thread::yield();
        continue;
      }
      failures = 0;
      if (ready > 0) serviceCommunications(fds, firstPending, firstClient, polled, pool.get());
    } catch (const NoThreadsAvailable& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Failed to service communications: %s", e.what());
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Exception: %s", e.what());
    } catch (const std::bad_alloc&) {
      TORVIC_LOG(Log(), Logger::WARN, "Out of memory.");
    } catch (const std::exception& e) {
      TORVIC_LOG(Log(), Logger::WARN, "Unknown error: %s", e.what());
    }
  }
  // Ends the running requests and handshakes before the connections go.
  pool.reset();
  for (const Pending& h : pending_) close(h.fd);
  pending_.clear();
}

void IPCServer::serviceCommunications(std::vector<pollfd>& fds, size_t firstPending,
                                      size_t firstClient, const std::vector<IPCClient*>& polled,
                                      ThreadPool* pool) {
  if (fds[0].revents & POLLIN) {
    try {
      acceptClient();
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::INFO,
                 "Uncaught exception while accepting socket for IPCClient1 (rc=%d): %s", e.rc(),
                 e.what());
    }
  }
  if (fds[1].revents & POLLIN) {
    try {
      acceptClient2();
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::INFO,
                 "Uncaught exception while accepting socket for IPCClient2 (rc=%d): %s", e.rc(),
                 e.what());
    }
  }
  if (fds[2].revents & POLLIN) {
    char drain[1024];
    while (read(pipe_[0], drain, sizeof drain) > 0) {
    }
  }

  // Handshakes whose client has spoken (or gone).
  std::vector<int> started;
  for (size_t i = firstPending; i < firstClient; ++i) {
    short ev = fds[i].revents;
    if (ev == 0) continue;
    int fd = fds[i].fd;
    if (ev & POLLIN) {
      try {
        dispatchHandshake(fd, pool);
        started.push_back(fd);
      } catch (const NoThreadsAvailable&) {
        poolFull_ = true;  // stays pending; tried again once a task ends
      }
    } else {
      close(fd);
      started.push_back(fd);
    }
  }
  if (!started.empty()) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& h) {
                                    return std::find(started.begin(), started.end(), h.fd) !=
                                           started.end();
                                  }),
                   pending_.end());
  }

  // Each polled client sits at its own index: no search per descriptor.
  std::vector<IPCClient*> serve, drop;
  {
    Lock lock(mutex_);
    for (size_t i = firstClient; i < fds.size(); ++i) {
      short ev = fds[i].revents;
      if (ev == 0) continue;
      IPCClient* c = polled[i - firstClient];
      if (ev & POLLIN) {
        int bytes = 0;
        if (ioctl(c->fd(), FIONREAD, &bytes) != 0) {
          TORVIC_LOG(Log(), Logger::DEBUG, "FIONREAD failed: %d", errno);
          drop.push_back(c);
        } else if (bytes > 0) {
          TORVIC_LOG(Log(), Logger::TRACE, "FIONREAD sees %d bytes on fd %d", bytes, c->fd());
          serve.push_back(c);
        } else {
          TORVIC_LOG(Log(), Logger::DEBUG, "mirx client disconnected normally <fd:%d>", c->fd());
          drop.push_back(c);
        }
      } else if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
        TORVIC_LOG(Log(), Logger::DEBUG, "mirx client <fd:%d> returns unexpected event %d",
                   c->fd(), ev);
        drop.push_back(c);
      }
    }
  }
  for (IPCClient* c : serve) serviceOneClient(c, pool);
  for (IPCClient* c : drop) freeClient(c);
}

void IPCServer::acceptClient() {
  int fd = accept4(legacyFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    throw BaseException(errno, "accept new mirx client", __FILE__, __LINE__, "BaseException");
  }
  TORVIC_LOG(Log(), Logger::TRACE, "Accepted new mirx client on <fd:%d>", fd);
  Lock lock(mutex_);
  clients_.push_back(new IPCClient1(fd, clientMutex_, agent_, gcCache_, dcCache_, this));
}

void IPCServer::acceptClient2() {
  int fd = accept4(currentFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    throw BaseException(errno, "accept new mirx2 client", __FILE__, __LINE__, "BaseException");
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  TORVIC_LOG(Log(), Logger::DEBUG, "Accepted new mirx2 client on <fd:%d> with flags 0x%08x", fd,
             static_cast<unsigned>(flags | O_NONBLOCK));
  pending_.push_back({fd, zolt::Now() + ConnectTimeout()});
}

void IPCServer::dispatchHandshake(int fd, ThreadPool* pool) {
  if (pool == nullptr) {
    acceptHandshake(fd);
    return;
  }
  ++handshaking_;
  try {
    pool->execute(std::make_shared<HandshakeTask>(this, fd));
  } catch (...) {
    --handshaking_;
    throw;
  }
}

void IPCServer::acceptHandshake(int fd) {
  const MsgDefinitionTable* table = GetMsgTable();
  int sign = SignStringToSignSetting(
      Props().getProperty(PN::TORVIC_MIRX2_MSG_SIGNING, "disabled").c_str());
  MsgStatus status = 0;
  SessionServerData* session = idlinkd::SessionAccept(fd, fd, ConnectTimeout(), table, sign,
                                                      &status);
  if (session == nullptr || status != 0) {
    SessionServerClose(session);
    close(fd);
    char text[512];
    snprintf(text, sizeof text, "Problem when attempting to accept a connection from a client: %s",
             SessionErr2Str(status));
    TORVIC_LOG(Log(), Logger::INFO,
               "Uncaught exception while accepting socket for IPCClient2 (rc=%d): %s", 0, text);
  } else {
    try {
      Lock lock(mutex_);
      clients_.push_back(
          new IPCClient2(fd, session, clientMutex_, agent_, gcCache_, dcCache_, this));
    } catch (const std::bad_alloc&) {
      SessionServerClose(session);
      close(fd);
    }
  }
  if (handshaking_.load() > 0) --handshaking_;
  signalTaskComplete();
}

void IPCServer::serviceOneClient(IPCClient* client, ThreadPool* pool) {
  if (pool == nullptr) {
    execute(client);
    Logger::SetThreadName("main");
    return;
  }
  {
    Lock lock(mutex_);
    client->setBusy(true);
  }
  try {
    pool->execute(std::make_shared<IPCClientTask>(this, client));
  } catch (const NoThreadsAvailable&) {
    // Back to the poll set once a thread is free.
    Lock lock(mutex_);
    client->setBusy(false);
    poolFull_ = true;
  }
}

void IPCServer::execute(IPCClient* client) {
  client->setThreadName(client->fd(), "client");
  try {
    if (client->processRequest()) {
      freeClient(client);
      return;
    }
  } catch (const TORVICException& e) {
    freeClient(client);
    TORVIC_LOG(Log(), Logger::WARN, "%s -- disconnecting client.", e.what());
    return;
  } catch (const std::bad_alloc&) {
    freeClient(client);
    TORVIC_LOG(Log(), Logger::WARN, "Out of memory -- disconnecting client.");
    return;
  } catch (const std::exception& e) {
    // Never left marked busy for ever.
    freeClient(client);
    TORVIC_LOG(Log(), Logger::WARN, "%s -- disconnecting client.", e.what());
    return;
  }
  try {
    TimeSyncScheduler::getScheduler()->syncIfForced();
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Time sync failed (%s).  Will try again later", e.what());
  } catch (const std::bad_alloc&) {
    TORVIC_LOG(Log(), Logger::WARN, "Out of memory attempting time sync.");
  }
  Lock lock(mutex_);
  client->setBusy(false);
}

void IPCServer::signalTaskComplete() {
  if (pipe_[1] < 0) return;
  char byte = 0;
  ssize_t n = write(pipe_[1], &byte, 1);
  (void)n;
}

void IPCServer::expireOldClients(int seconds, bool checkDescriptors) {
  if (seconds == 0 && !checkDescriptors) return;
  time_t cutoff = zolt::Now() - seconds;
  Lock lock(mutex_);
  std::vector<IPCClient*> expired;
  for (IPCClient* c : clients_) {
    bool marked = false;
    if (checkDescriptors) {
      struct stat st;
      if (fstat(c->fd(), &st) != 0) {
        TORVIC_LOG(Log(), Logger::WARN, "fstat fd %d failed: %s", c->fd(), strerror(errno));
        marked = true;
      }
    }
    if (marked || (!c->getBusy() && c->getLastActivity() < cutoff)) expired.push_back(c);
  }
  for (IPCClient* c : expired) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "No activity in at least %d seconds from client(fd=%d). Disconnecting.", seconds,
               c->fd());
    freeClient(c);
  }
}

void IPCServer::expirePendingHandshakes() {
  time_t now = zolt::Now();
  auto late = [now](const Pending& h) { return h.deadline < now; };
  for (const Pending& h : pending_) {
    if (!late(h)) continue;
    TORVIC_LOG(Log(), Logger::INFO,
               "Uncaught exception while accepting socket for IPCClient2 (rc=%d): %s", 0,
               "Problem when attempting to accept a connection from a client: the client sent "
               "nothing");
    close(h.fd);
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), late), pending_.end());
}

void IPCServer::freeClient(IPCClient* client) {
  Lock lock(mutex_);
  clients_.remove(client);
  delete client;
}

void IPCServer::closeClientConnections() {
  for (IPCClient* c : clients_) delete c;
  clients_.clear();
  if (legacyFd_ >= 0) close(legacyFd_);
  if (currentFd_ >= 0) close(currentFd_);
  legacyFd_ = currentFd_ = -1;
  unlink(legacyPath_.c_str());
  unlink(currentPath_.c_str());
}

}  // namespace torvic
