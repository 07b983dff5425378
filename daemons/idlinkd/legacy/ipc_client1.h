// A connection of the legacy ("version 1") protocol on the daemon's legacy
// socket: the server's loop gathers each request frame, this class decodes,
// handles and answers it. Every opcode 0 to 52 but 32 has an entry in the
// dispatch table; those whose handlers are not built, like 32 and opcodes
// out of range, get a reply with result 2 (bad request) and an empty body.
#ifndef OSTREL_IDLINKD_IPC_CLIENT1_H
#define OSTREL_IDLINKD_IPC_CLIENT1_H

#include <stdint.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "daemons/idlinkd/front/ipc_client.h"
#include "platform/libmirx/ipc_message.h"
#include "ulmo/ds_object_type.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

class DBStoreInterface;
class SysStatusMap;

// Request integers as enumerations: the value when it lies in range, else
// BadDataException with code 2 ("<Type> value out of range: <value>").
GroupNameType IntToGroupNameType(int value);
DSObjectType IntToDSObjectType(int value);
UserSystemType IntToUserSystemType(int value);
ParameterType IntToParameterType(int value);
PolicyType IntToPolicyType(int value);

class IPCClient1 : public IPCClient {
 public:
  IPCClient1(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
             TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer = nullptr);
  ~IPCClient1() override;

  // A request that cannot be read (broken framing, peer gone, time-out) is
  // thrown: the stream cannot be trusted after it. A failing handler is
  // answered with an unsuccessful reply. Returns false.
  bool processRequest() override;
  size_t messageSize(const unsigned char* data, size_t have) override;
  CheckedCCache checkCreds(const std::string* ccache) override;

  bool isAuthenticated() const { return authenticated_; }
  bool isSuperUser() const { return authenticated_ && peer_.uid == 0; }

 protected:
  // Reply blocks. A status block is int result, int error subsystem, int
  // error code, string error text; the health block after it has the same
  // four items of the host's first problem (systemHealthInfo; success values
  // when all is healthy).
  void setHealthInfo(IPCReply& reply);
  // Status block of the record's validation result, subsystem, code, text.
  void setResults(IPCReply& reply, const SysStatusMap& status);
  void setResults(IPCReply& reply, ValidationResult result, qhnErrSystem system, int code);
  void setResults(IPCReply& reply, ValidationResult result);
  // setResults of the mapped exception, its second text `context` (": "
  // and `detail` after it when given); what the reply holds stays.
  void setErrorReply(IPCReply& reply, const TORVICException& e, const std::string& context,
                     const std::string& detail);
  // Status block with `result` first and the record's subsystem, code, text.
  void setOpResults(IPCReply& reply, const SysStatusMap& status, OperationResult result);
  void setOpSuccess(IPCReply& reply);
  // 0, 0, 0, `text`, then the health block.
  void setOpSuccess(IPCReply& reply, const std::string& text);
  // These three drop the body first. The first maps the exception as
  // setErrorReply does; the second sets subsystem and code, and `detail` as
  // the text when given; both answer operation result 1.
  void setOpFailure(IPCReply& reply, const TORVICException& e, const std::string& context,
                    const std::string& detail);
  void setOpFailure(IPCReply& reply, qhnErrSystem system, int code, const std::string& detail);
  // 9, subsystem, code, text, then the health block.
  void setExtendedError(IPCReply& reply, qhnErrSystem system, int code, const std::string& text);
  // The reply to a request whose handler threw: failure status block, health
  // block, for an unreachable directory the error item "AD is unavailable"
  // (result 0), then a second health block. Bad data of code 2 answers
  // result 2, any other failure result 1.
  void setFailureReply(IPCReply& reply, const TORVICException& e);
  // Validation result 10, then the item "Client lacks privilege".
  void setNoPrivilege(IPCReply& reply);

 private:
  typedef void (IPCClient1::*Handler)(const IPCRequest&, IPCReply&);
  struct DispatchEntry {
    IPC_OPCODE opcode;
    Handler handler;
  };
  static const DispatchEntry DispatchTable[];

  // The gathered request (read first when none was); the input is left empty.
  void receive(IPCRequest& request);
  // Sends the reply within the message time-out in all.
  void send(const IPCReply& reply);

