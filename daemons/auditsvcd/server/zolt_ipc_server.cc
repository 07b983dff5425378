#include "daemons/auditsvcd/server/zolt_ipc_server.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <new>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/peer_process.h"
#include "mirx/session/session_server.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_list.h"
#include "ravlo/vn_auditlevel.h"
#include "zolt/clock.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace zolt {

pthread_t gMainThreadID;

void DoNothingSigHandler(int) {}

namespace {

const char* const kLocalSuffix = "@localhost";

int readSetting(const char* key, int def) { return Props(false, false).getInt(key, def); }

}  // namespace

int ConnectTimeoutSetting(const LoggerPtr& logger) {
  int timeout = static_cast<int>(Props(false, false).getTime("mirx.connect.timeout", 's', 5));
  if (timeout >= 0) return timeout;
  ZOLT_LOG(logger, Logger::ERROR, "Illegal value for %s: %d. Using %d", "mirx.connect.timeout", timeout, 5);
  return 5;
}

// ---- PvxSecretCache ----

PvxSecretCache::~PvxSecretCache() {
  Lock lock(mutex);
  entries.clear();
}

bool PvxSecretCache::insert(const std::string& tag) {
  Lock lock(mutex);
  if (entries.count(tag) > 0) return true;
  if (entries.size() >= capacity) {
    clearAllExpiredEntries();
    if (entries.size() >= capacity) return true;
  }
  entries[tag] = Now();
  return false;
}

bool PvxSecretCache::isExpired(const std::string& tag) {
  Lock lock(mutex);
  auto it = entries.find(tag);
  return it != entries.end() && Now() - it->second > kLifetime;
}

void PvxSecretCache::clearAllExpiredEntries() {
  Lock lock(mutex);
  for (auto it = entries.begin(); it != entries.end();) {
    if (isExpired(it->first)) {
      it = entries.erase(it);
    } else {
      ++it;
    }
  }
}

size_t PvxSecretCache::size() {
  Lock lock(mutex);
  return entries.size();
}

// ---- IPCClientTask ----

IPCClientTask::~IPCClientTask() = default;

void IPCClientTask::run() {
  server->execute(session);
  pthread_kill(gMainThreadID, SIGUSR1);
}

// ---- IPCServer ----

IPCServer::IPCServer(const std::string& path)
    : owners(ravlo::SESSION_OWNERS_FILE), socketPath(path), logger(getLogger("qvm.auditsvcd.ipcserver", false)) {
  loadSpoolLimits();
  passwdCache.setLogger(logger);
  negativeNameCache.setLogger(logger);
  negativeUidCache.setLogger(logger);
  loadCacheProp();
  unlink(socketPath.c_str());
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd < 0) {
    throw SystemException(1, "create AF_UNIX socket", "au_server", __LINE__, "zolt::SystemException", true);
  }
  // Bound under a temporary name and renamed into place once listening: a
  // client that sees the path can connect.
  std::string temp = socketPath + ".new";
  unlink(temp.c_str());
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, temp.c_str(), sizeof addr.sun_path - 1);
  socklen_t len = static_cast<socklen_t>(2 + strlen(addr.sun_path));
  int rc = bind(listenFd, reinterpret_cast<struct sockaddr*>(&addr), len);
  if (rc != 0) {
    close(listenFd);
    throw SystemException(rc, "bind socket", "au_server", __LINE__, "zolt::SystemException", true);
  }
  if (chmod(temp.c_str(), 0777) != 0) {
    close(listenFd);
    unlink(temp.c_str());
    throw SystemException(-1, "chmod unix socket", "au_server", __LINE__, "zolt::SystemException", true);
  }
  rc = listen(listenFd, readSetting("auditsvcd.clients.listen.backlog", 50));
  if (rc != 0 || rename(temp.c_str(), socketPath.c_str()) != 0) {
    close(listenFd);
    unlink(temp.c_str());
    throw SystemException(rc, "listen to AF_UNIX socket", "au_server", __LINE__, "zolt::SystemException",
                          true);
  }
  // The daemon's own audit-level and account questions never go through its
  // socket.
  QVMSetAuditLevelLogDelivery(0);
  pellum_nss_guard = 1;
  auditLevelContext = new ClientContext();
  InitAuditLevelContext(auditLevelContext, nullptr);
  if (ravlo::IsQHNInstalled()) initQUIL();
}

