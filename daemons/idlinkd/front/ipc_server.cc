#include "daemons/idlinkd/front/ipc_server.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <new>

#include "daemons/idlinkd/front/ipc_client2.h"
#include "daemons/idlinkd/legacy/ipc_client1.h"
#include "mirx/daemon_msg_table.h"
#include "mirx/full_io.h"
#include "mirx/safe_string.h"
#include "mirx/session/session_client.h"
#include "mirx/session/session_server.h"
#include "mirx/session/session_status.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/torvic_thread_pool.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"
#include "zolt/clock.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_SERVER); }

constexpr int kDefaultIdle = 900;
constexpr int kDefaultThreads = 4;
constexpr int kDefaultMaxThreads = 20;
// How long a pool thread waits on its connection after a reply (see linger).
constexpr int kLingerMs = 2;
constexpr int kDefaultPoll = 500;
constexpr int kDefaultBacklog = 50;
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

// A request is read this many bytes at most per connection and pass, so one
// large request never holds the loop.
constexpr size_t kReadBudget = 256 * 1024;
// What IPCServer::acceptOne returns for a connection it closed (refused, or
// its peer had left): the next one may be taken.
constexpr int kSkipped = -2;
// How long a listener stays out of the poll set when accept has run out of
// descriptors.
constexpr long long kAcceptPauseMs = 1000;
// Warnings of one listener and kind: one per this many seconds.
constexpr time_t kWarningInterval = 60;

long long MonotonicMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool OutOfDescriptors(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM;
}

int PositiveSetting(const char* key, int fallback) {
  int v = Props().getInt(key, fallback);
  if (v <= 0) {
    Illegal(key, v, fallback);
    return fallback;
  }
  return v;
}

}  // namespace

IPCClientTask::~IPCClientTask() {}

void IPCClientTask::run() {
  server_->execute(client_);
  server_->signalTaskComplete();
  TORVIC_LOG(Log(), Logger::TRACE, "task complete");
}

IPCServer::IPCServer(const std::string& legacyPath, const std::string& currentPath)
    : legacyPath_(legacyPath), currentPath_(currentPath) {
  legacy_.name = "legacy";
  current_.name = "current";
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
  for (int* p : {pipe_, legacy_.wake, current_.wake}) {
    for (int i = 0; i < 2; ++i) {
      if (p[i] >= 0) close(p[i]);
      p[i] = -1;
    }
  }
}

bool IPCServer::setStop() {
  bool already = stop_.exchange(true);
  signalTaskComplete();
  // Async-signal-safe: a signal handler may stop the server.
  for (Admission* a : {&legacy_, &current_}) {
    if (a->wake[1] < 0) continue;
    char byte = 0;
    ssize_t n = write(a->wake[1], &byte, 1);
    (void)n;
  }
  return already;
}

size_t IPCServer::clientCount() {
  Lock lock(mutex_);
  return clients_.size();
}

