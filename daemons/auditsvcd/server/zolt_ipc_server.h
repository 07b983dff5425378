// The audit daemon's local socket server.
//
// loop() runs on the main thread: one epoll wait per cycle over the listening
// socket, the connections whose hello is still arriving and the idle
// clients (a client stays out of the wait set from the moment it is readable
// until its thread hands it back). The loop reads every hello itself,
// without waiting, and runs the handshake once it is complete. A readable
// client goes to a pool thread (or waits its turn, below), which takes what
// the socket holds of its request without waiting: a complete request is
// served, the rest of an incomplete one is awaited by the loop again. So a
// silent or slow peer never holds a thread; a handshake or a request once
// begun must be complete within "mirx.connect.timeout" or the connection is
// closed, and a reply is sent within that time too.
//
// Admission: at most kMaxConnections open connections, kMaxConnectionsPerUid
// of one peer uid and kMaxRootConnections of root (higher, never unlimited);
// a connection over a limit is closed at once. When accept runs out of
// descriptors the listener rests for kAcceptPauseMs. Both are logged at WARN
// once a minute at most, with the count of those not logged.
//
// Fair service: one uid has at most a sixth of the most threads
// ("auditsvcd.threadpool.size.max", at least one) at work on its clients,
// root a third: what a flooding uid keeps busy, threads of the daemon and
// its own processes, leaves processors for the others; a readable client beyond its uid's share, or with no thread free,
// waits unread, and the uids with waiting clients are served in turn, so a
// flooding uid's requests cost its own share of the threads, not the loop. A thread
// that finished a request serves that client's next one if it comes within
// a moment (a streaming wrapper), up to 256 in a row, while no other request
// waits; then the next waiting one, else it hands its client back.
//
// The server also holds what the handlers share: the password caches, the
// client API session and audit-level context of the user lookups, the lookup
// counters and the privilege-service tag cache.
#ifndef OSTREL_AUDITSVCD_ZOLT_IPC_SERVER_H
#define OSTREL_AUDITSVCD_ZOLT_IPC_SERVER_H

#include <poll.h>
#include <pthread.h>
#include <stdint.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "daemons/auditsvcd/server/passwd_cache.h"
#include "daemons/auditsvcd/server/server_session.h"
#include "daemons/auditsvcd/server/session_owners.h"
#include "daemons/auditsvcd/zolt_thread_pool.h"
#include "lib/client_common/client_context.h"
#include "mirx/front/front_limits.h"
#include "mirx/front/request_reader.h"
#include "zolt/guid.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/quilloader.h"
#include "zolt/runqueue.h"

namespace zolt {

// "mirx.connect.timeout" in seconds; a negative value gives the default, 5
// (logged as an error when `logger` is given), as the clients read it.
int ConnectTimeoutSetting(const LoggerPtr& logger = nullptr);

// The replay guard of the privilege service's session tags: a tag is
// reported as cached for 300 seconds after its first use, until the next
// clean-up. A tag is kept as its SHA-256 digest, so that an entry costs the
// same whatever the tag's length. The entries of one uid are at most
// `perUid`, all of them at most `budget` bytes (kEntryBytes each): a new tag
// past either bound pushes out the oldest entry (of its own uid first, else
// the oldest of all); a fresh tag is never reported as cached.
class PvxSecretCache {
 public:
  static constexpr int64_t kLifetime = 300;
  // What one entry is counted at: its digest, its place in the three
  // indexes and their allocations, rounded up.
  static constexpr size_t kEntryBytes = 256;
  static constexpr size_t kDefaultBudget = 8u << 20;
  static constexpr size_t kDefaultPerUid = 1024;
  explicit PvxSecretCache(size_t budget = kDefaultBudget, size_t perUid = kDefaultPerUid);
  ~PvxSecretCache();
  // Stores the tag for `uid` (the peer's); true when it was cached already.
  bool insert(const std::string& tag, long uid);
  bool isExpired(const std::string& tag);
  void clearAllExpiredEntries();
  size_t size();
  // The bytes the entries are counted at.
  size_t bytes();
  // The entries of one uid.
  size_t countOf(long uid);

 private:
  struct Entry;
  typedef std::list<Entry> Order;
  struct Entry {
    std::string digest;
    int64_t stored;
    long uid;
    std::list<Order::iterator>::iterator inUid;  // its place among the uid's
  };
  // Under `mutex`.
  void erase(Order::iterator it);
  bool expired(const Entry& e) const;

  Mutex mutex;
  Order order;  // oldest first
  std::unordered_map<std::string, Order::iterator> entries;
  std::map<long, std::list<Order::iterator>> byUid;  // each uid's, oldest first
  size_t budget;
  size_t perUid;
};

class IPCServer;

class IPCClientTask : public Runnable {
 public:
  IPCClientTask(IPCServer* server, const std::shared_ptr<MIRX2ServerSession>& session)
      : server(server), session(session) {}
  void run() override;
  ~IPCClientTask() override;