  // An opcode whose handler this daemon does not have yet: result 2.
  void doNotAvailable(const IPCRequest& request, IPCReply& reply);
  void doPing(const IPCRequest& request, IPCReply& reply);
  void doStop(const IPCRequest& request, IPCReply& reply);
  void doSetSessionID(const IPCRequest& request, IPCReply& reply);
  void doAuthProcRequest(const IPCRequest& request, IPCReply& reply);
  // Validation result 0, else the refusal's mapped status block ("Validate
  // plain text user: <name>"); the IPC result stays 0 either way.
  void doValidatePlain(const IPCRequest& request, IPCReply& reply);
  // Success and the ticket's user (censored for all but the superuser), else
  // the failure block.
  void doValidateKerberos(const IPCRequest& request, IPCReply& reply);
  // Superuser only: renews the user's default credential cache; success and
  // the number of caches renewed.
  void doRenewUserCredentials(const IPCRequest& request, IPCReply& reply);
  // The user-password requests: change with the old password (7), set by
  // an administrator (8), set with the credentials of the connection's
  // uid's cache (9). Validation result 0, else the refusal's mapped status
  // block ("Password Operation").
  void doChangePassword(const IPCRequest& request, IPCReply& reply);
  void doSetPassword(const IPCRequest& request, IPCReply& reply);
  void doSetPasswordKrb5(const IPCRequest& request, IPCReply& reply);
  // `first` is the old password of 7 (then `second` the new one), the new
  // one of 8 and 9.
  void doPassword(unsigned op, const std::string& user, const Shredder& first,
                  const Shredder* second, const std::string* admin, const Shredder* adminPassword,
                  const std::string* ccache, bool createCache, IPCReply& reply);
  // Success and the text of the last scheduled computer password change.
  void doGetPwdChangeStatus(const IPCRequest& request, IPCReply& reply);
  // Success and the name's canonical form, else a failure block.
  void doGetServicePrincipal(const IPCRequest& request, IPCReply& reply);
  // Superuser only: the computer's own password (no other account, no
  // alternate credentials).
  void doSetMachinePassword(const IPCRequest& request, IPCReply& reply);
  // Requests this daemon does not do: a failure block "Not implemented".
  void doNewUser(const IPCRequest& request, IPCReply& reply);
  void doNewUserKrb5(const IPCRequest& request, IPCReply& reply);
  void doAddMachineAccount(const IPCRequest& request, IPCReply& reply);
  void doAddServicePrincipal(const IPCRequest& request, IPCReply& reply);
  void notImplemented(const char* text, IPCReply& reply);
  void doFlushCache(const IPCRequest& request, IPCReply& reply);
  void doUserLogin(const IPCRequest& request, IPCReply& reply);
  void doUserLogout(const IPCRequest& request, IPCReply& reply);
  void doNetworkChange(const IPCRequest& request, IPCReply& reply);
  void doCheckMfaEnabled(const IPCRequest& request, IPCReply& reply);
  void doGetFipsMode(const IPCRequest& request, IPCReply& reply);
  void doGetCurrentDC(const IPCRequest& request, IPCReply& reply);
  void doGetHLXInfo(const IPCRequest& request, IPCReply& reply);
  void doGetSysinfo(const IPCRequest& request, IPCReply& reply);
  void doDumpCache(const IPCRequest& request, IPCReply& reply);

  // Objects and lists (ipc_client1_objects.cc): one object by name, GUID,
  // numeric id or SID, or the next of the connection's enumeration of its
  // type (the name "@#"); 12 answers "List end" once that enumeration has
  // ended. 13 and 14 start and end an enumeration.
  void doGetObject(const IPCRequest& request, IPCReply& reply);
  void doGetObject2(const IPCRequest& request, IPCReply& reply);
  void doStartList(const IPCRequest& request, IPCReply& reply);
  void doEndList(const IPCRequest& request, IPCReply& reply);

  // Authorization and policy (ipc_client1_policy.cc): a user's roles for
  // the superuser or the user himself (44, 45), sandboxing (46), whether
  // rules are enabled (47), membership in one of some groups (10; 45 when
  // none), the machine's or a user's group policy applied at once (17).
  void doBruloGetRoles(const IPCRequest& request, IPCReply& reply);
  void doBruloGetRolesLocal(const IPCRequest& request, IPCReply& reply);
  void doBruloSandbox(const IPCRequest& request, IPCReply& reply);
  void doBruloCheckEnabled(const IPCRequest& request, IPCReply& reply);
  void doValidateUserGroup(const IPCRequest& request, IPCReply& reply);
  void doUpdatePolicy(const IPCRequest& request, IPCReply& reply);
  // Authenticated with the uid in the user's TORVIC_UID.
  bool isSelfClient(const ADObject& user) const;