void IPCServer::createSocket(const char* path, int& fd) {
  // Non-blocking: the loop accepts until the queue is empty.
  fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) ThrowIO(fd, "create AF_UNIX socket");
  // Bound under a temporary name and renamed into place once listening: a
  // client that finds the path can connect (between bind and listen it
  // would be refused).
  const std::string temp = std::string(path) + ".new";
  unlink(temp.c_str());
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  SafeStrnCpy(addr.sun_path, temp.c_str(), sizeof addr.sun_path);
  socklen_t len = static_cast<socklen_t>(2 + strlen(addr.sun_path));
  if (bind(fd, reinterpret_cast<struct sockaddr*>(&addr), len) != 0) {
    ThrowIO(-1, "bind AF_UNIX socket");
  }
  if (chmod(temp.c_str(), 0777) != 0) {
    unlink(temp.c_str());
    ThrowIO(-1, "chmod unix socket");
  }
  if (listen(fd, Props().getInt(PN::TORVICD_LISTEN_BACKLOG, kDefaultBacklog)) != 0) {
    unlink(temp.c_str());
    ThrowIO(-1, "listen to AF_UNIX socket");
  }
  if (rename(temp.c_str(), path) != 0) {
    unlink(temp.c_str());
    ThrowIO(-1, "rename AF_UNIX socket into place");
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

  maxConnections_ = PositiveSetting(PN::TORVICD_MAX_CONNECTIONS, DEFAULT_MAX_CONNECTIONS);
  maxPerUid_ = PositiveSetting(PN::TORVICD_MAX_CONNECTIONS_PER_UID, DEFAULT_MAX_CONNECTIONS_PER_UID);

  std::unique_ptr<ThreadPool> pool;
  if (threads > 0) {
    pool.reset(new ThreadPool("IPCServer", threads, maxThreads));
    // A client refused a thread is tried again as soon as one is free, not
    // at the next poll time-out: the task's own wake-up comes before its
    // thread is free.
    pool->setIdleHook([this] {
      if (threadWanted_.load()) signalTaskComplete();
    });
  }
  pool_ = pool.get();
  if (clientMutex_ == nullptr) clientMutex_ = new MaxWaitMutex(threads > 0 ? maxThreads - 2 : 0);
  for (int* p : {pipe_, legacy_.wake, current_.wake}) {
    if (p[0] >= 0) continue;
    if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) {
      TORVIC_LOG(Log(), Logger::FATAL, "Pipe call Failed: %s  ,errno = %d \n", strerror(errno),
                 errno);
      return;
    }
  }
  startAcceptors();

  int failures = 0;
  std::vector<pollfd> fds;
  std::vector<IPCClient*> polled;
  while (!stop_.load()) {
    try {
      expireOldClients(idle, failures > 0);
      expireIncompleteRequests();
      expirePendingHandshakes();
      serviceWaiting(pool.get());

      fds.clear();
      polled.clear();
      fds.push_back({pipe_[0], POLLIN, 0});
      TORVIC_LOG(Log(), Logger::TRACE, "Add task done pipe fd %d to poll index %d", pipe_[0], 0);
      size_t firstPending = fds.size();
      for (const Pending& h : pending_) fds.push_back({h.fd, POLLIN, 0});
      size_t firstClient = fds.size();
      {
        Lock lock(mutex_);
        for (IPCClient* c : clients_) {
          if (c->getBusy()) continue;
          TORVIC_LOG(Log(), Logger::TRACE, "Add fd %d to poll index %d", c->fd(),
                     static_cast<int>(fds.size()));
          fds.push_back({c->fd(), POLLIN, 0});
          polled.push_back(c);
        }
      }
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
  stopAcceptors();
  // Ends the running requests before the connections go.
  pool.reset();
  pool_ = nullptr;
  {
    Lock lock(mutex_);
    for (IPCClient* c : waiting_) c->setBusy(false);
    waiting_.clear();
  }
  for (const Pending& h : pending_) {
    close(h.fd);
    release(current_, h.peer.uid);
    handshakeEnded();
  }
  pending_.clear();
}

void IPCServer::startAcceptors() {
  closing_.stop = false;
  closing_.thread = std::thread([this] { closeLoop(); });
  legacy_.acceptor =
      std::thread([this] { acceptLoop(legacy_, legacyFd_, "accept new mirx client"); });
  try {
    current_.acceptor =
        std::thread([this] { acceptLoop(current_, currentFd_, "accept new mirx2 client"); });
  } catch (...) {
    stopAcceptors();
    throw;
  }
}

void IPCServer::stopAcceptors() {
  setStop();
  for (Admission* a : {&legacy_, &current_}) {
    if (a->acceptor.joinable()) a->acceptor.join();
  }
  {
    std::lock_guard<std::mutex> lock(closing_.mutex);
    closing_.stop = true;
  }
  closing_.wake.notify_one();
  if (closing_.thread.joinable()) closing_.thread.join();
  for (Admission* a : {&legacy_, &current_}) {
    std::vector<std::pair<int, PeerIdentity>> left;
    {
      Lock lock(mutex_);
      left.swap(a->accepted);
    }
    for (const auto& c : left) {
      close(c.first);
      release(*a, c.second.uid);
      if (a == &current_) handshakeEnded();
    }
  }
}

void IPCServer::acceptLoop(Admission& a, int listenFd, const char* what) {
  Logger::SetThreadName(&a == &legacy_ ? "accept legacy" : "accept current");
  const bool legacy = &a == &legacy_;
  while (!stop_.load()) {
    // Paused: looked at again when the pause ends; no room for a handshake:
    // woken when one ends.
    int wait = -1;
    if (a.pausedUntilMs != 0) {
      long long left = a.pausedUntilMs - MonotonicMs();
      if (left > 0) {
        wait = static_cast<int>(std::min<long long>(kAcceptPauseMs, left + 1));
      } else {
        a.pausedUntilMs = 0;
      }
    }
    bool take = listening(a);
    pollfd fds[2] = {{a.wake[0], POLLIN, 0}, {listenFd, static_cast<short>(take ? POLLIN : 0), 0}};
    if (poll(fds, 2, wait) < 0 && errno != EINTR) {
      TORVIC_LOG(Log(), Logger::WARN, "poll of the %s socket failed: %d", a.name, errno);
      usleep(10000);
      continue;
    }
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(a.wake[0], drain, sizeof drain) > 0) {
      }
    }
    if (!(fds[1].revents & POLLIN)) continue;
    try {
      while (!stop_.load() && listening(a)) {
        PeerIdentity peer;
        int fd = acceptOne(listenFd, a, &peer, what);
        if (fd == kSkipped) continue;
        if (fd < 0) break;
        bool wakeLoop;
        try {
          Lock lock(mutex_);
          wakeLoop = a.accepted.empty();
          a.accepted.push_back({fd, peer});
          if (!legacy) ++a.handshakes;
        } catch (const std::bad_alloc&) {
          close(fd);
          release(a, peer.uid);
          throw;
        }
        // One wake-up for what the loop has not yet taken.
        if (wakeLoop) signalTaskComplete();
      }
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::INFO,
                 "Uncaught exception while accepting socket for %s (rc=%d): %s",
                 legacy ? "IPCClient1" : "IPCClient2", e.rc(), e.what());
    } catch (const std::bad_alloc&) {
      TORVIC_LOG(Log(), Logger::WARN, "Out of memory.");
    }
  }
}

