// The audit daemon's local socket server.
//
// loop() runs on the main thread: one poll per cycle over the listening
// socket, the connections whose hello is still arriving and the idle
// clients. The loop reads every hello itself without waiting (a silent
// connection stalls nobody; one that stays silent past "mirx.connect.timeout"
// is closed) and runs the handshake once the hello is complete; each client
// with a pending request goes to a pool thread for exactly one request, after
// which the thread wakes the loop with SIGUSR1. The thread first serves the
// requests that follow within a moment (a streaming wrapper), up to 256 in
// a row, then hands the client back: a streaming client holds a thread from
// the others only that long. The poll set never holds more
// than "auditsvcd.poll.fds" entries: when more connections wait than fit,
// the ones left out come first in the next cycle. A settings reload (message
// 120) is applied at the end of the next cycle, whether or not the poll was
// cut short by the wake-up signal.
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
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

#include "daemons/auditsvcd/server/passwd_cache.h"
#include "daemons/auditsvcd/server/server_session.h"
#include "daemons/auditsvcd/server/session_owners.h"
#include "daemons/auditsvcd/zolt_thread_pool.h"
#include "lib/client_common/client_context.h"
#include "zolt/guid.h"
#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/quilloader.h"
#include "zolt/runqueue.h"

namespace zolt {

extern pthread_t gMainThreadID;
void DoNothingSigHandler(int signal);

// "mirx.connect.timeout" in seconds; a negative value gives the default, 5
// (logged as an error when `logger` is given), as the clients read it.
int ConnectTimeoutSetting(const LoggerPtr& logger = nullptr);

// The replay guard of the privilege service's session tags: a tag is
// reported as cached for 300 seconds after its first use, until the next
// clean-up. Holds at most `capacity` tags; when full (after dropping the
// expired ones) a new tag is refused as if it were cached.
class PvxSecretCache {
 public:
  static constexpr int64_t kLifetime = 300;
  explicit PvxSecretCache(size_t capacity = 100000) : capacity(capacity) {}
  ~PvxSecretCache();
  // True when the tag is cached already (or the cache is full).
  bool insert(const std::string& tag);
  bool isExpired(const std::string& tag);
  void clearAllExpiredEntries();
  size_t size();

 private:
  Mutex mutex;
  std::map<std::string, int64_t> entries;
  size_t capacity;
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

  // Called by the pool thread of a client's request.
  void execute(const std::shared_ptr<MIRX2ServerSession>& session);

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
  // A connection whose hello is still arriving.
  struct Pending {
    int fd;
    time_t deadline;
    size_t have;
    unsigned char hello[16];
  };
  typedef std::shared_ptr<MIRX2ServerSession> Client;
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

  // Entry 0 the listening socket, then the waiting connections that fit;
  // `polled` gets the client of each further entry (null for a pending
  // handshake).
  int initPollFds(std::vector<pollfd>& fds, size_t capacity, std::vector<Client>& polled);
  void serviceCommunications(int n, std::vector<pollfd>& fds, const std::vector<Client>& polled,
                             ThreadPool* pool);
  void acceptClient();
  // Reads what the pending connection sent; true when it is done with.
  bool readHello(Pending& p);
  void serviceOneClient(const Client& client, ThreadPool* pool);
  void expireOldClients(int minIdle, int idle, bool pollFailed, bool aggressive);
  void expirePendingHandshakes();
  void freeClient(const Client& client);
  void applyReload();
  // After a request on a pool thread: whether the client's next request came
  // within a moment while another thread is free.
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
  std::list<Client> clients;
  Mutex clientsMutex;
  std::list<Pending> pending;  // loop thread only
  size_t rotation = 0;         // where the next poll set starts among the waiting
  int connectTimeout = 5;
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
