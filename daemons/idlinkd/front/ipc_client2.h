// A connection of the current protocol on the daemon's second socket: one
// request per processRequest (gathered by the server's loop), sorted by
// message category and handed to the row of its type in the category's
// table (request_table.h), with a typed reader and writer. The dispatcher
// makes the rows' checks (a root peer) before any handler runs and sends the
// reply unless the type is one-way. Served so far: the control category
// (control_requests.cc); a type that its category does not serve, or a type
// outside the categories, closes the connection without a reply.
//
// Who the peer is comes from the session: the identity it proved on its first
// request of an authentication-required type (flags 3), never from a message.
#ifndef OSTREL_IDLINKD_IPC_CLIENT2_H
#define OSTREL_IDLINKD_IPC_CLIENT2_H

#include <sys/types.h>

#include <list>
#include <string>
#include <utility>

#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/request_table.h"
#include "mirx/msg.h"
#include "mirx/msg_table.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

struct SessionServerData;
class Shredder;

namespace torvic {

class ADBindingState;
struct AuditCheck;
class ReplyMsg;
class RequestMsg;
class SysStatusMap;
class TorvicContext;

class IPCClient2 : public IPCClient {
 public:
  // Takes over the session (closed by the destructor).
  IPCClient2(int fd, SessionServerData* session, MaxWaitMutex* mutex, ADAgent* agent,
             TorvicCache* gcCache, TorvicCache* dcCache, IPCServer* server,
             const PeerIdentity* peer = nullptr);
  ~IPCClient2() override;

  // True when the connection is to be closed. A broken request, a failed
  // send and a handler's exception are thrown (the server drops the
  // connection); a request the session asked the client to resend (428)
  // keeps it.
  bool processRequest() override;
  size_t messageSize(const unsigned char* data, size_t have) override;
  // BaseException 1009 "client unauthenticated" without an authenticated
  // peer; else the cache must be the peer's.
  CheckedCCache checkCreds(const std::string* ccache) override;

  // Peer checks, on the session's authenticated identity.
  bool getClientUidGid(uid_t* uid, gid_t* gid);
  // Logs "Unable to get client's identity" at ERROR when it is not known.
  bool isClientUID(uid_t uid);
  bool isClientRoot() { return isClientUID(0); }
  // The peer's account name is listed in PN::SMARTCARD_LOGIN_SVC_ACCOUNTS.
  bool isPeerAllowedSmartcardLoginService();

  // The handler table of a category (MSGCAT_PAM_CLOUD shares MSGCAT_PAM's);
  // empty where no handler is built yet. Tests add rows of their own, before
  // requests are served.
  static RequestTable& CategoryTable(uint32_t category);