void IPCServer::closeLater(int fd) {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(closing_.mutex);
    idle = closing_.fds.empty();
    closing_.fds.push_back(fd);
  }
  if (idle) closing_.wake.notify_one();
}

void IPCServer::closeLoop() {
  std::vector<int> mine;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(closing_.mutex);
      closing_.wake.wait(lock, [this] { return closing_.stop || !closing_.fds.empty(); });
      if (closing_.fds.empty()) return;  // stopped, nothing left
      mine.swap(closing_.fds);
    }
    for (int fd : mine) close(fd);
    mine.clear();
  }
}

void IPCServer::takeAccepted(std::vector<IPCClient*>& serve, std::vector<IPCClient*>& drop) {
  for (Admission* a : {&legacy_, &current_}) {
    std::vector<std::pair<int, PeerIdentity>> taken;
    {
      Lock lock(mutex_);
      taken.swap(a->accepted);
    }
    for (size_t i = 0; i < taken.size(); ++i) {
      try {
        if (a == &legacy_) {
          acceptClient(taken[i].first, taken[i].second, serve, drop);
        } else {
          acceptClient2(taken[i].first, taken[i].second);
        }
      } catch (...) {
        // The rest is handed back, in its order, for the next pass.
        Lock lock(mutex_);
        a->accepted.insert(a->accepted.begin(), taken.begin() + i + 1, taken.end());
        throw;
      }
    }
  }
}

void IPCServer::serviceCommunications(std::vector<pollfd>& fds, size_t firstPending,
                                      size_t firstClient, const std::vector<IPCClient*>& polled,
                                      ThreadPool* pool) {
  if (fds[0].revents & POLLIN) {
    char drain[1024];
    while (read(pipe_[0], drain, sizeof drain) > 0) {
    }
  }

  // Handshakes whose client has spoken (or gone). Entries accepted in this
  // pass sit behind the polled ones and are left for the next pass.
  std::vector<int> done;
  for (size_t i = firstPending; i < firstClient; ++i) {
    if (fds[i].revents == 0) continue;
    Pending& h = pending_[i - firstPending];
    if (readHello(h)) done.push_back(h.fd);
  }
  if (!done.empty()) {
    pending_.erase(std::remove_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& h) {
                                    return std::find(done.begin(), done.end(), h.fd) != done.end();
                                  }),
                   pending_.end());
  }

  // Each polled client sits at its own index: no search per descriptor.
  std::vector<IPCClient*> serve, drop;
  for (size_t i = firstClient; i < fds.size(); ++i) {
    short ev = fds[i].revents;
    if (ev == 0) continue;
    IPCClient* c = polled[i - firstClient];
    if (ev & POLLIN) {
      readClient(c, serve, drop);
    } else if (ev & (POLLERR | POLLHUP | POLLNVAL)) {
      TORVIC_LOG(Log(), Logger::DEBUG, "mirx client <fd:%d> returns unexpected event %d", c->fd(),
                 ev);
      drop.push_back(c);
    }
  }
  dispatch(serve, drop, pool);

  // New connections last: a request already read is with a thread before
  // the loop takes what the acceptors handed over.
  try {
    takeAccepted(serve, drop);
  } catch (...) {
    dispatch(serve, drop, pool);
    throw;
  }
  dispatch(serve, drop, pool);
}

