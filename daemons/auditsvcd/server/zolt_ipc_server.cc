#include "daemons/auditsvcd/server/zolt_ipc_server.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include <openssl/evp.h>

#include "daemons/auditsvcd/auditor_services.h"
#include "daemons/auditsvcd/record_encoder.h"
#include "daemons/auditsvcd/server/peer_process.h"
#include "mirx/front/front_limits.h"
#include "mirx/full_io.h"
#include "mirx/session/session_server.h"
#include "ravlo/host_paths.h"
#include "ravlo/nss_hook.h"
#include "ravlo/shell_list.h"
#include "ravlo/vn_auditlevel.h"
#include "zolt/clock.h"
#include "zolt/properties.h"
#include "zolt/zolt_string.h"

namespace zolt {

namespace {

const char* const kLocalSuffix = "@localhost";

int readSetting(const char* key, int def) { return Props(false, false).getInt(key, def); }

// Keys of the epoll events: connections accepted, a pending handshake (the
// high bit set) or a client.
constexpr uint64_t kAcceptedKey = 0;
constexpr uint64_t kPendingBit = 1ULL << 63;
constexpr uint64_t kFirstKey = 1;
// What the loop reads of one connection in one turn.
constexpr size_t kReadBudget = 256 * 1024;
// How long the acceptor waits in one poll (it looks at the stop flag then).
constexpr int kAcceptWaitMs = 100;
// How often the loop looks for expired connections and gone wrappers.
constexpr long long kSweepMs = 100;


}  // namespace

int ConnectTimeoutSetting(const LoggerPtr& logger) {
  int timeout = static_cast<int>(Props(false, false).getTime("mirx.connect.timeout", 's', 5));
  if (timeout >= 0) return timeout;
  ZOLT_LOG(logger, Logger::ERROR, "Illegal value for %s: %d. Using %d", "mirx.connect.timeout", timeout, 5);
  return 5;
}

// ---- PvxSecretCache ----

namespace {

std::string TagDigest(const std::string& tag) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(tag.data(), tag.size(), md, &length, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(md), length);
}

}  // namespace

PvxSecretCache::PvxSecretCache(size_t budget, size_t perUid)
    : budget(budget < kEntryBytes ? kEntryBytes : budget), perUid(perUid < 1 ? 1 : perUid) {}

PvxSecretCache::~PvxSecretCache() {
  Lock lock(mutex);
  entries.clear();
  byUid.clear();
  order.clear();
}

bool PvxSecretCache::expired(const Entry& e) const { return Now() - e.stored > kLifetime; }

void PvxSecretCache::erase(Order::iterator it) {
  auto owner = byUid.find(it->uid);
  owner->second.erase(it->inUid);
  if (owner->second.empty()) byUid.erase(owner);
  entries.erase(it->digest);
  order.erase(it);
}

bool PvxSecretCache::insert(const std::string& tag, long uid) {
  std::string digest = TagDigest(tag);
  Lock lock(mutex);
  if (entries.count(digest) > 0) return true;
  std::list<Order::iterator>& own = byUid[uid];
  if (own.size() >= perUid) erase(own.front());
  while (!order.empty() && (order.size() + 1) * kEntryBytes > budget) erase(order.begin());
  std::list<Order::iterator>& mine = byUid[uid];  // the erase above may have dropped the uid's list
  order.push_back(Entry{digest, static_cast<int64_t>(Now()), uid, {}});
  Order::iterator it = std::prev(order.end());
  it->inUid = mine.insert(mine.end(), it);
  entries.emplace(digest, it);
  return false;
}

bool PvxSecretCache::isExpired(const std::string& tag) {
  std::string digest = TagDigest(tag);
  Lock lock(mutex);
  auto it = entries.find(digest);
  return it != entries.end() && expired(*it->second);
}

void PvxSecretCache::clearAllExpiredEntries() {
  Lock lock(mutex);
  for (auto it = order.begin(); it != order.end();) {
    auto next = std::next(it);
    if (expired(*it)) erase(it);
    it = next;
  }
}

size_t PvxSecretCache::size() {
  Lock lock(mutex);
  return order.size();
}

size_t PvxSecretCache::bytes() {
  Lock lock(mutex);
  return order.size() * kEntryBytes;
}