IPCServer::~IPCServer() {
  // The clients still connected are dropped with the server; their audited
  // sessions are not ended here.
  closing = true;
  {
    Lock lock(clientsMutex);
    clients.clear();
  }
  if (listenFd > 0) close(listenFd);
  unlink(socketPath.c_str());
  for (Pending& p : pending) close(p.fd);
  if (auditLevelContext != nullptr) {
    FreeAuditLevelContext(auditLevelContext, 0);
    delete auditLevelContext;
  }
  if (quilSession != nullptr) QuilDynamicLoader::GetInstance()->qhnSessionClose(quilSession);
}

bool IPCServer::reloadAuditLevelContext() {
  Lock lock(auditLevelMutex);
  return QVMReloadAuditLevel(auditLevelContext) == 1;
}

void IPCServer::getClientGuids(std::vector<Guid>& out) {
  Lock lock(clientsMutex);
  for (const Client& c : clients) {
    Guid g = c->getGuid();
    if (!g.isNull()) out.push_back(g);
  }
}

bool IPCServer::isClientSwrap(int pid) {
  Lock lock(clientsMutex);
  for (const Client& c : clients) {
    if (c->getSwrapPID() == pid) return true;
  }
  return false;
}

bool IPCServer::getClientSwrapPID(const Guid& guid, int& pid) {
  Lock lock(clientsMutex);
  pid = 0;
  for (const Client& c : clients) {
    if (c->getGuid() == guid) pid = c->getSwrapPID();
  }
  return pid != 0;
}

bool IPCServer::getClientSubshellPID(const Guid& guid, int& pid) {
  Lock lock(clientsMutex);
  pid = 0;
  for (const Client& c : clients) {
    if (c->getGuid() == guid) pid = c->getShellPID();
  }
  return pid != 0;
}

Guid IPCServer::getSessionGuid(int pid) {
  pid_t sid = getsid(pid);
  if (sid < 0) {
    throw NotFoundException(errno, ExceptionText("SID for %ld not found", static_cast<long>(pid)).c_str(),
                            __FILE__, __LINE__, "zolt::NotFoundException", true);
  }
  Lock lock(clientsMutex);
  for (const Client& c : clients) {
    if (c->getPsid() == sid) return c->getGuid();
  }
  throw NotFoundException(errno, ExceptionText("session for %ld not found", static_cast<long>(pid)).c_str(),
                          __FILE__, __LINE__, "zolt::NotFoundException", true);
}

int IPCServer::signalSwrap(const Guid& guid, bool shell, int signal, const char* what) {
  int pid = 0;
  bool known = shell ? getClientSubshellPID(guid, pid) : getClientSwrapPID(guid, pid);
  if (!known) {
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to locate sesswrap pid for session (%s)", what);
    return 1;
  }
  if (kill(pid, signal) != 0) {
    int err = errno;
    ZOLT_LOG(logger, Logger::DEBUG, "Unable to %s sesswrap session: %s [%d]", what, strerror(err), err);
    return 2;
  }
  return 0;
}

int IPCServer::pauseSwrapSession(const Guid& guid) { return signalSwrap(guid, false, SIGTSTP, "pause"); }

int IPCServer::continueSwrapSession(const Guid& guid) { return signalSwrap(guid, false, SIGCONT, "continue"); }

int IPCServer::killSwrapSession(const Guid& guid) { return signalSwrap(guid, true, SIGKILL, "kill"); }

size_t IPCServer::clientCount() {
  Lock lock(clientsMutex);
  return clients.size();
}

std::string IPCServer::RemoveAtLocalhost(const std::string& name) {
  size_t n = strlen(kLocalSuffix);
  if (!name.empty() && name.size() > n && EndsWith(name, kLocalSuffix, true, false)) {
    // The suffix stands before any trailing blanks the test ignored.
    size_t end = name.find_last_not_of(" \t\r\n\f\v") + 1;
    return name.substr(0, end - n);
  }
  return name;
}