 private:
  IPCServer* server;
  std::shared_ptr<MIRX2ServerSession> session;
};

class IPCServer {
 public:
  // Builds the listening socket at `path` (a stale file there is replaced;
  // mode 0777). Throws zolt::SystemException.
  explicit IPCServer(const std::string& path);
  ~IPCServer();
  IPCServer(const IPCServer&) = delete;
  IPCServer& operator=(const IPCServer&) = delete;

  void loop();
  void setStop() { stop = true; }
  void setStop(bool r) {
    restart = r;
    stop = true;
  }
  bool getStop() const { return stop; }
  bool getRestart() const { return restart; }
  void setPurgeAgressive(bool on) { purgeAgressive = on; }
  bool getPurgeAgressive() const { return purgeAgressive; }
  void setPropsReloaded() { propsReloaded = true; }
  void getClientGuids(std::vector<Guid>& out);
  bool isClientSwrap(int pid);
  bool getClientSwrapPID(const Guid& guid, int& pid);
  bool getClientSubshellPID(const Guid& guid, int& pid);
  // The GUID of the client whose audited session holds the process session
  // of `pid`; throws zolt::NotFoundException.
  Guid getSessionGuid(int pid);
  // SIGTSTP, SIGCONT to the session's wrapper, SIGKILL to its shell: 0 sent,
  // 1 no such process known, 2 the signal failed.
  int pauseSwrapSession(const Guid& guid);
  int continueSwrapSession(const Guid& guid);
  int killSwrapSession(const Guid& guid);
  static std::string RemoveAtLocalhost(const std::string& name);
  size_t clientCount();

  // User lookups.
  bool auditsvcd_getpwnam(const std::string& name, PasswdVN& entry, bool localOnly);
  bool auditsvcd_getpwuid(int uid, PasswdVN& entry, bool localOnly);
  int idlinkd_getpwnam(const std::string& name, PasswdVN& entry);
  int idlinkd_getpwuid(int uid, PasswdVN& entry);
  bool passwd_getpwnam(const std::string& name, PasswdVN& entry);
  bool passwd_getpwuid(int uid, PasswdVN& entry);
  void initQUIL();
  void loadCacheProp();
  // Re-reads the audit-level context (its ignore lists) under its lock.
  bool reloadAuditLevelContext();

  PasswdCache passwdCache;
  PasswdCache negativeNameCache;
  PasswdCache negativeUidCache;
  std::atomic<uint32_t> nssCacheHits{0}, nssCacheMisses{0};
  std::atomic<uint32_t> localNameHits{0}, localNameMisses{0};
  std::atomic<uint32_t> localUidHits{0}, localUidMisses{0};
  std::atomic<uint32_t> adNameHits{0}, adNameMisses{0};
  std::atomic<uint32_t> adUidHits{0}, adUidMisses{0};
  PvxSecretCache pvxSecretCache;

  // Serves the complete request of the client, and what follows it (a pool
  // thread, or the loop without a pool).
  void execute(const std::shared_ptr<MIRX2ServerSession>& session);

  // The admission limits, and how long accept rests when it runs out of
  // descriptors.
  // Every audited session's wrapper holds a connection for the whole
  // session, so one user's cap is far above what a user has open at once.
  static constexpr int kMaxConnections = 4096;
  static constexpr int kMaxConnectionsPerUid = 512;
  static constexpr int kMaxRootConnections = 1024;
  static constexpr long long kAcceptPauseMs = 1000;
  // Connections open (pending handshakes included), in all and of one uid.
  int openConnections();
  int openConnectionsOf(uid_t uid);

  // Audited sessions of connections that are gone.
  void orphanSession(const AuditedSession& session);
  // A resume takes the session back; true when it was an orphan.
  bool adoptOrphan(const zolt::Guid& guid);
  // Ends the orphans whose wrapper is gone (at most once a second); the
  // count ended.
  int reapOrphans();
  // Some connection has the session open.
  bool sessionIsLive(const zolt::Guid& guid);
  // A resume on the connection whose state is `keeper` took the session
  // over: other connections that had it open let it go without ending it.
  void detachSession(const zolt::Guid& guid, const ConnectionState* keeper);
  size_t orphanCount();
  // The end of an audited session: its table entries and login record
  // removed, its end record posted, its owner forgotten.
  void finishSession(const AuditedSession& session, const struct timeval* end);

  SessionOwners owners;
  // "spool.maxdbsize" (0: no limit) and the spool directory, read when the
  // server is built and at every reload.
  uint64_t getMaxDbSize() const { return maxDbSize.load(); }
  std::string getDataDir();

 private:
  typedef std::shared_ptr<MIRX2ServerSession> Client;
  // A connection whose hello is still arriving.
  struct Pending {
    int fd;
    uid_t uid;
    time_t deadline;
    size_t have;
    unsigned char hello[16];
  };
  // One warning a minute at most; what happened in between is counted.
  typedef RateLimitedWarning Warnings;
  // One directory query of the lookups: whom it asks for (for the log),
  // how, and the negative entry recorded when the directory does not know it.
  struct DirectoryQuery {
    const char* caller;
    std::string who;
    bool byName;
    std::function<int(QuilDynamicLoader*, qhnSession*, qhnObject**)> lookup;
    std::shared_ptr<PasswdVN> negative;
    PasswdCache* negativeCache;
  };
  // Under the client API session lock: opens the session when needed, runs
  // the query, caches what it found (or did not); the result code of
  // idlinkd_getpwnam.
  int askDirectory(const DirectoryQuery& query, PasswdVN& entry);