void IPCServer::dispatch(std::vector<IPCClient*>& serve, std::vector<IPCClient*>& drop,
                         ThreadPool* pool) {
  for (IPCClient* c : serve) serviceOneClient(c, pool);
  for (IPCClient* c : drop) freeClient(c);
  serve.clear();
  drop.clear();
}

void IPCServer::readClient(IPCClient* c, std::vector<IPCClient*>& serve,
                           std::vector<IPCClient*>& drop) {
  RequestReader& in = c->input();
  switch (in.readAvailable(c->fd(), c->framing(), kReadBudget)) {
    case RequestReader::COMPLETE:
      TORVIC_LOG(Log(), Logger::TRACE, "Read a request of %lu bytes on fd %d",
                 static_cast<unsigned long>(in.size()), c->fd());
      serve.push_back(c);
      break;
    case RequestReader::MORE:
      if (in.started() && in.deadline() == 0) {
        in.setDeadline(zolt::Now() + IPCClient::MessageTimeout());
      }
      break;
    case RequestReader::CLOSED:
      if (in.started()) {
        TORVIC_LOG(Log(), Logger::DEBUG, "mirx client <fd:%d> closed within a request", c->fd());
      } else {
        TORVIC_LOG(Log(), Logger::DEBUG, "mirx client disconnected normally <fd:%d>", c->fd());
      }
      drop.push_back(c);
      break;
    case RequestReader::REFUSED:
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "mirx client <fd:%d> announced a request of a bad length. Disconnecting.",
                 c->fd());
      drop.push_back(c);
      break;
    case RequestReader::FAILED:
      TORVIC_LOG(Log(), Logger::DEBUG, "reading from mirx client <fd:%d> failed: %d", c->fd(),
                 errno);
      drop.push_back(c);
      break;
  }
}

bool IPCServer::listening(const Admission& a) {
  if (a.pausedUntilMs != 0 && MonotonicMs() < a.pausedUntilMs) return false;
  Lock lock(mutex_);
  // Further hellos wait in the listen backlog until a handshake ends.
  return &a != &current_ || a.handshakes < MAX_PENDING_HANDSHAKES;
}

void IPCServer::handshakeEnded() {
  Lock lock(mutex_);
  if (current_.handshakes-- == MAX_PENDING_HANDSHAKES) {
    char byte = 0;
    ssize_t n = write(current_.wake[1], &byte, 1);
    (void)n;
  }
}

int IPCServer::acceptOne(int listenFd, Admission& a, PeerIdentity* peer, const char* what) {
  int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    int err = errno;
    if (OutOfDescriptors(err)) {
      a.pausedUntilMs = MonotonicMs() + kAcceptPauseMs;
      long skipped = a.pauses.skipped;
      if (a.pauses.due(zolt::Now())) {
        TORVIC_LOG(Log(), Logger::WARN,
                   "Cannot accept connections on the %s socket: %s. Not accepting for %lld ms "
                   "at a time until descriptors are free (%ld more pauses since the last "
                   "warning)",
                   a.name, strerror(err), kAcceptPauseMs, skipped);
      }
      return -1;
    }
    if (err == EAGAIN || err == EWOULDBLOCK || err == EINTR || err == ECONNABORTED) return -1;
    throw BaseException(err, what, __FILE__, __LINE__, "BaseException");
  }
  a.pausedUntilMs = 0;
  // A peer that connected and left before sending anything (a connect/close
  // flood) is closed before it is counted.
  char byte;
  if (recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0) {
    TORVIC_LOG(Log(), Logger::TRACE, "A client of the %s socket left before sending anything",
               a.name);
    closeLater(fd);
    return kSkipped;
  }
  // The one reading of the peer's identity: the connection keeps it.
  *peer = PeerIdentity::OfSocket(fd);
  uid_t uid = peer->uid;
  Lock lock(mutex_);
  if (a.open >= maxConnections_) {
    closeLater(fd);
    refuse(a, uid, "open connections", maxConnections_);
    return kSkipped;
  }
  int& mine = a.perUid[uid];
  if (uid != 0 && mine >= maxPerUid_) {
    closeLater(fd);
    refuse(a, uid, "connections of one user", maxPerUid_);
    return kSkipped;
  }
  ++mine;
  ++a.open;
  return fd;
}

