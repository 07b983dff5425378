// The socket server of the directory-client daemon.
//
// Two listening Unix sockets: the legacy protocol (IPCClient1) and the
// current protocol (IPCClient2). Each listener has an acceptor thread of its
// own that takes its connections as they come, closes at once those whose
// peer has already left or that are over a limit, and hands the rest to the
// loop; so a flood of connections costs the acceptors, never the clients the
// loop serves. The loop runs on the daemon's main thread: one poll per pass
// over the task-done pipe (which also says that connections were handed
// over), the connections whose handshake is incomplete and every idle client.
// The loop itself reads every byte a peer sends, without waiting: the current
// protocol's hello (and the handshake answer), then each request in full into
// the connection's input; only a complete request goes to a pool thread, one
// at a time per connection (a busy connection stays out of the poll set), so
// a slow or silent peer never holds a thread. A handshake or a request once
// begun must be complete within the message time-out (PN::MIRX_CONNECT_TIMEOUT)
// or the connection is closed.
//
// Admission, per listener: at most PN::TORVICD_MAX_CONNECTIONS open
// connections and PN::TORVICD_MAX_CONNECTIONS_PER_UID of one peer uid (root
// RootConnectionCap of that: more, as the tools and wrappers of every user
// run as root, but never unbounded); a connection over a limit is closed at once.
// At most MAX_PENDING_HANDSHAKES current-protocol handshakes run at once;
// further connections wait in the listen backlog. When accept runs out of
// descriptors the acceptor stops taking connections for a short pause. Both
// are logged at WARN once a minute at most, with the count of those not
// logged.
//
// The server mutex (recursive) guards the client list, the busy flags, the
// admission counts, the connections handed to the loop and the clients
// waiting for a thread.
//
// Fair service: a thread that comes free takes the client longest in line
// whose uid has fewer than its share of the threads at work, so the clients
// of a uid that floods the socket wait behind every other uid's, never the
// other way round; while nobody else waits, the flooding uid gets all the
// threads.
#ifndef OSTREL_IDLINKD_IPC_SERVER_H
#define OSTREL_IDLINKD_IPC_SERVER_H

#include <poll.h>
#include <time.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "daemons/idlinkd/front/peer_identity.h"
#include "mirx/front/front_limits.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/torvic_thread.h"

class ThreadPool;

namespace torvic {

class ADAgent;
class IPCClient;
class TorvicCache;

constexpr int MAX_PENDING_HANDSHAKES = 128;
constexpr int DEFAULT_MAX_CONNECTIONS = 1024;
constexpr int DEFAULT_MAX_CONNECTIONS_PER_UID = 64;
constexpr int kRootConnectionFactor = 4;
// The connections root may hold on one listener, for a per-uid cap.
constexpr int RootConnectionCap(int perUid) { return perUid * kRootConnectionFactor; }

class IPCServer {
 public:
  // Removes both socket paths and builds the two (unopened) object caches.
  IPCServer(const std::string& legacyPath, const std::string& currentPath);
  // Deletes the mutex and the caches; closeClientConnections() comes first.
  ~IPCServer();
  IPCServer(const IPCServer&) = delete;
  IPCServer& operator=(const IPCServer&) = delete;

  // Serves until the stop flag is set. Throws IOException when a socket
  // cannot be set up.
  void loop();
  // Closes every connection and both listeners and removes the socket paths.
  void closeClientConnections();

  // Sets the stop flag; true when it was set already.
  bool setStop();
  bool getStop() const { return stop_.load(); }

  void setAgent(ADAgent* agent) { agent_ = agent; }
  ADAgent* getAgent() const { return agent_; }
  TorvicCache* getGCCache() const { return gcCache_; }
  TorvicCache* getDCCache() const { return dcCache_; }

  // Runs one request of the client (a pool thread, or the loop without pool);
  // a pool thread then serves the client's next requests that come within a
  // moment, and its close.
  void execute(IPCClient* client);
  // Wakes the loop's poll.
  void signalTaskComplete();
  // A task of one of `uid`'s clients has ended.
  void taskDone(uid_t uid);
  void freeClient(IPCClient* client);
  size_t clientCount();

 private:
  // A current-protocol connection whose hello is still arriving.
  struct Pending {
    int fd;
    time_t deadline;
    PeerIdentity peer;
    size_t have;
    unsigned char hello[8];
  };
  // One warning a minute at most; what happened in between is counted.
  typedef RateLimitedWarning Warnings;
  // One listener: its open connections, refusals and pauses, and the
  // acceptor thread that takes its connections.
  struct Admission {
    const char* name;  // of the socket, for the log
    int open = 0;
    std::map<uid_t, int> perUid;
    Warnings refusals;
    Warnings pauses;
    long long pausedUntilMs = 0;  // (acceptor) no accept until then
    // Accepted and admitted, not yet taken by the loop.
    std::vector<std::pair<int, PeerIdentity>> accepted;
    // Handed to the loop and not yet past the handshake (current only).
    int handshakes = 0;
    int wake[2] = {-1, -1};  // wakes the acceptor: stop, or room again
    std::thread acceptor;
  };

