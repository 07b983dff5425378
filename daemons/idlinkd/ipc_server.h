// The socket server of the directory-client daemon.
//
// Two listening Unix sockets: the legacy protocol (IPCClient1) and the
// current protocol (IPCClient2). The loop runs on the daemon's main thread:
// one poll per pass over the listeners, the task-done pipe, the connections
// whose handshake waits for the client's first bytes and every idle client.
// Requests run on a pool of client threads, one at a time per connection (a
// busy connection stays out of the poll set). The current protocol's
// handshake runs on a pool thread too, and only once the client has sent its
// version, so a process that connects and stays silent costs one poll entry
// until the connect time-out, never the loop's time; at most
// MAX_PENDING_HANDSHAKES wait at once (further connections stay in the
// listen backlog meanwhile).
//
// The server mutex (recursive) guards the client list and the busy flags.
#ifndef OSTREL_IDLINKD_IPC_SERVER_H
#define OSTREL_IDLINKD_IPC_SERVER_H

#include <poll.h>
#include <time.h>

#include <atomic>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/torvic_thread.h"

class ThreadPool;

namespace torvic {

class ADAgent;
class IPCClient;
class TorvicCache;

constexpr int MAX_PENDING_HANDSHAKES = 128;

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

  void setStop();
  bool getStop() const { return stop_.load(); }

  void setAgent(ADAgent* agent) { agent_ = agent; }
  ADAgent* getAgent() const { return agent_; }
  TorvicCache* getGCCache() const { return gcCache_; }
  TorvicCache* getDCCache() const { return dcCache_; }

  // Runs one request of the client (a pool thread, or the loop without pool).
  void execute(IPCClient* client);
  // Wakes the loop's poll.
  void signalTaskComplete();
  void freeClient(IPCClient* client);
  // Runs the current protocol's handshake of an accepted descriptor and adds
  // the connection; closes the descriptor when the handshake fails.
  void acceptHandshake(int fd);

  size_t clientCount();

 private:
  struct Pending {
    int fd;
    time_t deadline;
  };

  void createSocket(const char* path, int& fd);
  void serviceCommunications(std::vector<pollfd>& fds, size_t firstPending, size_t firstClient,
                             const std::vector<IPCClient*>& polled, ThreadPool* pool);
  void acceptClient();
  void acceptClient2();
  void serviceOneClient(IPCClient* client, ThreadPool* pool);
  void expireOldClients(int seconds, bool checkDescriptors);
  void expirePendingHandshakes();
  void dispatchHandshake(int fd, ThreadPool* pool);

  std::atomic<bool> stop_{false};
  MaxWaitMutex* clientMutex_ = nullptr;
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

  // Loop thread only.
  std::vector<Pending> pending_;
  bool poolFull_ = false;
  // Handshakes handed to pool threads and not yet finished.
  std::atomic<int> handshaking_{0};
};

// One request of one client, run by a pool thread.
class IPCClientTask : public Runnable {
 public:
  IPCClientTask(IPCServer* server, IPCClient* client) : server_(server), client_(client) {}
  ~IPCClientTask() override;
  void run() override;

 private:
  IPCServer* server_;
  IPCClient* client_;
};

}  // namespace torvic

#endif