size_t PvxSecretCache::countOf(long uid) {
  Lock lock(mutex);
  auto it = byUid.find(uid);
  return it == byUid.end() ? 0 : it->second.size();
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
  // Non-blocking: the loop accepts until none is waiting.
  listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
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
  for (auto& p : pending) close(p.second.fd);
  if (epollFd >= 0) close(epollFd);
  if (acceptedFd >= 0) close(acceptedFd);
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
  for (const auto& entry : clients) {
    const Client& c = entry.second;
    Guid g = c->getGuid();
    if (!g.isNull()) out.push_back(g);
  }
}

bool IPCServer::isClientSwrap(int pid) {
  Lock lock(clientsMutex);
  for (const auto& entry : clients) {
    const Client& c = entry.second;
    if (c->getSwrapPID() == pid) return true;
  }
  return false;
}

bool IPCServer::getClientSwrapPID(const Guid& guid, int& pid) {
  Lock lock(clientsMutex);
  pid = 0;
  for (const auto& entry : clients) {
    const Client& c = entry.second;
    if (c->getGuid() == guid) pid = c->getSwrapPID();
  }
  return pid != 0;
}

bool IPCServer::getClientSubshellPID(const Guid& guid, int& pid) {
  Lock lock(clientsMutex);
  pid = 0;
  for (const auto& entry : clients) {
    const Client& c = entry.second;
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
  for (const auto& entry : clients) {
    const Client& c = entry.second;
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
  for (const auto& entry : clients) {
    const Client& c = entry.second;
    if (c->isSessionActive() && c->getGuid() == guid) return true;
  }
  return false;
}

void IPCServer::detachSession(const Guid& guid, const ConnectionState* keeper) {
  Lock lock(clientsMutex);
  for (const auto& entry : clients) {
    const Client& c = entry.second;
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

// ---- IPCClientTask ----

IPCClientTask::~IPCClientTask() = default;

void IPCClientTask::run() { server->execute(session); }

// ---- the loop ----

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
  {
    std::lock_guard<std::mutex> l(schedMutex);
    maxThreads = maximum;
  }
  int pollTimeout = readSetting("auditsvcd.clients.threads.poll", 100);
  if (pollTimeout <= 0) {
    ZOLT_LOG(logger, Logger::ERROR, "Illegal value for %s: %d. Using %d", "auditsvcd.clients.threads.poll",
             pollTimeout, 100);
    pollTimeout = 100;
  }
  connectTimeout = ConnectTimeoutSetting(logger);
  epollFd = epoll_create1(EPOLL_CLOEXEC);
  if (epollFd < 0) ZOLT_THROW_OSCALL(errno);
  acceptedFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (acceptedFd < 0) ZOLT_THROW_OSCALL(errno);
  struct epoll_event accepted = {};
  accepted.events = EPOLLIN;
  accepted.data.u64 = kAcceptedKey;
  if (epoll_ctl(epollFd, EPOLL_CTL_ADD, acceptedFd, &accepted) != 0) ZOLT_THROW_OSCALL(errno);
  pool_ = pool.get();
  propsReloaded = false;
  long long lastSweep = 0;
  // Connections are taken by a thread of their own, so that a flood of them
  // (or of those turned away) costs that thread, never the clients served.
  std::thread acceptor([this] { acceptLoop(); });
  std::thread closer([this] { closeLoop(); });
  std::vector<struct epoll_event> events;
  while (!getStop()) {
    try {
      long long nowMs = MonotonicMillis();
      if (nowMs - lastSweep >= kSweepMs) {
        lastSweep = nowMs;
        expireOldClients(minIdle, idle, purgeAgressive);
        expireIncompleteRequests();
        expirePendingHandshakes();
        reapOrphans();
      }
      int timeout = pollTimeout;
      int capacity = readSetting("auditsvcd.poll.fds", 2048);
      if (capacity < 1) capacity = 1;
      events.resize(static_cast<size_t>(capacity));
      int n = epoll_wait(epollFd, events.data(), capacity, timeout);
      if (n < 0) {
        int err = errno;
        if (err != EINTR) {
          ZOLT_LOG(logger, Logger::WARN,
                   "Attempt to determine whether any existing clients were active and in need of service "
                   "failed with error code: %d (%s)",
                   err, strerror(err));
          Thread::yield();
        }
        n = 0;
      }
      if (n > 0) ZOLT_LOG(logger, Logger::TRACE, "poll reports %d FD ready", n);
      for (int i = 0; i < n; ++i) {
        uint64_t key = events[static_cast<size_t>(i)].data.u64;
        if (key == kAcceptedKey) {
          takeAccepted();
        } else if (key & kPendingBit) {
          auto it = pending.find(key);
          if (it == pending.end()) continue;
          if (readHello(it->second)) {
            pending.erase(it);
          } else {
            arm(it->second.fd, key);
          }
        } else {
          Client c;
          {
            Lock lock(clientsMutex);
            auto it = clients.find(key);
            if (it != clients.end()) c = it->second;
          }
          if (c && !c->getBusy()) schedule(c);
        }
      }
      serveWaiting();
      applyReload();
    } catch (const std::bad_alloc&) {
      ZOLT_LOG(logger, Logger::WARN, "Out of memory.");
    }
  }
  acceptor.join();
  {
    std::lock_guard<std::mutex> l(closingMutex);
    closerStop = true;
  }
  closingWake.notify_one();
  closer.join();
  pool_ = nullptr;
  pool.reset();
}

void IPCServer::arm(int fd, uint64_t key) {
  struct epoll_event e = {};
  e.events = EPOLLIN | EPOLLONESHOT;
  e.data.u64 = key;
  // Watched already, or not yet (a hello complete at once, a new client).
  if (epoll_ctl(epollFd, EPOLL_CTL_MOD, fd, &e) != 0 && (errno != ENOENT || epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &e) != 0)) {
    int err = errno;
    ZOLT_LOG(logger, Logger::WARN, "Cannot watch the client on fd %d: %s", fd, strerror(err));
  }
}

// ---- admission ----

void IPCServer::acceptLoop() {
  Logger::SetThreadName("accept");
  while (!getStop()) {
    int wait = kAcceptWaitMs;
    // Out of descriptors: the listener rests until the pause ends.
    if (pausedUntilMs != 0) {
      long long left = pausedUntilMs - MonotonicMillis();
      if (left > 0) {
        wait = static_cast<int>(std::min<long long>(wait, left + 1));
      } else {
        pausedUntilMs = 0;
      }
    }
    struct pollfd p = {listenFd, static_cast<short>(pausedUntilMs == 0 ? POLLIN : 0), 0};
    if (poll(&p, 1, wait) <= 0 || !(p.revents & POLLIN)) continue;
    try {
      while (!getStop()) {
        uid_t uid = 0;
        int fd = acceptOne(uid);
        if (fd == -1) break;
        if (fd < 0) continue;
        bool wakeLoop;
        {
          std::lock_guard<std::mutex> l(acceptedMutex);
          wakeLoop = acceptedFds.empty();
          acceptedFds.push_back({fd, uid});
        }
        // One wake-up for what the loop has not yet taken.
        if (wakeLoop) {
          uint64_t one = 1;
          ssize_t n = write(acceptedFd, &one, sizeof one);
          (void)n;
        }
      }
    } catch (const std::bad_alloc&) {
      ZOLT_LOG(logger, Logger::WARN, "Out of memory.");
    }
  }
  std::lock_guard<std::mutex> l(acceptedMutex);
  for (const Accepted& a : acceptedFds) {
    close(a.fd);
    release(a.uid);
  }
  acceptedFds.clear();
}

void IPCServer::closeLater(int fd) {
  bool idle;
  {
    std::lock_guard<std::mutex> l(closingMutex);
    idle = closingFds.empty();
    closingFds.push_back(fd);
  }
  if (idle) closingWake.notify_one();
}

void IPCServer::closeLoop() {
  std::vector<int> mine;
  for (;;) {
    {
      std::unique_lock<std::mutex> l(closingMutex);
      closingWake.wait(l, [this] { return closerStop || !closingFds.empty(); });
      if (closingFds.empty()) return;  // stopped, nothing left
      mine.swap(closingFds);
    }
    for (int fd : mine) close(fd);
    mine.clear();
  }
}

void IPCServer::takeAccepted() {
  uint64_t count = 0;
  ssize_t n = read(acceptedFd, &count, sizeof count);
  (void)n;
  std::vector<Accepted> taken;
  {
    std::lock_guard<std::mutex> l(acceptedMutex);
    taken.swap(acceptedFds);
  }
  for (const Accepted& a : taken) {
    ZOLT_LOG(logger, Logger::DEBUG, "Accepted new client on fd = %d", a.fd);
    Pending p;
    p.fd = a.fd;
    p.uid = a.uid;
    p.deadline = Now() + connectTimeout;
    p.have = 0;
    uint64_t key = kPendingBit | nextKey++;
    auto it = pending.emplace(key, p).first;
    // The hello is mostly there already.
    if (readHello(it->second)) {
      pending.erase(it);
    } else {
      arm(a.fd, key);
    }
  }
}

int IPCServer::acceptOne(uid_t& uid) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (OutOfDescriptors(err)) {
      pausedUntilMs = MonotonicMillis() + kAcceptPauseMs;
      long skipped = pauses.skipped;
      if (pauses.due(Now())) {
        ZOLT_LOG(logger, Logger::WARN,
                 "The number of open files reached the limitation. Need to increase the limitation, then "
                 "restart auditsvcd to take effect. (%s; not accepting for %lld ms at a time until descriptors "
                 "are free, %ld more pauses since the last warning)",
                 strerror(err), kAcceptPauseMs, skipped);
      }
    } else if (err != EAGAIN && err != EWOULDBLOCK && err != EINTR && err != ECONNABORTED) {
      ZOLT_LOG(logger, Logger::DEBUG, "accept new client (errno=%d)", err);
    }
    return -1;
  }
  // A peer that connected and left before sending anything is closed before
  // it is counted.
  char byte;
  if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
    closeLater(fd);
    return -2;
  }
  struct ucred cred = {};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) {
    closeLater(fd);
    return -2;
  }
  uid = cred.uid;
  Lock lock(clientsMutex);
  int limit = uid == 0 ? kMaxRootConnections : kMaxConnectionsPerUid;
  int& mine = openPerUid[uid];
  if (open >= kMaxConnections || mine >= limit) {
    bool total = open >= kMaxConnections;
    if (mine == 0) openPerUid.erase(uid);
    closeLater(fd);
    refuse(uid, total ? "open connections" : "connections of one user", total ? kMaxConnections : limit);
    return -2;
  }
  ++mine;
  ++open;
  return fd;
}