  // LDAP fetch and searches (ipc_client1_ldap.cc): one entry by DN (21),
  // one search (16), a search kept in the session data and read a page at
  // a time by its handle (22, 23). Objects are censored for all but the
  // superuser and, when the cache may answer and names were given,
  // restricted to the names asked for.
  void doLdapFetch(const IPCRequest& request, IPCReply& reply);
  void doLdapSearch(const IPCRequest& request, IPCReply& reply);
  void doLdapPagedSearch(const IPCRequest& request, IPCReply& reply);
  void doLdapPagedSearchNext(const IPCRequest& request, IPCReply& reply);
  // The objects of a search below `base` ("" the naming context), in the
  // look-ups' Unix view: through the agent for an empty `domain`, else
  // through a binding of that domain's own.
  std::vector<ADObject> ldapRead(const std::string& domain, const std::string& filter,
                                 const std::string& base, const std::vector<std::string>& attrs,
                                 int scope);
  // What the client is shown of `object`: censored unless it is the
  // superuser; with `restrict`, only the attributes `names`.
  void showObject(ADObject& object, bool restrict, const char* const* names);

  // NTLM (ipc_client1_ntlm.cc): the connection's single-step exchange (5,
  // then 6: success and the user's object, censored for all but the
  // superuser, or a failure block of subsystem 3 and the NT status), the
  // client-side messages (33, 34) and a plain-text check by NTLM (35); these
  // three answer the int NT status first.
  void doGetNtlmChallenge(const IPCRequest& request, IPCReply& reply);
  void doValidateNtlm(const IPCRequest& request, IPCReply& reply);
  void doMakeNtlmNegotiate(const IPCRequest& request, IPCReply& reply);
  void doMakeNtlmAuthenticate(const IPCRequest& request, IPCReply& reply);
  void doValidateNtlmPlainTextUser(const IPCRequest& request, IPCReply& reply);
  // Domain names: 27 the NetBIOS name of a directory domain, 39 back (success
  // and the name, else the failure block and the error item); 28 a
  // controller of the domain ("" the joined one, "$" its global catalog):
  // results 0, host name, port as text.
  void doGetNtlmDomain(const IPCRequest& request, IPCReply& reply);
  void doGetADDomain(const IPCRequest& request, IPCReply& reply);
  void mapNtlmDomain(const IPCRequest& request, bool toDirectory, IPCReply& reply);
  void doMapDomain(const IPCRequest& request, IPCReply& reply);
  // 36 (ipc_client1_msrpc.cc): a challenge-response logon the domain checks;
  // success and the user session key in hexadecimal, else validation result
  // 9 with the NT status in subsystem 3.
  void doNetLogonVazLogon(const IPCRequest& request, IPCReply& reply);
  // 37 and 38 (ipc_client1_msrpc.cc): a user's password change by the
  // MSCHAP blocks, passed to the domain's SAMR; success, else validation
  // result 9 with the NT status in subsystem 3.
  void doVazChangeUserPassword(const IPCRequest& request, IPCReply& reply);
  void doVazChangeUserPassword2(const IPCRequest& request, IPCReply& reply);
  void changeUserPassword(bool mschap2, const IPCRequest& request, IPCReply& reply);

  // Success and the agent's `text` (logged with `found`), else the error
  // reply of its failure (logged with `failed`, mapped with `context`).
  void answerAgentText(const std::function<std::string(ADAgent&)>& text, const char* found,
                       const char* failed, const char* context, IPCReply& reply);

  // The store of the object cache whose name, or file name, is `name`
  // (NotFoundException when there is none).
  DBStoreInterface& namedStore(const std::string& name);

  // The connection's directory agent, else the process's (BaseException
  // BE_NOT_JOINED when there is none).
  ADAgent& agent();

  // Set by the auth request; the ids are the connection's peer identity.
  bool authenticated_ = false;
  // The types whose enumeration's current object a list request has given
  // out; the next one moves on first (a group given in parts stays).
  std::set<int> listTaken_;
};

}  // namespace torvic

#endif