  // Control handlers (control_requests.cc).
  void doControlPing(RequestMsg& request, ReplyMsg& reply);
  void doControlFlushCache(RequestMsg& request, ReplyMsg& reply);
  void doControlShutdown(RequestMsg& request, ReplyMsg& reply);
  void doControlLog(RequestMsg& request, ReplyMsg& reply);
  void doControlLog2(RequestMsg& request, ReplyMsg& reply);
  void doControlReloadProps(RequestMsg& request, ReplyMsg& reply);
  void doControlReloadModule(RequestMsg& request, ReplyMsg& reply);
  void doControlUpdateConfFile(RequestMsg& request, ReplyMsg& reply);
  // Local-account handlers (local_account_requests.cc).
  void doControlGetLocalAcctMgmtStatus(RequestMsg& request, ReplyMsg& reply);
  void doControlReloadLocalAccount(RequestMsg& request, ReplyMsg& reply);
  void doControlListLocalAccount(RequestMsg& request, ReplyMsg& reply);
  void doControlDumpLocalAccount(RequestMsg& request, ReplyMsg& reply);
  // PAM handlers (pam_requests.cc).
  void doPAMUserIsOurResponsibility(RequestMsg& request, ReplyMsg& reply);
  void doPAMGetUnixName(RequestMsg& request, ReplyMsg& reply);
  void doPAMVerifyPassword(MsgType type, RequestMsg& request, ReplyMsg& reply);
  void doPAMIsUserAllowedAccess(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsUserAllowedAccess2(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsUserAllowedAccess3(RequestMsg& request, ReplyMsg& reply);
  void doPAMDoesLegacyConflictExist(RequestMsg& request, ReplyMsg& reply);
  void doPAMTimeUntilPasswordChange(RequestMsg& request, ReplyMsg& reply);
  void doPAMTimeUntilPasswordChangeForDisplay(RequestMsg& request, ReplyMsg& reply);
  void doPAMMayChangePassword(RequestMsg& request, ReplyMsg& reply);
  void doPAMChangePassword(MsgType type, RequestMsg& request, ReplyMsg& reply);
  void doPAMValidateUserGroup(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsMfaRequired(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsAlwaysPermitLogin(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsMfaEnabled(RequestMsg& request, ReplyMsg& reply);
  // Client-API handlers and what they share (api_requests.cc,
  // api_search_requests.cc).
  void doQUILGetObjectByID(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetObjectByName(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetObjectByGuid(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetObjectBySid(RequestMsg& request, ReplyMsg& reply);
  void doQUILValidateUserGroup(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetErrSystemString(RequestMsg& request, ReplyMsg& reply);
  void doQUILPing(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetAuditLevel(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidateAccount(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidateKerberosUser(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidatePlainTextUser(MsgType type, RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidatePlainTextUserNonQHN(MsgType type, RequestMsg& request,
                                             ReplyMsg& reply);
  // NTLM handlers (api_ntlm_requests.cc).
  void doQUILAuthGetNtlmChallenge(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthGetNtlmChallenge2(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidateNtlmUser(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidateNtlmUser2(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthMakeNtlmNegotiate(RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthMakeNtlmAuthenticate(MsgType type, RequestMsg& request, ReplyMsg& reply);
  void doQUILAuthValidateNtlmPlainTextUser(MsgType type, RequestMsg& request, ReplyMsg& reply);
  // 907 (the connection's exchange) or 926 (the handle's); writes the reply.
  void validateNtlm(bool byHandle, RequestMsg& request, ReplyMsg& reply);
  // The authenticated peer's uid (BaseException BE_PERMISSION without one).
  uid_t ntlmClientUid();
  void doQUILGetDomainRids(RequestMsg& request, ReplyMsg& reply);
  void doQUILNetworkChange(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetNetworkStatus(RequestMsg& request, ReplyMsg& reply);
  void doQUILSetSessionID(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetDomainControllers(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetKerberosName(RequestMsg& request, ReplyMsg& reply);
  void doQUILGetObjectSupportedAttributes(RequestMsg& request, ReplyMsg& reply);
  void doQUILLocateService(RequestMsg& request, ReplyMsg& reply);
  void doQUILUserADW2KPAC(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapFetch(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapPagedSearch(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapPagedSearchGetNext(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapPagedSearchClose(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapSearch(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapSearchGetNext(RequestMsg& request, ReplyMsg& reply);
  void doQUILLdapSearchClose(RequestMsg& request, ReplyMsg& reply);
  // The error bundle from the record, or from the three values; then the
  // health block when the client's version asks for it.
  void quilErrBundleWrite(ReplyMsg& reply, SysStatusMap& status);
  void quilErrBundleWrite(ReplyMsg& reply, int qhnCode, int errSystem, int errCode);
  void quilSysHealthWrite(ReplyMsg& reply);
  // The cache flags of an options word; `client` the client variants.
  static CacheOps getCacheOps(unsigned int options, bool client);
  // The account checks (bits 0x1 locked out, 0x2 disabled, 0x4 expired, 0x8
  // password expired, 0x20 logon hours, 0x10 workstation, in that order)
  // into `status`; the first that fails gives its code. Never throws for a
  // failed check; the by-name form maps every TORVICException into `status`.
  void validateAccount(ADObject user, SysStatusMap& status, unsigned int checks);
  void validateAccount(const std::string& user, unsigned int options, unsigned int checks,
                       SysStatusMap& status);
  // Appends the object, with "_GUID" set to its GUID's extended-DN form.
  static void writeADObject(ADObject& object, ReplyMsg& reply);
  // True when the object is not returned: null, negative, or (with
  // `unixOnly`) without a Unix name (TORVIC_UNIXNAME, which users and groups
  // with Unix ids carry); with `reply`, the bundle (36, 4, 1008) is written
  // for it.
  bool skipObject(bool unixOnly, ADObject& object, ReplyMsg* reply);

  // PAM Kerberos handlers (pam_krb5_requests.cc).
  void doPAMCreateKrb5Creds(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsProgInBlacklistOfCreateKrb5Creds(RequestMsg& request, ReplyMsg& reply);
  void doPAMRenewKrb5Creds(RequestMsg& request, ReplyMsg& reply);
  void doPAMStoreKrb5CredsInDefaultCCache(RequestMsg& request, ReplyMsg& reply);
  void doPAMUpdatePACGroups(RequestMsg& request, ReplyMsg& reply);
  // PAM session handlers (pam_session_requests.cc).
  void doPAMGetSessionEnv(RequestMsg& request, ReplyMsg& reply);
  void doPAMCreateHomeDirectory(RequestMsg& request, ReplyMsg& reply);
  void doPAMUserLoggedIn(RequestMsg& request, ReplyMsg& reply);
  void doPAMUserLoggedOut(RequestMsg& request, ReplyMsg& reply);
  void doPAMUserLoggedOut2(RequestMsg& request, ReplyMsg& reply);
  void doPAMGetNetworkStatus(RequestMsg& request, ReplyMsg& reply);
  void doPAMIsMachinePolicyReady(RequestMsg& request, ReplyMsg& reply);
  // PAM cloud authentication handlers (pam_cloud_requests.cc).
  void doPAMCloudStartAuth(MsgType type, RequestMsg& request, ReplyMsg& reply);
  void doPAMCloudAnswerChallenge(MsgType type, RequestMsg& request, ReplyMsg& reply);
  // The HomeDirectoryReply for `user`; BaseException for an unknown user or
  // a peer that is neither root nor the user.
  int createHomeDirectory(const std::string& user);
  // The logout bookkeeping of a user, for root or the user only; failures
  // are logged, never thrown.
  void pamUserLoggedOut(const std::string& user, const std::string& application,
                        const std::string& ccache);
  // Appends the session's eight environment variables (joined zone, host
  // names, site, domain, its controller, the user's principal, a new
  // session id) in that order; a value that cannot be had stays empty
  // (zone_requests.cc).
  void getSessionEnv(const std::string& user,
                     std::list<std::pair<std::string, std::string>>& env);
  // Audit-integration handlers (audit_requests.cc).
  void doVNIIsUserAllowedAccessByAudit(RequestMsg& request, ReplyMsg& reply);
  void doVNIGetAuditLevel(RequestMsg& request, ReplyMsg& reply);
  void doVNIIsUserAllowedAccessByAudit2(RequestMsg& request, ReplyMsg& reply);
  void doVNIReplacePasswdWithNoLoginShellByAudit(RequestMsg& request, ReplyMsg& reply);
  void doVNIIsUserAllowedAccessByAudit3(RequestMsg& request, ReplyMsg& reply);
  // May the user log in as far as auditing goes (GetVNStatus of `stanza`,
  // then the user's audit level and always-permitted right); sets `check`.
  bool isUserAllowedAccessByAudit(std::string user, AuditCheck& check, const std::string& stanza);
  void getAuditLevel(const std::string& user, bool& ok, int& level);
  // Audit-trail handlers (audit_requests.cc).
  void doTrailproxySetAuditTrailEvent(RequestMsg& request, ReplyMsg& reply);
  void doATLogPrivEvent(RequestMsg& request, ReplyMsg& reply);
  void doATMfaV2Event(RequestMsg& request, ReplyMsg& reply);
  // The socket's peer may record an event for `user`: root, or the user's
  // own uid (a refusal is logged at WARN).
  bool isTrailEventSender(const std::string& user);
  // One attribute of a user's object as stored: the first value's text, ""
  // when missing (zone_requests.cc).
  std::string getUFsizeHard(ADObject& user);
  std::string getUCoreHard(ADObject& user);
  std::string getUCpuHard(ADObject& user);
  std::string getUDataHard(ADObject& user);
  std::string getURssHard(ADObject& user);
  std::string getUStackHard(ADObject& user);
  std::string getUNofileHard(ADObject& user);
  std::string getULimit(ADObject& user);
  std::string getUThreads(ADObject& user);
  std::string getUNproc(ADObject& user);
  std::string getUThreadsHard(ADObject& user);
  std::string getUNprocHard(ADObject& user);
  std::string getGecos(ADObject& user);
  // Every value of the capabilities or roles attribute, in stored order.
  ADAttribute::Values getCapabilities(ADObject& user);
  ADAttribute::Values getRoles(ADObject& user);
  // Zone handlers (zone_requests.cc).
  void doZoneGetUser(RequestMsg& request, ReplyMsg& reply);
  void doZoneRefreshObject(RequestMsg& request, ReplyMsg& reply);
  // Kerberos and command-line handlers (krb5_cli_requests.cc).
  void doKRB5ServiceNameToPrincipal(RequestMsg& request, ReplyMsg& reply);
  void doCLIValidatePlainTextUser(RequestMsg& request, ReplyMsg& reply);
  void doCLISetPassword(RequestMsg& request, ReplyMsg& reply);
  void doCLISetPasswordKrb5(RequestMsg& request, ReplyMsg& reply);
  void doCLIChangePassword(RequestMsg& request, ReplyMsg& reply);
  // The password operation of 1401 to 1403 (PasswordValidator::doPassword)
  // and its reply; null pointers are fields the type has not.
  void doPassword(MsgType type, const std::string* user, const Shredder* newPassword,
                  const Shredder* oldPassword, const std::string* admin,
                  const Shredder* adminPassword, const std::string* ccache, bool createCCache,
                  ReplyMsg& reply);
  // The access rules of 703, 715 and 726; writes the reply.
  void checkPAMIsUserAllowedAccess(unsigned int callerUid, const std::string& user,
                                   const std::string& service, ReplyMsg& reply, int loginMethod);
  // True when there is a conflict with a local account, or the check failed;
  // `text` says which.
  bool isConflictUser(const std::string& user, std::string& text);
  // The named user is found (into `context`) and the peer runs as its uid
  // or as root.
  bool checkTorvicClient(TorvicContext& context, const std::string& user);

  // The binding's state (0 connected, 1 idle, 2 disconnected) and server.
  static void getBindingInfo(const ADBindingState& binding, int& state, std::string& name);
  static const char* dcStateToString(int state);

 private:
  // The gathered request (read first when none was), or null with *status;
  // the input is left empty. SESS_AUTH_PENDING: the request waits for the
  // version 2 challenge, whose next answer is due within `timeout`.
  MsgData* receive(int timeout, MsgStatus* status);
  // Sends the complete reply within `timeout` seconds in all.
  MsgStatus send(MsgData* reply, int timeout);

  // Runs the row of the type in `table` after its checks; false when the
  // table has none.
  bool serve(const RequestTable& table, MsgType type, RequestMsg& request, ReplyMsg& reply);

  // Category handlers: true when they knew the type.
  bool processATCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processQUILCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processCLICategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processControlCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processVNICategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processKRB5CategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processNSSCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processPAMCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);
  bool processZoneCategoryRequest(MsgType type, RequestMsg& request, ReplyMsg& reply);

  // Forwarded log records (103 with `full` false, 107 with it true).
  void logClientRecords(RequestMsg& request, ReplyMsg& reply, bool full);

  SessionServerData* session_;
  const MsgDefinitionTable* table_;
};

}  // namespace torvic

#endif