void IPCServer::refuse(uid_t uid, const char* limit, int value) {
  long skipped = refusals.skipped;
  if (!refusals.due(Now())) return;
  ZOLT_LOG(logger, Logger::WARN,
           "Refused a connection from uid %ld: the limit of %d %s is reached (%ld more refused since the last "
           "warning)",
           static_cast<long>(uid), value, limit, skipped);
}

void IPCServer::release(uid_t uid) {
  Lock lock(clientsMutex);
  auto it = openPerUid.find(uid);
  if (it != openPerUid.end() && --it->second <= 0) openPerUid.erase(it);
  if (open > 0) --open;
}

int IPCServer::openConnections() {
  Lock lock(clientsMutex);
  return open;
}

int IPCServer::openConnectionsOf(uid_t uid) {
  Lock lock(clientsMutex);
  auto it = openPerUid.find(uid);
  return it == openPerUid.end() ? 0 : it->second;
}

bool IPCServer::readHello(Pending& p) {
  for (;;) {
    size_t need = SessionHelloSize(p.hello, p.have);
    if (need > sizeof p.hello) {
      close(p.fd);
      release(p.uid);
      return true;
    }
    if (p.have >= need) break;
    ssize_t got = RecvSome(p.fd, p.hello + p.have, need - p.have);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (got <= 0) {
      ZOLT_LOG(logger, Logger::DEBUG, "Client on fd = %d left during the handshake", p.fd);
      close(p.fd);
      release(p.uid);
      return true;
    }
    p.have += static_cast<size_t>(got);
  }
  Client session = std::make_shared<MIRX2ServerSession>(this);
  try {
    session->negotiate(p.fd, p.hello, p.have);
    ZOLT_LOG(logger, Logger::DEBUG, "MIRX2 session accepted for fd = %d", p.fd);
    uint64_t clientKey = kFirstKey + nextKey++;
    session->admit(clientKey, p.uid);
    {
      Lock lock(clientsMutex);
      clients.emplace(clientKey, session);
    }
    arm(p.fd, clientKey);
  } catch (const ZOLTException& e) {
    ZOLT_LOG(logger, Logger::ERROR, "Failed to accept mirx2 session on fd: %d error: %s", p.fd, e.what());
    release(p.uid);
  }
  return true;
}