bool IPCServer::Warnings::due(time_t now) {
  if (last != 0 && now - last < kWarningInterval) {
    ++skipped;
    return false;
  }
  last = now;
  skipped = 0;
  return true;
}

void IPCServer::refuse(Admission& a, uid_t uid, const char* limit, int value) {
  long skipped = a.refusals.skipped;
  if (!a.refusals.due(zolt::Now())) return;
  TORVIC_LOG(Log(), Logger::WARN,
             "Refused a connection on the %s socket from uid %ld: the limit of %d %s is reached "
             "(%ld more refused since the last warning)",
             a.name, static_cast<long>(static_cast<int>(uid)), value, limit, skipped);
}

void IPCServer::release(Admission& a, uid_t uid) {
  Lock lock(mutex_);
  auto it = a.perUid.find(uid);
  if (it != a.perUid.end() && --it->second <= 0) a.perUid.erase(it);
  if (a.open > 0) --a.open;
}

IPCServer::Admission& IPCServer::admissionOf(IPCClient* client) {
  return dynamic_cast<IPCClient1*>(client) != nullptr ? legacy_ : current_;
}

void IPCServer::acceptClient(int fd, const PeerIdentity& peer, std::vector<IPCClient*>& serve,
                             std::vector<IPCClient*>& drop) {
  TORVIC_LOG(Log(), Logger::TRACE, "Accepted new mirx client on <fd:%d>", fd);
  IPCClient* c;
  try {
    Lock lock(mutex_);
    clients_.push_back(new IPCClient1(fd, clientMutex_, agent_, gcCache_, dcCache_, this, &peer));
    c = clients_.back();
  } catch (...) {
    close(fd);
    release(legacy_, peer.uid);
    throw;
  }
  // What the new connection already sent is read at once: its request is
  // served in this pass.
  readClient(c, serve, drop);
}

void IPCServer::acceptClient2(int fd, const PeerIdentity& peer) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Accepted new mirx2 client on <fd:%d> with flags 0x%08x", fd,
             static_cast<unsigned>(fcntl(fd, F_GETFL)));
  Pending h;
  h.fd = fd;
  h.deadline = zolt::Now() + IPCClient::MessageTimeout();
  h.peer = peer;
  h.have = 0;
  // A hello already sent is answered now; a peer already gone is closed.
  if (!readHello(h)) pending_.push_back(h);
}

bool IPCServer::readHello(Pending& h) {
  for (;;) {
    size_t want = SessionHelloSize(h.hello, h.have);
    if (h.have >= want) {
      handshakeEnded();
      finishHandshake(h);
      return true;
    }
    ssize_t n = RecvSome(h.fd, h.hello + h.have, want - h.have);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    if (n <= 0) {
      TORVIC_LOG(Log(), Logger::DEBUG, "mirx2 client <fd:%d> left during the handshake", h.fd);
      close(h.fd);
      release(current_, h.peer.uid);
      handshakeEnded();
      return true;
    }
    h.have += static_cast<size_t>(n);
  }
}

void IPCServer::finishHandshake(Pending& h) {
  const MsgDefinitionTable* table = GetMsgTable();
  int sign = SignStringToSignSetting(
      Props().getProperty(PN::TORVIC_MIRX2_MSG_SIGNING, "disabled").c_str());
  MsgStatus status = 0;
  // The answer is a few bytes on a new connection: the socket takes it at once.
  SessionServerData* session = SessionAcceptHello(h.fd, h.hello, h.have,
                                                  IPCClient::MessageTimeout(), table, sign,
                                                  &status, nullptr);
  // Every message of the connection, the answers to the version 2
  // challenge among them, is read by the loop: the challenge never waits on
  // a pool thread.
  SessionSetStepwiseAuth(session, 1);
  if (session == nullptr || status != 0) {
    SessionServerClose(session);
    close(h.fd);
    release(current_, h.peer.uid);
    char text[512];
    snprintf(text, sizeof text, "Problem when attempting to accept a connection from a client: %s",
             SessionErr2Str(status));
    TORVIC_LOG(Log(), Logger::INFO,
               "Uncaught exception while accepting socket for IPCClient2 (rc=%d): %s", 0, text);
    return;
  }
  try {
    Lock lock(mutex_);
    clients_.push_back(
        new IPCClient2(h.fd, session, clientMutex_, agent_, gcCache_, dcCache_, this, &h.peer));
  } catch (...) {
    SessionServerClose(session);
    close(h.fd);
    release(current_, h.peer.uid);
    throw;
  }
}