void IPCServer::loop() {
  int idle = readSetting("auditsvcd.client.idle.timeout", 1800);
  if (idle < 0) {
    ZOLT_LOG(logger, Logger::ERROR, "Illegal value for %s: %d. Using %d", "auditsvcd.client.idle.timeout",
             idle, 1800);
    idle = 1800;
  }
  int minIdle = readSetting("auditsvcd.client.idle.timeout.min", 10);
  if (minIdle < 10) {
    ZOLT_LOG(logger, Logger::ERROR, "Illegal value for %s: %d. Using %d",
             "auditsvcd.client.idle.timeout.min", minIdle, 10);
    minIdle = 10;
  }
  if (minIdle > idle) minIdle = idle;
  int size = readSetting("auditsvcd.threadpool.size", 10);
  int maximum = readSetting("auditsvcd.threadpool.size.max", 15);
  std::unique_ptr<ThreadPool> pool(new ThreadPool("IPCServer", static_cast<unsigned long>(size),
                                                  static_cast<unsigned long>(maximum)));
  pool_ = pool.get();
  int pollTimeout = readSetting("auditsvcd.clients.threads.poll", 100);
  if (pollTimeout <= 0) {
    ZOLT_LOG(logger, Logger::ERROR, "Illegal value for %s: %d. Using %d", "auditsvcd.clients.threads.poll",
             pollTimeout, 100);
    pollTimeout = 100;
  }
  connectTimeout = ConnectTimeoutSetting(logger);
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = DoNothingSigHandler;
  sa.sa_flags = SA_NODEFER;
  if (sigemptyset(&sa.sa_mask) != 0 || sigaction(SIGUSR1, &sa, nullptr) != 0) ZOLT_THROW_OSCALL(errno);
  gMainThreadID = pthread_self();
  propsReloaded = false;
  bool pollFailed = false;
  std::vector<pollfd> fds;
  std::vector<Client> polled;
  while (!getStop()) {
    try {
      expireOldClients(minIdle, idle, pollFailed, purgeAgressive);
      expirePendingHandshakes();
      reapOrphans();
      int capacity = readSetting("auditsvcd.poll.fds", 2048);
      if (capacity < 1) capacity = 1;
      int count = initPollFds(fds, static_cast<size_t>(capacity), polled);
      ZOLT_LOG(logger, Logger::TRACE, "Number of fd to poll: %d.", count);
      int n = poll(fds.data(), static_cast<nfds_t>(count), pollTimeout);
      int err = errno;
      if (n < 0 && err != EINTR) {
        ZOLT_LOG(logger, Logger::WARN,
                 "Attempt to determine whether any existing clients were active and in need of service "
                 "failed with error code: %d (%s)",
                 err, strerror(err));
        pollFailed = true;
        Thread::yield();
      } else if (n >= 0) {
        pollFailed = false;
      }
      if (n > 0) {
        ZOLT_LOG(logger, Logger::TRACE, "poll reports %d out of %d FD ready", n, count);
        serviceCommunications(n, fds, polled, pool.get());
      }
      applyReload();
    } catch (const std::bad_alloc&) {
      ZOLT_LOG(logger, Logger::WARN, "Out of memory.");
    }
  }
  pool_ = nullptr;
  pool.reset();
}

void IPCServer::loadSpoolLimits() {
  Properties& props = Props(false, false);
  maxDbSize = static_cast<uint64_t>(static_cast<int64_t>(props.getInt("spool.maxdbsize", 0)));
  std::lock_guard<std::mutex> lock(dataDirMutex);
  dataDir = ravlo::DATA_DIR;
}

std::string IPCServer::getDataDir() {
  std::lock_guard<std::mutex> lock(dataDirMutex);
  return dataDir;
}

bool IPCServer::sessionIsLive(const Guid& guid) {
  Lock lock(clientsMutex);
  for (const Client& c : clients) {
    if (c->isSessionActive() && c->getGuid() == guid) return true;
  }
  return false;
}

void IPCServer::detachSession(const Guid& guid, const ConnectionState* keeper) {
  Lock lock(clientsMutex);
  for (const Client& c : clients) {
    if (&c->state() != keeper && c->isSessionActive() && c->getGuid() == guid) c->forgetSession();
  }
}

void IPCServer::orphanSession(const AuditedSession& session) {
  // A wrapper that resumed on a new connection before its old one was seen
  // to close still has its session.
  if (closing || sessionIsLive(session.guid)) return;
  ZOLT_LOG(logger, Logger::DEBUG, "Session %s lost its connection; it ends when wrapper %d is gone",
           session.guid.toSwappedMSString().c_str(), session.wrapperPid);
  std::lock_guard<std::mutex> lock(orphansMutex);
  orphans.push_back(session);
}

bool IPCServer::adoptOrphan(const Guid& guid) {
  std::lock_guard<std::mutex> lock(orphansMutex);
  for (auto it = orphans.begin(); it != orphans.end(); ++it) {
    if (it->guid == guid) {
      orphans.erase(it);
      return true;
    }
  }
  return false;
}

