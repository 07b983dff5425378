// Client side of the legacy protocol: connecting to the daemon's legacy socket
// and the session through which the tools send their requests.
#ifndef OSTREL_PLATFORM_LIBMIRX_IPC_CONNECT_H
#define OSTREL_PLATFORM_LIBMIRX_IPC_CONNECT_H

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/libmirx/directory_records.h"
#include "platform/libmirx/ipc_message.h"
#include "ulmo/daemon_paths.h"

namespace torvic {


// Connects to the Unix socket at `path` within PN::MIRX_CONNECT_TIMEOUT
// seconds (default 5), waiting for a place while the daemon's listen queue is
// full; returns the descriptor. Throws torvic::IOException when
// the daemon cannot be reached.
int IPCconnect(const std::string& path);
void IPCdisconnect(int fd);

// The status block that begins most legacy replies.
struct IPCStatus {
  int result = 0;      // ValidationResult or OperationResult
  int subsystem = 0;   // qhnErrSystem
  int code = 0;
  std::string text;
};
// Reads one status block (four items) from a reply.
IPCStatus ReadStatus(IPCMessage& reply);
// Throws torvic::IOException with the block's code (its result when the
// code is 0) and text.
[[noreturn]] void ThrowStatus(const IPCStatus& st);

// One legacy-protocol session to the daemon; closed by the destructor.
class LocalRpcSession {
 public:
  // Connects at once. The two flags are kept for callers that pass them and
  // change nothing in this session.
  LocalRpcSession(const std::string& path, bool flag1, bool flag2);
  ~LocalRpcSession();
  LocalRpcSession(const LocalRpcSession&) = delete;
  LocalRpcSession& operator=(const LocalRpcSession&) = delete;

  // Sends the request and reads its reply; an unsuccessful reply throws
  // torvic::IOException with the opcode's name.
  void execute(IPCRequest& request, IPCReply& reply);
  // Proves the caller's identity to the daemon ("auth request"); the daemon
  // learns the uid and gid from the socket. Throws torvic::IOException when
  // the daemon cannot be reached and torvic::SystemException with the
  // daemon's code and text when it answered with a refusal.
  void authenticateProcess();
  // Asks the daemon to stop and returns when it acknowledged. The same
  // exceptions: a refusal ("Client lacks privilege") is a
  // torvic::SystemException.
  void stop();
  // The daemon's ping figures (TORVIC_CPUSTAT_*); an object without
  // attributes when the reply carried none.
  ADObject ping();

  // The directory user of that name ("get object" by name), with its Unix data
  // and, with GROUP_MEMBERSHIP, its group list; `options` combines UNIX_ONLY,
  // GROUP_MEMBERSHIP and CHECK_AD_FIRST. A null handle when the daemon knows
  // no such user.
  ADObject getUserObj(const std::string& name, int options);

  // Whether authorization rules, and multi-factor authentication, are enabled
  // for this computer.
  bool bruloEnabled();
  bool mfaEnabled();
  // Whether the daemon runs in FIPS mode.
  bool getFipsMode();
  // Whether the user's roles confine him to the restricted shell. The flag is
  // kept for callers and not sent.
  bool bruloIsSandboxed(const std::string& user, bool flag);
  // The records of the user's roles ("all users" for everybody); the flag is
  // kept for callers and not sent.
  ADObjectList bruloGetUserRoles(const std::string& user, bool flag);
  // The same for a local user, given by uid and gid.
  ADObjectList bruloGetUserRolesLocal(const std::string& user, uid_t uid, gid_t gid);
  // 0 when the user is a member of one of the groups, else the daemon's
  // validation result; the flag is sent and not used by the daemon. `nameKind`
  // combines UNIX_NAME and WINDOWS_NAME.
  int validateUserGroup(const std::string& user, const std::vector<std::string>& groups, bool flag,
                        int nameKind);

  // ---- Records, lists, LDAP, state, caches, policy (local_rpc_calls.cc) ----
  // A user or group by name, id or SID; `options` combines UNIX_ONLY,
  // GROUP_MEMBERSHIP and CHECK_AD_FIRST. Throws torvic::NotFoundException
  // when the daemon has no such object.
  std::shared_ptr<User> getUser(const std::string& name, int options);
  std::shared_ptr<User> getUser(uid_t uid, int options);
  std::shared_ptr<User> getUser(const SID& sid, int options);
  std::shared_ptr<Group> getGroup(const std::string& name, int options);
  std::shared_ptr<Group> getGroup(gid_t gid, int options);
  std::shared_ptr<Group> getGroup(const SID& sid, int options);
  // The same through the list-aware request: the name LIST_NEXT gives the
  // next object of the list that startList began (DSObjectType_User or
  // DSObjectType_Group), torvic::EndOfListException after its last one.
  std::shared_ptr<User> getUser2(const std::string& name, int options);
  std::shared_ptr<Group> getGroup2(const std::string& name, int options);
  // Begins (again) the session's list of objects of `type` (a
  // DSObjectType); `truncateMembership` gives groups without members.
  void startList(int type, bool truncateMembership);
  void endList(int type);