  void createSocket(const char* path, int& fd);
  void serviceCommunications(std::vector<pollfd>& fds, size_t firstPending, size_t firstClient,
                             const std::vector<IPCClient*>& polled, ThreadPool* pool);
  // The acceptor thread of one listener, until the stop flag is set.
  void acceptLoop(Admission& admission, int listenFd, const char* what);
  // Starts both acceptors and the closer; joins them and closes what they
  // handed over.
  void startAcceptors();
  void stopAcceptors();
  // Connections an acceptor turns away are closed on the closer's thread:
  // closing costs as much as accepting, and a flood of them would halve how
  // fast the acceptor gets to a good client waiting behind them.
  void closeLater(int fd);
  void closeLoop();
  // Makes clients of the connections the acceptors handed over, in the
  // order they came: a legacy client's request already sent goes to serve,
  // a hello already sent is answered.
  void takeAccepted(std::vector<IPCClient*>& serve, std::vector<IPCClient*>& drop);
  void acceptClient(int fd, const PeerIdentity& peer, std::vector<IPCClient*>& serve,
                    std::vector<IPCClient*>& drop);
  void acceptClient2(int fd, const PeerIdentity& peer);
  // Accepts one connection and admits it: the descriptor (non-blocking) and
  // the peer's identity; -1 when there was none to take; kSkipped when it was
  // refused or its peer had already left.
  int acceptOne(int listenFd, Admission& admission, PeerIdentity* peer, const char* what);
  void refuse(Admission& admission, uid_t uid, const char* limit, int value);
  void release(Admission& admission, uid_t uid);
  Admission& admissionOf(IPCClient* client);
  // Whether the acceptor may take a connection now (not paused, room for a
  // handshake).
  bool listening(const Admission& admission);
  // A handshake handed over has ended (done, failed or given up): the
  // current acceptor may take another.
  void handshakeEnded();
  // Reads what the client sent; a complete request goes to serve.
  void readClient(IPCClient* client, std::vector<IPCClient*>& serve,
                  std::vector<IPCClient*>& drop);
  // Reads the hello of a pending handshake; true when the entry is done with.
  bool readHello(Pending& pending);
  // Serves the clients of `serve`, frees those of `drop` and empties both.
  void dispatch(std::vector<IPCClient*>& serve, std::vector<IPCClient*>& drop, ThreadPool* pool);
  void finishHandshake(Pending& pending);
  void serviceOneClient(IPCClient* client, ThreadPool* pool);
  // After a reply on a pool thread: waits a moment for the client's next
  // request or its close (mostly on their way already), so that the thread
  // that served the last request reads them without a round through the
  // loop. Only while the pool has a spare thread for other clients.
  enum Linger { LINGER_SERVE, LINGER_BACK, LINGER_GONE };
  Linger linger(IPCClient* client);
  // Hands the clients whose complete request waits for a thread to the pool:
  // first the one longest in line whose uid is below its share of the
  // threads, else the first in line.
  void serviceWaiting(ThreadPool* pool);
  // The threads a uid's clients are served on before another uid's client
  // waiting in line goes first: a sixth of the most, root a third.
  int shareOf(uid_t uid) const;

  void expireOldClients(int seconds, bool checkDescriptors);
  void expireIncompleteRequests();
  void expirePendingHandshakes();

  std::atomic<bool> stop_{false};
  MaxWaitMutex* clientMutex_ = nullptr;
  std::atomic<ThreadPool*> pool_{nullptr};  // the loop's, while it runs
  int pipe_[2] = {-1, -1};
  std::string legacyPath_;
  std::string currentPath_;
  int legacyFd_ = -1;
  int currentFd_ = -1;
  std::list<IPCClient*> clients_;
  Mutex mutex_;
  ADAgent* agent_ = nullptr;
  TorvicCache* gcCache_ = nullptr;
  TorvicCache* dcCache_ = nullptr;

  Admission legacy_;
  Admission current_;
  int maxConnections_ = DEFAULT_MAX_CONNECTIONS;
  int maxPerUid_ = DEFAULT_MAX_CONNECTIONS_PER_UID;
  // Busy clients with a complete request that found no free thread.
  std::deque<IPCClient*> waiting_;
  // The tasks running for each uid, and the most threads of the pool.
  std::map<uid_t, int> working_;
  int maxThreads_ = 0;
  // A client waits for a thread: a thread that comes free wakes the loop.
  std::atomic<bool> threadWanted_{false};

  // Loop thread only.
  std::vector<Pending> pending_;

  struct Closing {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<int> fds;  // to be closed
    bool stop = false;     // once fds is empty
    std::thread thread;
  } closing_;
};

// One request of one client, run by a pool thread.
class IPCClientTask : public Runnable {
 public:
  IPCClientTask(IPCServer* server, IPCClient* client);
  ~IPCClientTask() override;
  void run() override;

 private:
  IPCServer* server_;
  IPCClient* client_;
  uid_t uid_;  // the client may be gone when the task ends
};

}  // namespace torvic

#endif