void IPCServer::expirePendingHandshakes() {
  time_t now = Now();
  for (auto it = pending.begin(); it != pending.end();) {
    if (now > it->second.deadline) {
      ZOLT_LOG(logger, Logger::DEBUG, "Client on fd = %d sent no handshake in time. Removing.", it->second.fd);
      close(it->second.fd);
      release(it->second.uid);
      it = pending.erase(it);
    } else {
      ++it;
    }
  }
}

bool IPCServer::readRequest(const Client& c) {
  RequestReader& in = c->input();
  if (in.complete()) return true;
  switch (c->readRequest(kReadBudget)) {
    case RequestReader::COMPLETE:
      ZOLT_LOG(logger, Logger::TRACE, "Read a request of %lu bytes on fd %d", static_cast<unsigned long>(in.size()),
               c->getFd());
      return true;
    case RequestReader::MORE:
      // The rest comes within the message time-out, or the connection goes.
      if (in.started() && in.deadline() == 0) in.setDeadline(Now() + connectTimeout);
      return false;
    case RequestReader::CLOSED:
      if (in.started()) {
        ZOLT_LOG(logger, Logger::DEBUG, "Client on fd %d closed its connection within a request", c->getFd());
      } else {
        ZOLT_LOG(logger, Logger::DEBUG, "client disconnected normally");
      }
      c->dropSession();
      break;
    case RequestReader::REFUSED:
      ZOLT_LOG(logger, Logger::DEBUG, "Client on fd %d announced a request of a bad length. Disconnecting.",
               c->getFd());
      break;
    case RequestReader::FAILED: {
      int err = errno;
      ZOLT_LOG(logger, Logger::DEBUG, "Reading from the client on fd %d failed: %d (%s). Disconnecting.",
               c->getFd(), err, strerror(err));
      break;
    }
  }
  throw ClientException(errno, "ClientException", __FILE__, __LINE__, "ClientException", false);
}

