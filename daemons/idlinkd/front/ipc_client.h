// One accepted connection of the directory-client daemon: what every request
// handler of both protocols shares. The IPC server owns the object; its busy
// flag and last-activity time are used only under the server mutex.
//
// The connection holds the peer's identity (read once when it is made) and
// the session state of its requests; the logic lives in the services it owns
// and hands out:
//   passwords()  PasswordValidator  password checks, offline logins, changes
//   logins()     LoginService       credential caches, PAM session start/end
//   groups()     GroupService       membership, member-list chunks, Unix groups
//   domains()    DomainService      domains, forests, controllers, LDAP paths
//   flusher()    CacheFlusher       object cache flushes
//   health()     HealthService      the host's health, network change
//   ntlm()       NtlmService        NTLM exchanges, both sides
#ifndef OSTREL_IDLINKD_IPC_CLIENT_H
#define OSTREL_IDLINKD_IPC_CLIENT_H

#include <time.h>

#include <memory>
#include <string>

#include "daemons/idlinkd/front/client_session_data.h"
#include "daemons/idlinkd/front/peer_identity.h"
#include "mirx/front/request_reader.h"
#include "platform/libulmo/krb5/checked_ccache.h"

namespace torvic {

class ADAgent;
class CacheFlusher;
class DomainService;
class GroupService;
class HealthService;
class IPCServer;
class LoginService;
class MaxWaitMutex;
class NtlmService;
class PasswordValidator;
class TorvicCache;

class IPCClient {
 public:
  // `peer` is the identity read at accept; when null it is read from `fd`.
  IPCClient(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
            TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer = nullptr);
  virtual ~IPCClient();
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Handles one request and sends the reply; true when the connection is
  // finished. Failures are thrown. The request is the one the server's loop
  // gathered in input(); without one, the connection reads it itself within
  // the message time-out.
  virtual bool processRequest() = 0;
  // The size of this protocol's next message, judged from its first `have`
  // bytes (RequestReader::Framing). The base refuses every message: only the
  // protocol classes read any.
  virtual size_t messageSize(const unsigned char* data, size_t have);
  // Throws unless the peer may use the named credential cache; the checked
  // cache is held open for its use.
  virtual CheckedCCache checkCreds(const std::string* ccache) = 0;

  // Seconds within which a message (or a handshake) once begun must have
  // arrived in full: the setting PN::MIRX_CONNECT_TIMEOUT, 5 by default.
  static int MessageTimeout();

  // Names the calling thread "fd:<fd> <text> <session id>" (63 characters at
  // most) for its log lines.
  void setThreadName(int fd, const char* text);

  int fd() const { return fd_; }
  bool getBusy() const { return busy_; }
  // Clearing the flag records the current time as the last activity.
  void setBusy(bool busy);
  time_t getLastActivity() const { return lastActivity_; }
  void setSessionId(const std::string& id) { sessionId_ = id; }
  const std::string& getSessionId() const { return sessionId_; }
  int getPagedSearchMax() const { return pagedSearchMax_; }
  const PeerIdentity& peer() const { return peer_; }
  ClientSessionData& sessionData() { return sessionData_; }
  // The request being gathered, as its bytes arrive.
  RequestReader& input() { return input_; }
  RequestReader::Framing framing() {
    return [this](const unsigned char* data, size_t have) { return messageSize(data, have); };
  }

  PasswordValidator& passwords() { return *passwords_; }
  LoginService& logins() { return *logins_; }
  GroupService& groups() { return *groups_; }
  DomainService& domains() { return *domains_; }
  CacheFlusher& flusher() { return *flusher_; }
  HealthService& health() { return *health_; }
  NtlmService& ntlm() { return *ntlm_; }

 protected:
  bool busy_ = false;
  time_t lastActivity_;
  int fd_;
  int pagedSearchMax_;
  const PeerIdentity peer_;
  MaxWaitMutex* mutex_;
  ADAgent* agent_;
  TorvicCache* gcCache_;
  TorvicCache* dcCache_;
  IPCServer* server_;
  std::string sessionId_;
  ClientSessionData sessionData_;
  RequestReader input_;

 private:
  std::unique_ptr<LoginService> logins_;
  std::unique_ptr<PasswordValidator> passwords_;
  std::unique_ptr<GroupService> groups_;
  std::unique_ptr<DomainService> domains_;
  std::unique_ptr<CacheFlusher> flusher_;
  std::unique_ptr<HealthService> health_;
  std::unique_ptr<NtlmService> ntlm_;
};

}  // namespace torvic

#endif