  // LDAP reads through the daemon's binding of `domain` ("" the joined
  // domain); `attrs` empty asks for every attribute; `useCache` lets the
  // daemon answer from its cache. A refusal throws the IPCException the
  // daemon sent (type 5: no such object), else torvic::IOException.
  ADObject ldapFetch(const std::string& domain, const std::string& dn,
                     const std::vector<std::string>& attrs, bool useCache);
  // `scope` 0 base, 1 one level, 2 subtree; `maxCount` 0 for no limit.
  ADObjectList ldapSearch(const std::string& domain, const std::string& filter,
                          const std::string& base, const std::vector<std::string>& attrs,
                          int scope, int maxCount, bool useCache);
  // The same search kept open in the daemon and read page by page.
  std::shared_ptr<PagedSearchHandle> ldapPagedSearch(const std::string& domain,
                                                     const std::string& filter,
                                                     const std::string& base,
                                                     const std::vector<std::string>& attrs,
                                                     int scope, int maxCount, bool useCache);
  // The next page of an open paged search; empty after the last.
  ADObjectList ldapPagedSearchNext(int handle);

  // The daemon's state text of the SYSINFO_* sections.
  std::string getSystemInfo(int sections);
  // The domain controller the daemon's agent uses ("" when none).
  std::string getCurrentDC();
  // The time and result of the last machine password change attempt.
  std::string pwdChangeStatus();
  // Has the daemon set the machine account's password (and rewrite its
  // keytab); the validation result, 0 on success.
  int setMachinePassword(const std::string& password);
  // The cloud connection: `info` the cloud URL, "," and the connector or
  // proxy; the kind is answered (0 none, 1 direct, 2 connector, 3 proxy).
  int getHLXInfo(std::string& info);
  // Cache flushes (FLUSH_* flags; or the one object named by GUID or
  // name) and the dump of a cache into a file the daemon creates; the
  // validation result (0 success).
  int flushCache(unsigned int flags);
  int flushCache(const std::string& object);
  int dumpCache(const std::string& path, const std::string& cacheName, const std::string& key);
  // The domain controller the daemon uses for `domain` (the joined domain
  // when empty, the global catalog for "$"): the validation result, with
  // `server` and `port` filled on success (0); on 9 the extended error
  // (code 1008: no service for the domain) is kept for getExtendedError.
  int mapDomain(const std::string& domain, std::string& server, std::string& port,
                unsigned int flags);
  // Group policy updates: the daemon's text, or torvic::SystemException
  // whose rc() is the policy status (10: no privilege).
  std::string updateMachinePolicy();
  std::string updateUserPolicy(const std::string& user);

  // The error code and text of the last unsuccessful reply of this session.
  std::string getExtendedError(int& code) const;
  // The text of a validation result.
  static std::string errorString(int result);

  int fd() const { return fd_; }

 private:
  // The key of an object request.
  struct ObjectKey {
    int kind = PARAM_NAME;  // ParameterType
    std::string name;
    int id = 0;
    SID sid;
    Guid guid;
    static ObjectKey Name(const std::string& n) {
      ObjectKey k;
      k.name = n;
      return k;
    }
    static ObjectKey Id(int i) {
      ObjectKey k;
      k.kind = PARAM_ID;
      k.id = i;
      return k;
    }
    static ObjectKey Sid(const SID& s) {
      ObjectKey k;
      k.kind = PARAM_SID;
      k.sid = s;
      return k;
    }
  };

  // Sends the request and reads the status and health blocks; a refused
  // request throws torvic::IOException.
  void call(IPCRequest& request, IPCReply& reply);
  // Reads the status and health blocks, keeping an unsuccessful status for
  // getExtendedError.
  IPCStatus status(IPCReply& reply);
  // A request with no item or one user name whose answer is one int.
  int askInt(IPC_OPCODE opcode, const std::string* user);
  // An object request (11 or 12); a null object unless the daemon sent one.
  ADObject getObject(IPC_OPCODE opcode, int type, const ObjectKey& key, int options,
                     IPCStatus* st);
  template <typename Record>
  std::shared_ptr<Record> record(IPC_OPCODE opcode, int type, const ObjectKey& key, int options);
  void ldapCall(IPCRequest& request, IPCReply& reply);
  static void searchFields(IPCRequest& request, const std::string& domain,
                           const std::string& filter, const std::string& base,
                           const std::vector<std::string>& attrs, int scope, int maxCount,
                           bool useCache);
  int flush(int flags, const std::string& name);
  std::string updatePolicy(int kind, const std::string* user);

  int fd_;
  int lastErrorCode_ = 0;
  std::string lastErrorText_;
};

// The name that asks an object request for the next object of a list.
extern const char LIST_NEXT[];  // "@#"

}  // namespace torvic

#endif