void IPCServer::expireIncompleteRequests() {
  time_t now = Now();
  Lock lock(clientsMutex);
  for (auto it = clients.begin(); it != clients.end();) {
    const Client& c = it->second;
    RequestReader& in = c->input();
    if (!c->getBusy() && in.deadline() != 0 && now > in.deadline()) {
      ZOLT_LOG(logger, Logger::DEBUG, "Client on fd %d did not complete its request in time. Removing.",
               c->getFd());
      c->setAliveFalse();
      release(c->getUid());
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

// ---- scheduling ----

int IPCServer::shareOf(uid_t uid) const {
  int share = uid == 0 ? maxThreads / 3 : maxThreads / 6;
  return share < 1 ? 1 : share;
}

bool IPCServer::othersWaiting() { return waitingCount.load(std::memory_order_relaxed) > 0; }

void IPCServer::schedule(const Client& client) {
  client->setBusy(true);
  uid_t uid = client->getUid();
  {
    std::lock_guard<std::mutex> l(schedMutex);
    int& mine = workingPerUid[uid];
    if (working >= maxThreads || mine >= shareOf(uid)) {
      if (mine == 0) workingPerUid.erase(uid);
      waiting[uid].push_back(client);
      ++waitingCount;
      return;
    }
    ++mine;
    ++working;
  }
  runOne(client);
}

IPCServer::Client IPCServer::takeWaiting() {
  if (waitingCount == 0 || working >= maxThreads) return nullptr;
  // The uids in turn, from the one after the last served.
  auto start = waiting.upper_bound(lastServed);
  for (size_t step = 0, count = waiting.size(); step < count; ++step) {
    if (start == waiting.end()) start = waiting.begin();
    auto at = start++;
    uid_t uid = at->first;
    auto w = workingPerUid.find(uid);
    int mine = w == workingPerUid.end() ? 0 : w->second;
    if (mine >= shareOf(uid)) continue;
    Client c = at->second.front();
    at->second.pop_front();
    --waitingCount;
    if (at->second.empty()) waiting.erase(at);
    if (!c->isAlive()) {
      // Removed while it waited: its turn goes to the next.
      return takeWaiting();
    }
    ++workingPerUid[uid];
    ++working;
    lastServed = uid;
    return c;
  }
  return nullptr;
}

void IPCServer::serveWaiting() {
  for (;;) {
    Client c;
    {
      std::lock_guard<std::mutex> l(schedMutex);
      c = takeWaiting();
    }
    if (!c) return;
    runOne(c);
  }
}

void IPCServer::runOne(const Client& client) {
  ThreadPool* pool = pool_.load();
  if (pool != nullptr) {
    pool->execute(std::make_shared<IPCClientTask>(this, client));
  } else {
    execute(client);
    Logger::SetThreadName("main");
  }
}

IPCServer::Client IPCServer::handBack(const Client& client, HandBack how) {
  Client next;
  {
    std::lock_guard<std::mutex> l(schedMutex);
    uid_t uid = client->getUid();
    auto w = workingPerUid.find(uid);
    if (w != workingPerUid.end() && --w->second <= 0) workingPerUid.erase(w);
    if (working > 0) --working;
    // While its uid has clients waiting, a client that was just served takes
    // its place behind them: its next request is mostly there already, and
    // the loop is spared an event per request of a flooding uid.
    auto queue = waiting.find(uid);
    bool requeued = how == HANDBACK_SERVED && queue != waiting.end();
    if (requeued) {
      queue->second.push_back(client);
      ++waitingCount;
    }
    if (!getStop() && pool_.load() != nullptr) next = takeWaiting();
    if (requeued || how == HANDBACK_GONE) return next;
  }
  client->setBusy(false);
  arm(client->getFd(), client->getKey());
  return next;
}

bool IPCServer::lingerFor(int fd) {
  // Without a pool the loop serves: it must not wait on one client.
  if (pool_.load() == nullptr) return false;
  struct pollfd p = {fd, POLLIN, 0};
  return poll(&p, 1, kLingerMillis) == 1 && (p.revents & (POLLIN | POLLHUP)) != 0;
}

void IPCServer::execute(const Client& first) {
  Client session = first;
  while (session) {
    char name[64];
    snprintf(name, sizeof name, "fd:%d client", session->getFd());
    Logger::SetThreadName(name);
    HandBack how = HANDBACK_GONE;
    try {
      int fd = session->getFd();
      // A client's next request is mostly on its way already (a wrapper
      // streams): while no other request waits, this thread serves it too
      // instead of handing the client back through the loop.
      int served = 0;
      while (readRequest(session)) {
        ZOLT_LOG(logger, Logger::TRACE, "handling incoming client message for fd:%d", fd);
        if (session->HandleMessage()) {
          throw ClientException(errno, "ClientException", __FILE__, __LINE__, "ClientException", false);
        }
        if (++served >= kMaxLingerRequests || getStop() || othersWaiting() || !lingerFor(fd)) break;
      }
      if (served > 0) ZOLT_LOG(logger, Logger::TRACE, "task complete");
      how = served > 0 ? HANDBACK_SERVED : HANDBACK_IDLE;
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
    // The next waiting client, on this thread.
    session = handBack(session, how);
  }
}

void IPCServer::freeClient(const Client& client) {
  Lock lock(clientsMutex);
  client->setAliveFalse();
  if (clients.erase(client->getKey()) > 0) release(client->getUid());
}

void IPCServer::expireOldClients(int minIdle, int idle, bool aggressive) {
  if (idle == 0) return;
  time_t now = Now();
  time_t idleCut = now - idle;
  time_t minCut = now - minIdle;
  Lock lock(clientsMutex);
  for (auto it = clients.begin(); it != clients.end();) {
    const Client& c = it->second;
    int fd = c->getFd();
    if (fd == -1) {
      ZOLT_LOG(logger, Logger::DEBUG, "Server wrapper disconnected itself. Removing the client.");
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
    if (!c->isAlive()) {
      release(c->getUid());
      it = clients.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace zolt
