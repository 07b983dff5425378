// One accepted connection of the directory-client daemon: what every request
// handler of both protocols shares. The IPC server owns the object; its busy
// flag and last-activity time are used only under the server mutex.
#ifndef OSTREL_IDLINKD_IPC_CLIENT_H
#define OSTREL_IDLINKD_IPC_CLIENT_H

#include <sys/types.h>
#include <time.h>

#include <string>

#include <krb5/krb5.h>

#include "platform/libmirx/torvic_thread.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"
#include "daemons/idlinkd/client_session_data.h"
#include "ulmo/shredder.h"

class KerberosCredentials;
class TORVICException;

namespace torvic {

class ADAgent;
class ADCacheBinding;
class TorvicCache;
class IPCServer;
class SysStatusMap;

class IPCClient {
 public:
  IPCClient(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
            TorvicCache* dcCache, IPCServer* server);
  virtual ~IPCClient();
  IPCClient(const IPCClient&) = delete;
  IPCClient& operator=(const IPCClient&) = delete;

  // Reads one request, handles it and sends the reply; true when the
  // connection is finished. Failures are thrown.
  virtual bool processRequest() = 0;
  // Throws unless the peer may use the named credential cache.
  virtual void checkCreds(const std::string* ccache) = 0;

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

  // ---- Login, group, password and domain services ----
  // Logins and logouts (ipc_client_login.cc).
  void createCredCache(const std::string& user, KerberosCredentials& creds);
  void userLogin(const std::string& user);
  void userLogout(const std::string& user, const std::string& app, const std::string& ccache,
                  int uid, int gid);
  // Group membership (ipc_client_groups.cc).
  void checkGroupMembership(ADObject& object, bool getMembership, bool truncateGroups,
                            bool isIteration, const CacheOps& ops);
  void truncGroupMembership(ADObject& group, bool isIteration);
  // The user's Unix view is older than its membership.
  bool shouldRefreshUnixGroups(ADObject& user);
  // Loads the user's groups; while the agent's connection is healthy,
  // rebuilds its Unix view from `groups` when given, else when it is stale.
  // `store` is passed to UserObjectHelper::refreshUnixGroups.
  void getUnixGroups(ADObject& user, const ADObjectList* groups, bool store);
  ClientSessionData& sessionData() { return sessionData_; }
  // Password change and set (ipc_client_password.cc).
  void doPassword(unsigned op, const std::string* user, const Shredder* newPassword,
                  const Shredder* oldPassword, const std::string* admin,
                  const Shredder* adminPassword, const std::string* ccache, bool createCCache);
  // Called after a password change or set with the user as the directory
  // now has it; the offline password hash is kept here.
  virtual void passwordChanged(ADObject& user, const Shredder& newPassword);
  // Domain information (ipc_client_domain.cc): the forests of the known
  // domains in name order; the known domains in the agent's order; one
  // controller's netlogon answer, or a null object; the partitions
  // container of a domain's forest with its alternative UPN suffixes, or a
  // null object. `n` limits each controller list (0: all).
  ADObjectList getForestList(int n);
  ADObjectList getDomainList(int n);
  ADObject getDCInfo(const std::string& name);
  ADObject getPartitionInfo(const std::string& domain);
  // A new binding (owned by the caller) for an LDAP path: "" the joined
  // domain, "$" its forest's global catalog, a domain or controller name, or
  // an LDAP URL ("ldap://example.test", "ldap://:3268"). LDAPException -9
  // for a path whose domain has no controller or is not known.
  ADCacheBinding* getLdapBinding(const std::string& path);
  void crackLdapPath(const std::string& path, std::string& domain, std::string& server,
                     bool& isGC);
  // The canonical form of a service principal name ("host/h.example.test"
  // -> "host/h.example.test@EXAMPLE.TEST"); "" when the name is not valid
  // or cannot be canonicalised. Never throws a TORVICException.
  std::string getServicePrincipal(const std::string& spn);
  // The peer's uid and gid from the socket; false when the socket has none.
  bool peerIdentity(uid_t* uid, gid_t* gid) const;
  // ---- end of login, group, password and domain services ----

  // --- Password validation, offline logins, network change ---------------
  // (ipc_client_auth.cc, ipc_client_offline.cc). Refusals are thrown.
  ADObject validatePlainTextUser(const std::string& name, const Shredder& password,
                                 krb5_creds* creds, bool createCache, int mode);
  bool validatePassword(const std::string& name, const Shredder& password, ADObject& user,
                        krb5_creds* creds, int mode);
  bool validatePasswordAgainstAD(const std::string& name, const Shredder& password,
                                 ADObject& user, krb5_creds* creds);
  bool validatePasswordAgainstCache(const std::string& name, const Shredder& password,
                                    ADObject& user, bool cacheFirst);
  int validatePlainTextUserNonQHN(const std::string& name, const Shredder& password);
  bool cacheAuthFirst(const std::string& name, const Shredder& password, ADObject& user,
                      bool healthy, int mode);
  void cacheAuthUpdate(ADObject& user, const Shredder& password);
  void failedLoginAttempt(ADObject& user, const TORVICException* e, bool cacheFirst,
                          const char* method, const Shredder& password);
  void savePwdHash(ADObject& user, const Shredder& password);
  // Results 0 done, 19 a whole flush refused while disconnected (not
  // forced), 44 a cache did not flush. A forced flush is for root, or for
  // the user whose object it names (BaseException 1009 otherwise).
  unsigned flushCache(ADObject& object, bool force);
  unsigned flushCache(const std::string& guid, bool force);
  int getNetworkStatus() { return 0; }
  // Only root may ask (BaseException 1009 otherwise).
  void networkChange();
  // The uid of the peer process from the socket (SO_PEERCRED); -1 unknown.
  long peerUid() const;
  // Fills `status` with the host's first problem: network down, directory
  // agent not connected, or an unhealthy subsystem; unchanged when healthy
  // (ipc_client_health.cc).
  void systemHealthInfo(SysStatusMap& status);
  // --- end of password validation block ----------------------------------

 protected:
  // Returns when the named credential cache belongs to uid and gid (its
  // cache type's ownership check, ipc_client_login.cc); throws
  // KerberosException otherwise, also when the name cannot be resolved
  // ("resolve cache:<reason>") or is missing. Root is checked like everyone
  // else.
  static void checkCredsOwnership(const std::string* ccache, uid_t uid, gid_t gid);

  bool busy_ = false;
  time_t lastActivity_;
  int fd_;
  int pagedSearchMax_;
  MaxWaitMutex* mutex_;
  ADAgent* agent_;
  TorvicCache* gcCache_;
  TorvicCache* dcCache_;
  IPCServer* server_;
  std::string sessionId_;
  ClientSessionData sessionData_;
};

}  // namespace torvic

#endif