  // The acceptor thread: takes connections until the stop flag is set.
  void acceptLoop();
  // One connection accepted and admitted: its descriptor (non-blocking) and
  // peer uid; -1 when none is waiting (or out of descriptors), -2 when it
  // was turned away or its peer had already left.
  int acceptOne(uid_t& uid);
  // Connections turned away are closed on a thread of their own: closing
  // costs as much as accepting.
  void closeLater(int fd);
  void closeLoop();
  // The loop's parts (loop thread). Starts the handshakes of the connections
  // the acceptor took.
  void takeAccepted();
  // Reads what the pending connection sent; true when it is done with.
  bool readHello(Pending& p);
  // On the client's thread: reads what the socket holds of its request,
  // without waiting; true when it is complete, false when the rest is still
  // to come. Throws ClientException, the client dropped, when it is gone or
  // refused.
  bool readRequest(const Client& client);
  void expireOldClients(int minIdle, int idle, bool aggressive);
  void expireIncompleteRequests();
  void expirePendingHandshakes();
  // Watches the descriptor for one readable event (again).
  void arm(int fd, uint64_t key);

  // Scheduling (loop thread): a readable client runs now or waits its
  // turn.
  void schedule(const Client& client);
  // Starts waiting requests while threads are free (loop thread).
  void serveWaiting();
  // Under schedMutex: the next waiting client whose uid is below its share,
  // counted in; null when none.
  Client takeWaiting();
  int shareOf(uid_t uid) const;
  bool othersWaiting();
  // A thread is done with the client: counted out, and back in the wait set
  // (or behind its uid's waiting clients, when it was served) unless it is
  // gone. The next waiting client for the thread, counted in, or null.
  enum HandBack { HANDBACK_GONE, HANDBACK_IDLE, HANDBACK_SERVED };
  Client handBack(const Client& client, HandBack how);
  void runOne(const Client& client);

  void freeClient(const Client& client);
  void release(uid_t uid);
  void refuse(uid_t uid, const char* limit, int value);
  void applyReload();
  // After a request on a pool thread: whether the client's next request came
  // within a moment.
  bool lingerFor(int fd);
  void loadSpoolLimits();
  int signalSwrap(const Guid& guid, bool shell, int signal, const char* what);
  bool findUser(const char* who, const std::string& key, PasswdVN& entry);

  volatile bool stop = false;
  volatile bool restart = false;
  std::atomic<bool> propsReloaded{false};
  volatile bool purgeAgressive = false;
  std::string socketPath;
  int listenFd = -1;
  int epollFd = -1;
  int acceptedFd = -1;  // eventfd: the acceptor took connections
  struct Accepted {
    int fd;
    uid_t uid;
  };
  std::mutex acceptedMutex;
  std::vector<Accepted> acceptedFds;
  std::mutex closingMutex;
  std::condition_variable closingWake;
  std::vector<int> closingFds;
  bool closerStop = false;
  // Connected clients by key, in accept order; their keys in the wait set.
  std::map<uint64_t, Client> clients;
  Mutex clientsMutex;
  uint64_t nextKey = 0;  // loop thread
  std::map<uint64_t, Pending> pending;  // loop thread only
  int connectTimeout = 5;
  // Admission, under clientsMutex.
  int open = 0;
  std::map<uid_t, int> openPerUid;
  Warnings refusals;
  Warnings pauses;              // acceptor thread
  long long pausedUntilMs = 0;  // acceptor thread: no accept until then
  // Scheduling, under schedMutex.
  std::mutex schedMutex;
  int maxThreads = 15;
  int working = 0;
  std::map<uid_t, int> workingPerUid;
  std::map<uid_t, std::deque<Client>> waiting;
  std::atomic<size_t> waitingCount{0};
  uid_t lastServed = 0;
  std::atomic<bool> closing{false};
  std::atomic<ThreadPool*> pool_{nullptr};  // the loop's, while it runs
  static constexpr int kLingerMillis = 2;
  static constexpr int kMaxLingerRequests = 256;
  std::mutex orphansMutex;
  std::vector<AuditedSession> orphans;
  time_t lastReap = 0;  // monotonic second of the last reap (loop thread)
  std::atomic<uint64_t> maxDbSize{0};
  std::mutex dataDirMutex;
  std::string dataDir;

 public:
  ClientContext* auditLevelContext = nullptr;
  Mutex auditLevelMutex;
  qhnSession* quilSession = nullptr;
  bool quilAuditLevelAvailable = false;
  Mutex quilSessionMutex;
  LoggerPtr logger;
};

}  // namespace zolt

#endif