void IPCServer::serviceOneClient(IPCClient* client, ThreadPool* pool) {
  client->input().setDeadline(0);
  if (pool == nullptr) {
    execute(client);
    Logger::SetThreadName("main");
    return;
  }
  Lock lock(mutex_);
  client->setBusy(true);
  waiting_.push_back(client);
  serviceWaiting(pool);
}

void IPCServer::serviceWaiting(ThreadPool* pool) {
  if (pool == nullptr) return;
  Lock lock(mutex_);
  while (!waiting_.empty()) {
    IPCClient* client = waiting_.front();
    // Set before asking: a thread that comes free after a refusal sees it.
    threadWanted_.store(true);
    try {
      pool->execute(std::make_shared<IPCClientTask>(this, client));
    } catch (const NoThreadsAvailable&) {
      // Tried again once a thread is free (the pipe wakes the loop).
      return;
    }
    waiting_.pop_front();
  }
  threadWanted_.store(false);
}

void IPCServer::execute(IPCClient* client) {
  client->setThreadName(client->fd(), "client");
  for (;;) {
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
    Linger next = linger(client);
    if (next == LINGER_GONE) return;
    if (next == LINGER_BACK) break;
  }
  Lock lock(mutex_);
  client->setBusy(false);
}

IPCServer::Linger IPCServer::linger(IPCClient* client) {
  ThreadPool* pool = pool_.load();
  if (pool == nullptr || stop_.load() || pool->spare() <= 0) return LINGER_BACK;
  pollfd p = {client->fd(), POLLIN, 0};
  if (poll(&p, 1, kLingerMs) <= 0) return LINGER_BACK;
  std::vector<IPCClient*> serve, drop;
  readClient(client, serve, drop);
  if (!drop.empty()) {
    freeClient(client);
    return LINGER_GONE;
  }
  // Part of a request: the loop reads the rest, under its deadline.
  if (serve.empty()) return LINGER_BACK;
  client->input().setDeadline(0);
  return LINGER_SERVE;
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
    release(current_, h.peer.uid);
    handshakeEnded();
  }
  pending_.erase(std::remove_if(pending_.begin(), pending_.end(), late), pending_.end());
}

void IPCServer::expireIncompleteRequests() {
  time_t now = zolt::Now();
  Lock lock(mutex_);
  std::vector<IPCClient*> late;
  for (IPCClient* c : clients_) {
    time_t deadline = c->input().deadline();
    if (!c->getBusy() && deadline != 0 && deadline < now) late.push_back(c);
  }
  for (IPCClient* c : late) {
    TORVIC_LOG(Log(), Logger::DEBUG,
               "Request from client(fd=%d) incomplete after %d seconds. Disconnecting.", c->fd(),
               IPCClient::MessageTimeout());
    freeClient(c);
  }
}

void IPCServer::freeClient(IPCClient* client) {
  Lock lock(mutex_);
  size_t before = clients_.size();
  clients_.remove(client);
  waiting_.erase(std::remove(waiting_.begin(), waiting_.end(), client), waiting_.end());
  if (client != nullptr && clients_.size() != before) {
    release(admissionOf(client), client->peer().uid);
  }
  delete client;
}

void IPCServer::closeClientConnections() {
  for (IPCClient* c : clients_) delete c;
  clients_.clear();
  waiting_.clear();
  for (Admission* a : {&legacy_, &current_}) {
    a->open = 0;
    a->perUid.clear();
  }
  if (legacyFd_ >= 0) close(legacyFd_);
  if (currentFd_ >= 0) close(currentFd_);
  legacyFd_ = currentFd_ = -1;
  unlink(legacyPath_.c_str());
  unlink(currentPath_.c_str());
}

}  // namespace torvic