size_t IPCServer::orphanCount() {
  std::lock_guard<std::mutex> lock(orphansMutex);
  return orphans.size();
}

int IPCServer::reapOrphans() {
  // Once a second is soon enough to notice a wrapper gone.
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  if (now.tv_sec == lastReap) return 0;
  lastReap = now.tv_sec;
  std::vector<AuditedSession> gone;
  {
    std::lock_guard<std::mutex> lock(orphansMutex);
    for (auto it = orphans.begin(); it != orphans.end();) {
      if (!ProcessStillRuns(it->wrapperPid, it->wrapperStart)) {
        gone.push_back(*it);
        it = orphans.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const AuditedSession& s : gone) {
    if (sessionIsLive(s.guid)) continue;
    try {
      finishSession(s, nullptr);
    } catch (const std::exception& e) {
      ZOLT_LOG(logger, Logger::WARN, "Error in ending session %s of a gone wrapper: %s",
               s.guid.toSwappedMSString().c_str(), e.what());
    }
  }
  return static_cast<int>(gone.size());
}

void IPCServer::finishSession(const AuditedSession& s, const struct timeval* end) {
  std::string id = s.guid.toSwappedMSString();
  ZOLT_LOG(logger, Logger::DEBUG, "End session for guid: %s. psid: %d tty: %s", id.c_str(), s.psid, s.tty.c_str());
  gAuditor->removeTTY(s.tty);
  gAuditor->removePSID(s.psid);
  gAuditor->removePSID(s.pgPsid);
  gAuditor->removeSwrapPID(s.swrapPid);
  gAuditor->removeCmdAuditSesswrap(s.swrapPid);
  if (!gAuditor->removeUtmpEntity(s.guid.toString())) {
    ZOLT_LOG(logger, Logger::WARN, "Remove utmp entity failed in utmp/utmpx/utmps file.");
  }
  ravlo::SessionEndRecord record;
  record.session = s.guid;
  if (end != nullptr) {
    record.end = *end;
  } else {
    gettimeofday(&record.end, nullptr);
  }
  gAuditor->postSessionData(s.guid, gRecordEncoder->encode(record));
  owners.remove(s.guid);
}

void IPCServer::applyReload() {
  if (!propsReloaded.exchange(false)) return;
  loadSpoolLimits();
  struct rlimit rl;
  rl.rlim_cur = rl.rlim_max = Props(false, false).getBool("auditsvcd.dumpcore", false) ? RLIM_INFINITY : 0;
  setrlimit(RLIMIT_CORE, &rl);
  loadCacheProp();
  ravlo::IncreaseOpenFilesLimit(logger);
}

int IPCServer::initPollFds(std::vector<pollfd>& fds, size_t capacity, std::vector<Client>& polled) {
  Lock lock(clientsMutex);
  polled.clear();
  fds.assign(capacity, pollfd{-1, 0, 0});
  fds[0].fd = listenFd;
  fds[0].events = POLLIN;
  size_t at = 1;
  // The waiting connections in one ring (pending handshakes, then idle
  // clients); the set starts where the last one stopped, so every
  // connection gets its turn however many wait.
  std::vector<int> ringFds;
  std::vector<Client> ringClients;
  for (const Pending& p : pending) {
    ringFds.push_back(p.fd);
    ringClients.push_back(nullptr);
  }
  for (const Client& c : clients) {
    if (c->getBusy() || c->getFd() == listenFd || c->getFd() < 0) continue;
    ringFds.push_back(c->getFd());
    ringClients.push_back(c);
  }
  size_t total = ringFds.size();
  size_t room = capacity - 1;
  size_t start = total > room ? rotation % total : 0;
  size_t take = total < room ? total : room;
  for (size_t i = 0; i < take; ++i) {
    size_t k = (start + i) % total;
    fds[at].fd = ringFds[k];
    fds[at].events = POLLIN;
    ZOLT_LOG(logger, Logger::TRACE, "Add fd %d to poll index %d", ringFds[k], static_cast<int>(at));
    polled.push_back(ringClients[k]);
    ++at;
  }
  rotation = total > room ? start + take : 0;
  return static_cast<int>(at);
}

void IPCServer::serviceCommunications(int n, std::vector<pollfd>& fds, const std::vector<Client>& polled,
                                      ThreadPool* pool) {
  if (fds[0].revents & POLLIN) {
    ZOLT_LOG(logger, Logger::TRACE, "auditsvcd listening socket fd %d is ready", listenFd);
    try {
      acceptClient();
    } catch (const ZOLTException& e) {
      ZOLT_LOG(logger, Logger::DEBUG, "Uncaught exception while accepting socket: %s", e.what());
    }
    --n;
  }
  std::vector<Client> ready;
  std::vector<int> finishedPending;
  for (size_t i = 0; i < polled.size(); ++i) {
    const pollfd& e = fds[i + 1];
    if (e.revents == 0) continue;
    const Client& c = polled[i];
    if (!c) {
      // A pending handshake.
      for (auto it = pending.begin(); it != pending.end(); ++it) {
        if (it->fd != e.fd) continue;
        if (readHello(*it)) pending.erase(it);
        break;
      }
      --n;
      continue;
    }
    if (e.revents & POLLIN) {
      ZOLT_LOG(logger, Logger::TRACE, "fd %d is in use.", e.fd);
      ready.push_back(c);
      --n;
    } else if (e.revents & (POLLERR | POLLHUP | POLLNVAL)) {
      ZOLT_LOG(logger, Logger::DEBUG, "fd %d returns unexpected event 0x%x", e.fd, e.revents);
      ZOLT_LOG(logger, Logger::DEBUG, "Removing client (fd:%d), as unexpected event was returned.", e.fd);
      freeClient(c);
      --n;
    }
  }
  if (n < 0) ZOLT_LOG(logger, Logger::DEBUG, "more clients had their descriptors set than poll() indicated");
  for (const Client& c : ready) serviceOneClient(c, pool);
}

void IPCServer::acceptClient() {
  struct sockaddr_un addr;
  socklen_t len = sizeof addr;
  int fd = accept4(listenFd, reinterpret_cast<struct sockaddr*>(&addr), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (err == EMFILE || err == ENFILE) {
      ZOLT_LOG(logger, Logger::WARN,
               "The number of open files reached the limitation. Need to increase the limitation, then "
               "restart auditsvcd to take effect.");
    }
    ZOLT_THROW(SystemException, err, "accept new client (errno=%d)", err);
  }
  ZOLT_LOG(logger, Logger::DEBUG, "Accepted new client on fd = %d", fd);
  Pending p;
  p.fd = fd;
  p.deadline = Now() + connectTimeout;
  p.have = 0;
  pending.push_back(p);
  // The hello is mostly there already.
  if (readHello(pending.back())) pending.pop_back();
}

bool IPCServer::readHello(Pending& p) {
  for (;;) {
    size_t need = SessionHelloSize(p.hello, p.have);
    if (need > sizeof p.hello) {
      close(p.fd);
      return true;
    }
    if (p.have >= need) break;
    ssize_t got = recv(p.fd, p.hello + p.have, need - p.have, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return false;
    if (got <= 0) {
      ZOLT_LOG(logger, Logger::DEBUG, "Client on fd = %d left during the handshake", p.fd);
      close(p.fd);
      return true;
    }
    p.have += static_cast<size_t>(got);
  }
  Client session = std::make_shared<MIRX2ServerSession>(this);
  try {
    session->negotiate(p.fd, p.hello, p.have);
    ZOLT_LOG(logger, Logger::DEBUG, "MIRX2 session accepted for fd = %d", p.fd);
    Lock lock(clientsMutex);
    clients.push_back(session);
  } catch (const ZOLTException& e) {
    ZOLT_LOG(logger, Logger::ERROR, "Failed to accept mirx2 session on fd: %d error: %s", p.fd, e.what());
  }
  return true;
}

void IPCServer::expirePendingHandshakes() {
  time_t now = Now();
  for (auto it = pending.begin(); it != pending.end();) {
    if (now > it->deadline) {
      ZOLT_LOG(logger, Logger::DEBUG, "Client on fd = %d sent no handshake in time. Removing.", it->fd);
      close(it->fd);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

void IPCServer::serviceOneClient(const Client& client, ThreadPool* pool) {
  if (pool != nullptr) {
    client->setBusy(true);
    pool->execute(std::make_shared<IPCClientTask>(this, client));
  } else {
    execute(client);
    Logger::SetThreadName("main");
  }
}

bool IPCServer::lingerFor(int fd) {
  ThreadPool* pool = pool_.load();
  // Also while every thread is busy: handing each request of a streaming
  // client back through the loop costs a poll cycle and a wake-up per
  // message, and with many clients the loop becomes the bottleneck.
  if (pool == nullptr) return false;
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, kLingerMillis) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

void IPCServer::execute(const Client& session) {
  char name[64];
  snprintf(name, sizeof name, "fd:%d client", session->getFd());
  Logger::SetThreadName(name);
  try {
    int fd = session->getFd();
    // A client's next request is mostly on its way already (a wrapper
    // streams): while other threads are free, this one serves it too
    // instead of handing the client back through the loop.
    for (int served = 0;; ++served) {
      int available = 0;
      int retries = 0;
      for (;;) {
        if (ioctl(fd, FIONREAD, &available) != 0) {
          int err = errno;
          ZOLT_LOG(logger, Logger::WARN,
                   "Unable to determine how much data is available from client on %d, err: %d (%s).  "
                   "Disconnecting client.",
                   fd, err, strerror(err));
          throw ClientException(err, "ClientException", __FILE__, __LINE__, "ClientException", false);
        }
        if (available > 0 || retries == 2) break;
        // A peer that closed its end reads as end of file at once; only data
        // still on its way is worth the wait.
        char probe;
        if (recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) break;
        ++retries;
        usleep(200000);
      }
      if (available > 0 && retries > 0) {
        ZOLT_LOG(logger, Logger::TRACE, "Solaris FIONREAD retry was needed. count[%d] on fd[%d] len=%d \n",
                 retries, fd, available);
      }
      if (available == 0) {
        ZOLT_LOG(logger, Logger::DEBUG, "client disconnected normally");
        session->dropSession();
        throw ClientException(errno, "ClientException", __FILE__, __LINE__, "ClientException", false);
      }
      ZOLT_LOG(logger, Logger::TRACE, "handling incoming client message for fd:%d", fd);
      if (session->HandleMessage()) {
        throw ClientException(errno, "ClientException", __FILE__, __LINE__, "ClientException", false);
      }
      if (served + 1 >= kMaxLingerRequests || getStop() || !lingerFor(fd)) break;
    }
    session->setBusy(false);
    ZOLT_LOG(logger, Logger::TRACE, "task complete");
  } catch (const std::bad_alloc&) {
    freeClient(session);
    ZOLT_LOG(logger, Logger::WARN, "Out of memory--disconnecting client.");
  } catch (const ClientException&) {
    freeClient(session);
  } catch (const std::exception& e) {
    freeClient(session);
    ZOLT_LOG(logger, Logger::WARN, "%s--disconnecting client.", e.what());
  } catch (...) {
    freeClient(session);
    ZOLT_LOG(logger, Logger::WARN, "Disconnecting client");
  }
}

void IPCServer::freeClient(const Client& client) {
  Lock lock(clientsMutex);
  clients.remove(client);
}

void IPCServer::expireOldClients(int minIdle, int idle, bool pollFailed, bool aggressive) {
  if (idle == 0) return;
  time_t now = Now();
  time_t idleCut = now - idle;
  time_t minCut = now - minIdle;
  Lock lock(clientsMutex);
  for (const Client& c : clients) {
    bool bad = false;
    int fd = c->getFd();
    if (pollFailed && fd >= 0) {
      struct stat st;
      if (fstat(fd, &st) != 0) {
        int err = errno;
        ZOLT_LOG(logger, Logger::WARN, "fstat fd %d failed with %d (%s)", fd, err, strerror(err));
        bad = true;
      }
    } else if (fd == -1) {
      ZOLT_LOG(logger, Logger::DEBUG, "Server wrapper disconnected itself. Removing the client.");
      bad = true;
    }
    if (bad) {
      ZOLT_LOG(logger, Logger::INFO, "Client (fd=%d) went bad. Removing.", fd);
      c->setAliveFalse();
    } else if (!c->isAlive()) {
      ZOLT_LOG(logger, Logger::INFO, "Client (fd=%d) is no longer alive. Removing.", fd);
    } else if (!c->getBusy() && c->getLastActivity() < idleCut) {
      ZOLT_LOG(logger, Logger::INFO, "No activity for at least %d seconds from client (fd=%d). Removing.",
               idle, fd);
      c->setAliveFalse();
    } else if (!c->getBusy() && aggressive && c->getLastActivity() < minCut) {
      ZOLT_LOG(logger, Logger::INFO,
               "No activity for at least %d seconds from client (fd=%d). Removing aggressively.", minIdle, fd);
      c->setAliveFalse();
    }
  }
  clients.remove_if([](const Client& c) { return !c->isAlive(); });
}

}  // namespace zolt
