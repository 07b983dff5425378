#include "daemons/idlinkd/legacy/ipc_client1.h"

#include <errno.h>
#include <pthread.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <new>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/background/cache_flusher.h"
#include "daemons/idlinkd/background/krb5_conf_refresh.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/domain_service.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/login_service.h"
#include "daemons/idlinkd/password_validator.h"
#include "platform/libmirx/brulo_reader.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_thread.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/krb5/krb5_ccache.h"
#include "platform/libulmo/krb5/krb5_login.h"
#include "platform/libulmo/objects/ad_object_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/pmon.h"
#include "platform/libulmo/sys_status.h"
#include "platform/libulmo/zone/brulo_loader.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/ldap_binding.h"
#include "ulmo/torvic_path.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger(idlinkd::LOG_CLIENT1); }

int64_t Micros(const struct timeval& tv) {
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// One step of a cache flush: a failure is logged with `failure` (its "%s"
// takes the exception's text) and the flush goes on with the next step.
void FlushStep(const char* failure, const std::function<void()>& step) {
  try {
    step();
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, failure, e.what());
  }
}

// What only root may read or do through "read idlinkd state".
constexpr int kRootOnlySysinfo = SYSINFO_AGENT | SYSINFO_SETTINGS | SYSINFO_RULES |
                                 SYSINFO_CLOUD | SYSINFO_PMON_ENABLE | SYSINFO_PMON_DISABLE;

// A setting whose key names a password, secret or key is never shown.
bool IsSecretSetting(const std::string& key) {
  std::string k = zolt::lower(key);
  for (const char* word : {"password", "secret", "key"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

std::string SettingsText() {
  std::string out = "===================Property values===================\n";
  for (const auto& kv : Props().entries()) {
    out += kv.first + ": " + (IsSecretSetting(kv.first) ? "****" : EscapeSpecialChars(kv.second)) +
           "\n";
  }
  return out;
}

std::string DomainsText(const DomainMap& domains) {
  std::string out = "========Domain info map========\n";
  for (const auto& d : domains) {
    const DomainInfo& i = d.second;
    out += i.dnsName + ": netbios=" + i.netbiosName + " forest=" + i.forestName + " sid=" + i.sid +
           (i.joined ? " joined" : "") + (i.inForest ? " in-forest" : "") + "\n";
  }
  return out;
}

template <typename T>
T InRange(int value, int last, const char* type) {
  if (value < 0 || value > last) {
    TORVIC_THROW(torvic::BadDataException, 2, "%s value out of range: %d", type, value);
  }
  return static_cast<T>(value);
}

}  // namespace

GroupNameType IntToGroupNameType(int value) {
  return InRange<GroupNameType>(value, 2, "GroupNameType");
}
DSObjectType IntToDSObjectType(int value) {
  return InRange<DSObjectType>(value, 27, "DSObjectType");
}
UserSystemType IntToUserSystemType(int value) {
  return InRange<UserSystemType>(value, 2, "UserSystemType");
}
ParameterType IntToParameterType(int value) {
  return InRange<ParameterType>(value, 3, "ParameterType");
}
PolicyType IntToPolicyType(int value) { return InRange<PolicyType>(value, 1, "PolicyType"); }

// One entry per opcode in ascending order, then the end entry.
const IPCClient1::DispatchEntry IPCClient1::DispatchTable[] = {
    {IPC_PING, &IPCClient1::doPing},
    {IPC_STOP, &IPCClient1::doStop},
    {IPC_SET_SESSION_ID, &IPCClient1::doSetSessionID},
    {IPC_VALIDATE_PLAIN, &IPCClient1::doValidatePlain},
    {IPC_VALIDATE_KERBEROS, &IPCClient1::doValidateKerberos},
    {IPC_NTLM_CHALLENGE, &IPCClient1::doGetNtlmChallenge},
    {IPC_VALIDATE_NTLM, &IPCClient1::doValidateNtlm},
    {IPC_CHANGE_PASSWORD, &IPCClient1::doChangePassword},
    {IPC_SET_PASSWORD, &IPCClient1::doSetPassword},
    {IPC_SET_PASSWORD_KRB5, &IPCClient1::doSetPasswordKrb5},
    {IPC_VALIDATE_USER_GROUP, &IPCClient1::doValidateUserGroup},
    {IPC_GET_OBJECT, &IPCClient1::doGetObject},
    {IPC_GET_OBJECT2, &IPCClient1::doGetObject2},
    {IPC_START_LIST, &IPCClient1::doStartList},
    {IPC_END_LIST, &IPCClient1::doEndList},
    {IPC_AUTH_REQUEST, &IPCClient1::doAuthProcRequest},
    {IPC_LDAP_SEARCH, &IPCClient1::doLdapSearch},
    {IPC_UPDATE_GP, &IPCClient1::doUpdatePolicy},
    {IPC_ADD_NEW_USER, &IPCClient1::doNewUser},
    {IPC_ADD_NEW_USER_KRB5, &IPCClient1::doNewUserKrb5},
    {IPC_GET_SPN, &IPCClient1::doGetServicePrincipal},
    {IPC_LDAP_FETCH, &IPCClient1::doLdapFetch},
    {IPC_LDAP_PAGED_SEARCH, &IPCClient1::doLdapPagedSearch},
    {IPC_LDAP_PAGED_NEXT, &IPCClient1::doLdapPagedSearchNext},
    {IPC_FLUSH_CACHE, &IPCClient1::doFlushCache},
    {IPC_USER_LOGIN, &IPCClient1::doUserLogin},
    {IPC_USER_LOGOUT, &IPCClient1::doUserLogout},
    {IPC_GET_NTLM_DOMAIN, &IPCClient1::doGetNtlmDomain},
    {IPC_MAP_DOMAIN, &IPCClient1::doMapDomain},
    {IPC_SET_MACHINE_PASSWORD, &IPCClient1::doSetMachinePassword},
    {IPC_ADD_MACHINE_ACCOUNT, &IPCClient1::doAddMachineAccount},
    {IPC_ADD_SPN, &IPCClient1::doAddServicePrincipal},
    {IPC_NTLM_NEGOTIATE, &IPCClient1::doMakeNtlmNegotiate},
    {IPC_NTLM_AUTHENTICATE, &IPCClient1::doMakeNtlmAuthenticate},
    {IPC_NTLM_VALIDATE_PLAIN, &IPCClient1::doValidateNtlmPlainTextUser},
    {IPC_MSRPC_USER_AUTH, &IPCClient1::doNetLogonVazLogon},
    {IPC_MSRPC_CHANGE_PASSWORD_MSCHAP, &IPCClient1::doVazChangeUserPassword},
    {IPC_MSRPC_CHANGE_PASSWORD_MSCHAP2, &IPCClient1::doVazChangeUserPassword2},
    {IPC_GET_AD_DOMAIN, &IPCClient1::doGetADDomain},
    {IPC_NETWORK_CHANGED, &IPCClient1::doNetworkChange},
    {IPC_READ_STATE, &IPCClient1::doGetSysinfo},
    {IPC_RENEW_CREDENTIALS, &IPCClient1::doRenewUserCredentials},
    {IPC_DUMP_CACHE, &IPCClient1::doDumpCache},
    {IPC_BRULO_GET_ROLES, &IPCClient1::doBruloGetRoles},
    {IPC_BRULO_GET_ROLES_LOCAL, &IPCClient1::doBruloGetRolesLocal},
    {IPC_BRULO_SANDBOX, &IPCClient1::doBruloSandbox},
    {IPC_BRULO_ENABLED, &IPCClient1::doBruloCheckEnabled},
    {IPC_ZONE_MFA_ENABLED, &IPCClient1::doCheckMfaEnabled},
    {IPC_FIPS_MODE, &IPCClient1::doGetFipsMode},
    {IPC_PWD_CHANGE_STATUS, &IPCClient1::doGetPwdChangeStatus},
    {IPC_CURRENT_DC, &IPCClient1::doGetCurrentDC},
    {IPC_HLX_INFO, &IPCClient1::doGetHLXInfo},
    {IPC_PING, nullptr},
};

IPCClient1::IPCClient1(int fd, MaxWaitMutex* mutex, ADAgent* agent, TorvicCache* gcCache,
                       TorvicCache* dcCache, IPCServer* server, const PeerIdentity* peer)
    : IPCClient(fd, mutex, agent, gcCache, dcCache, server, peer) {}

IPCClient1::~IPCClient1() {}

size_t IPCClient1::messageSize(const unsigned char* data, size_t have) {
  return IPCMessage::FrameSize(data, have);
}

void IPCClient1::receive(IPCRequest& request) {
  RequestReader::Result r = RequestReader::COMPLETE;
  if (!input_.complete()) r = input_.readWithin(fd_, framing(), MessageTimeout());
  if (r != RequestReader::COMPLETE) {
    input_.clear();
    if (r == RequestReader::MORE)
      throw TimeoutException(0, "RecvWait out", __FILE__, __LINE__, "TimeoutException");
    if (r == RequestReader::REFUSED)
      throw BadDataException(0, "legacy message too long", __FILE__, __LINE__, "BadDataException");
    throw ConnectionBrokenException(0, "readMsg: client closed connection", __FILE__, __LINE__,
                                    "ConnectionBrokenException");
  }
  try {
    request.take(fd_, input_.data(), input_.size());
  } catch (...) {
    input_.clear();
    throw;
  }
  input_.clear();
}

void IPCClient1::send(const IPCReply& reply) {
  std::string frame = reply.encode();
  if (SendWithin(fd_, frame.data(), frame.size(), MessageTimeout()) == 0) return;
  if (errno == ETIMEDOUT)
    throw TimeoutException(0, "write timed out", __FILE__, __LINE__, "TimeoutException");
  std::string text = std::string("writeMsg failed: ") + strerror(errno);
  throw ConnectionBrokenException(-1, text.c_str(), __FILE__, __LINE__,
                                  "ConnectionBrokenException");
}

bool IPCClient1::processRequest() {
  IPCRequest request;
  receive(request);
  IPC_OPCODE opcode = request.opcode();
  try {
    IPCReply reply(opcode);
    Handler handler = nullptr;
    if (opcode >= 0 && opcode < IPC_OPCODE_COUNT) {
      for (const DispatchEntry* e = DispatchTable; e->handler != nullptr; ++e) {
        if (e->opcode == opcode) handler = e->handler;
      }
    }
    if (handler == nullptr) {
      reply.result(IPC_BAD_REQUEST);
    } else {
      const char* name = IPCMessage::IPC_OPCODEToStr(opcode);
      setThreadName(fd_, name);
      TORVIC_LOG(Log(), Logger::DEBUG, "executing request '%s' in thread %lu", name,
                 static_cast<unsigned long>(pthread_self()));
      (this->*handler)(request, reply);
    }
    send(reply);
  } catch (const ConnectionBrokenException&) {
    throw;
  } catch (const TimeoutException&) {
    throw;
  } catch (const TORVICException& e) {
    IPCReply reply(opcode);
    setFailureReply(reply, e);
    send(reply);
  } catch (const std::bad_alloc&) {
    IPCReply reply(opcode);
    reply.result(IPC_UNSUCCESSFUL);
    setHealthInfo(reply);
    send(reply);
    TORVIC_LOG(Log(), Logger::WARN, "Out of memory - trying to disconnect from client.");
  }
  return false;
}

void IPCClient1::setFailureReply(IPCReply& reply, const TORVICException& e) {
  setOpFailure(reply, e, std::string(), std::string());
  if (LDAPBinding::isServerUnavailableException(e)) {
    reply += IPCExceptionDerived<2>("AD is unavailable");
  } else if (dynamic_cast<const BadDataException*>(&e) != nullptr && e.rc() == 2) {
    reply.result(IPC_BAD_REQUEST);
    TORVIC_LOG(Log(), Logger::DEBUG, "Received bad data in request: '%s'", e.what());
  } else {
    reply.result(IPC_UNSUCCESSFUL);
    TORVIC_LOG(Log(), Logger::WARN,
               "Uncaught exception '%s' -- returning 'unsuccessful' to client", e.what());
  }
  setHealthInfo(reply);
}

CheckedCCache IPCClient1::checkCreds(const std::string* ccache) {
  if (!authenticated_) {
    throw BaseException(BE_PERMISSION, "client unauthenticated", __FILE__, __LINE__,
                        "BaseException");
  }
  return LoginService::checkCredsOwnership(ccache, peer_.uid, peer_.gid);
}

void IPCClient1::setHealthInfo(IPCReply& reply) {
  SysStatusMap health;
  this->health().systemHealthInfo(health);
  reply += static_cast<int>(health.getVResult());
  reply += static_cast<int>(health.getErrSystem());
  reply += health.getECode();
  reply += health.getECodeString();
}

void IPCClient1::setResults(IPCReply& reply, const SysStatusMap& status) {
  reply += static_cast<int>(status.getVResult());
  reply += static_cast<int>(status.getErrSystem());
  reply += status.getECode();
  reply += status.getECodeString();
  setHealthInfo(reply);
}

void IPCClient1::setResults(IPCReply& reply, ValidationResult result, qhnErrSystem system,
                            int code) {
  SysStatusMap status;
  status.setError(system, code, result, QHN_CODE_OK);
  setResults(reply, status);
}

void IPCClient1::setResults(IPCReply& reply, ValidationResult result) {
  setResults(reply, result, QHN_ERR_NONE, 0);
}

namespace {

SysStatusMap Mapped(const TORVICException& e, const std::string& context,
                    const std::string& detail) {
  SysStatusMap status;
  status.mapException(e, detail.empty() ? context : context + ": " + detail);
  return status;
}

}  // namespace

void IPCClient1::setErrorReply(IPCReply& reply, const TORVICException& e,
                               const std::string& context, const std::string& detail) {
  setResults(reply, Mapped(e, context, detail));
}

void IPCClient1::setOpResults(IPCReply& reply, const SysStatusMap& status,
                              OperationResult result) {
  reply += static_cast<int>(result);
  reply += static_cast<int>(status.getErrSystem());
  reply += status.getECode();
  reply += status.getECodeString();
  setHealthInfo(reply);
}

void IPCClient1::setOpSuccess(IPCReply& reply) {
  setOpResults(reply, SysStatusMap(), OPERATION_SUCCESS);
}

void IPCClient1::setOpSuccess(IPCReply& reply, const std::string& text) {
  reply += 0;
  reply += 0;
  reply += 0;
  reply += text;
  setHealthInfo(reply);
}

void IPCClient1::setOpFailure(IPCReply& reply, const TORVICException& e,
                              const std::string& context, const std::string& detail) {
  SysStatusMap status = Mapped(e, context, detail);
  reply.clear();
  setOpResults(reply, status, OPERATION_FAILED);
}

void IPCClient1::setOpFailure(IPCReply& reply, qhnErrSystem system, int code,
                              const std::string& detail) {
  SysStatusMap status;
  status.setError(system, code, VALIDATION_SUCCESS, QHN_CODE_OK);
  if (!detail.empty()) status.setWhat(detail);
  reply.clear();
  setOpResults(reply, status, OPERATION_FAILED);
}

void IPCClient1::setExtendedError(IPCReply& reply, qhnErrSystem system, int code,
                                  const std::string& text) {
  reply.clear();
  reply += static_cast<int>(VALIDATION_FAILED);
  reply += static_cast<int>(system);
  reply += code;
  reply += text;
  setHealthInfo(reply);
}

void IPCClient1::doNotAvailable(const IPCRequest&, IPCReply& reply) {
  reply.result(IPC_BAD_REQUEST);
}

void IPCClient1::doPing(const IPCRequest&, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Responding ping request now.");
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  ADObject figures(std::string("cpustat"));
  figures[TORVIC_CPUSTAT_TIME] = static_cast<long long>(Micros(now));
  figures[TORVIC_CPUSTAT_USAGE] =
      static_cast<long long>(Micros(usage.ru_utime) + Micros(usage.ru_stime));
  figures[TORVIC_CPUSTAT_NCORE] = Thread::numCpuCoreInUse();
  setOpSuccess(reply);
  reply += figures;
}

void IPCClient1::doStop(const IPCRequest&, IPCReply& reply) {
  if (!isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "stop denied: client unknown or lacks privilege");
    setNoPrivilege(reply);
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "stopping server...");
  server_->setStop();
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent != nullptr) agent->shutdown();
}

void IPCClient1::doSetSessionID(const IPCRequest& request, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doSetSessionID");
  setSessionId(const_cast<IPCRequest&>(request).getString());
  setResults(reply, VALIDATION_SUCCESS);
}

void IPCClient1::doAuthProcRequest(const IPCRequest&, IPCReply& reply) {
  if (!peer_.known) {
    throw BaseException(BE_PROCESS_AUTHENTICATION, "No valid process credential information.",
                        __FILE__, __LINE__, "BaseException");
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Client authenticated as UID %u, GID %u",
             static_cast<unsigned>(peer_.uid), static_cast<unsigned>(peer_.gid));
  authenticated_ = true;
  setOpSuccess(reply);
}

void IPCClient1::setNoPrivilege(IPCReply& reply) {
  setResults(reply, VALIDATION_NO_PRIVILEGE);
  reply += std::string("Client lacks privilege");
}

void IPCClient1::doValidatePlain(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string name = in.getString();
  Shredder password(in.getString());
  bool createCache = in.getInt() != 0;
  TORVIC_LOG(Log(), Logger::DEBUG, "IPCClient1::doValidatePlain=%s createKrb5Cache=%d",
             name.c_str(), createCache ? 1 : 0);
  try {
    KerberosContextAutoPtr krb(CloneKerberosContext(agent().getKerberosContext()));
    KerberosCredentials creds(krb);
    passwords().validatePlainTextUser(name, password, &creds, createCache, 0);
    // The cache is made from the credentials of an online check.
    if (createCache && creds->client != nullptr) logins().createCredCache(name, creds);
    setResults(reply, VALIDATION_SUCCESS);
  } catch (const TORVICException& e) {
    setErrorReply(reply, e, "Validate plain text user", name);
  }
}

void IPCClient1::doValidateKerberos(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  try {
    std::string ticket = in.getString();
    std::string service = in.getString();
    krb5_data data{0, static_cast<unsigned int>(ticket.size()), &ticket[0]};
    krb5_data unused{0, 0, nullptr};
    ADObject user = agent().getKerberosUser(data, service, &unused);
    setOpSuccess(reply);
    if (!isSuperUser()) ADObjectHelper::GetObjectHelper()->censor(user);
    reply += user;
  } catch (const TORVICException& e) {
    setOpFailure(reply, e, std::string(), std::string());
  }
}

void IPCClient1::doRenewUserCredentials(const IPCRequest& request, IPCReply& reply) {
  if (!isSuperUser()) {
    TORVIC_LOG(Log(), Logger::WARN, "doRenewUserCredentials: client unknown or lacks privilege");
    setNoPrivilege(reply);
    return;
  }
  std::string name = const_cast<IPCRequest&>(request).getString();
  std::string server = agent().getServer();
  KerberosContextAutoPtr krb(CloneKerberosContext(agent().getKerberosContext()));
  // The user's credentials are those of the user's default cache.
  ADObject user =
      UserObjectHelper::GetObjectHelper()->findUserByUnixName(name, COPS_DEFAULTS, true);
  if (user.isInvalidNSSEntry()) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "User '%s' not found", name.c_str());
  }
  std::string ccname = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(
      krb, static_cast<uid_t>(user.getInt(TORVIC_UID, 0)));
  int result = renewKrb5Credentials(agent().getDCCache(), server, krb, ccname);
  setOpSuccess(reply);
  reply += result;
}

void IPCClient1::doPassword(unsigned op, const std::string& user, const Shredder& first,
                            const Shredder* second, const std::string* admin,
                            const Shredder* adminPassword, const std::string* ccache,
                            bool createCache, IPCReply& reply) {
  try {
    // The shared operation takes the new password first.
    const Shredder* newPassword = second != nullptr ? second : &first;
    const Shredder* oldPassword = second != nullptr ? &first : nullptr;
    passwords().doPassword(op, &user, newPassword, oldPassword, admin, adminPassword, ccache,
                           createCache);
    setResults(reply, VALIDATION_SUCCESS);
  } catch (const TORVICException& e) {
    setErrorReply(reply, e, "Password Operation", std::string());
  }
}

void IPCClient1::doChangePassword(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string user = in.getString();
  Shredder oldPassword(in.getString());
  Shredder newPassword(in.getString());
  bool createCache = in.getInt() != 0;
  TORVIC_LOG(getLogger(idlinkd::LOG_CLIENT1, true), Logger::DIAG, "doChangePassword %s",
             user.c_str());
  doPassword(7, user, oldPassword, &newPassword, nullptr, nullptr, nullptr, createCache, reply);
}

void IPCClient1::doSetPassword(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string user = in.getString();
  Shredder newPassword(in.getString());
  std::string admin = in.getString();
  Shredder adminPassword(in.getString());
  TORVIC_LOG(Log(), Logger::DEBUG, "doSetPassword %s as %s", user.c_str(), admin.c_str());
  doPassword(8, user, newPassword, nullptr, &admin, &adminPassword, nullptr, false, reply);
}

void IPCClient1::doSetPasswordKrb5(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string user = in.getString();
  Shredder newPassword(in.getString());
  // The cache of the connection's uid; the shared operation checks that
  // the peer owns it.
  std::string ccache;
  {
    KerberosContext krb;
    ccache = Krb5CredentialsCache::GetCCache()->genUserDefaultCCache(
        krb.get(), authenticated_ ? peer_.uid : 0);
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "doSetPasswordKrb5 %s using %s", user.c_str(), ccache.c_str());
  doPassword(9, user, newPassword, nullptr, nullptr, nullptr, &ccache, false, reply);
}

void IPCClient1::doGetPwdChangeStatus(const IPCRequest&, IPCReply& reply) {
  answerAgentText([](ADAgent& a) { return a.pwdChangeStatus(); }, "doGetPwdChangeStatus %s",
                  "doGetPwdChangeStatus failed: %s", "Get Password Change Status", reply);
}

void IPCClient1::doGetServicePrincipal(const IPCRequest& request, IPCReply& reply) {
  std::string spn = const_cast<IPCRequest&>(request).getString();
  std::string canonical = domains().getServicePrincipal(spn);
  if (canonical.empty()) {
    setOpFailure(reply, QHN_ERR_NONE, 0, "Unable to canonicalize supplied spn");
    return;
  }
  setOpSuccess(reply);
  reply += canonical;
}

void IPCClient1::doSetMachinePassword(const IPCRequest& request, IPCReply& reply) {
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string account = in.getString();
  Shredder password(in.getString());
  std::string altUser = in.getString();
  Shredder altPassword(in.getString());
  try {
    if (!altUser.empty() && !altPassword.empty()) {
      setOpFailure(reply, QHN_ERR_NONE, 0, "Alternate accounts currently not supported.");
      reply += 1;
      reply += std::string("doSetMachinePassword: Alternate credentials currently not supported.");
      return;
    }
    if (!isSuperUser()) {
      TORVIC_LOG(Log(), Logger::DEBUG,
                 "doSetMachinePassword denied: client unknown or lacks privilege");
      setNoPrivilege(reply);
      return;
    }
    if (!account.empty()) {
      setOpFailure(reply, QHN_ERR_NONE, 0, "Alternate accounts currently not supported.");
      reply += std::string("doSetMachinePassword: Alternate accounts currently not supported.");
      return;
    }
    AgentServices& services = AgentServices::Get();
    services.changePassword(&agent(), password, true);
    try {
      services.findComputer(&agent(), COPS_REFRESH);
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::WARN,
                 "Can't find machine object after successful password change: %s", e.what());
    }
    setOpSuccess(reply);
    reply += std::string("Machine password changed.");
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::ERROR,
               "doSetMachinePassword: Failed to set machine account password: %s", e.what());
    setErrorReply(reply, e, "Set Machine Password", std::string());
  }
}

void IPCClient1::notImplemented(const char* text, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::ERROR, "%s", text);
  setOpFailure(reply, QHN_ERR_NONE, 0, "Not implemented");
}

void IPCClient1::doNewUser(const IPCRequest&, IPCReply& reply) {
  notImplemented("doNewUser: Not implemented", reply);
}

void IPCClient1::doNewUserKrb5(const IPCRequest&, IPCReply& reply) {
  notImplemented("doNewUserKrb5: Not implemented", reply);
}

void IPCClient1::doAddMachineAccount(const IPCRequest&, IPCReply& reply) {
  notImplemented("doAddMachineAccount: Not implemented yet!", reply);
}

void IPCClient1::doAddServicePrincipal(const IPCRequest&, IPCReply& reply) {
  notImplemented("doAddServicePrincipal: Not implemented yet!", reply);
}

// The work of a login or logout is done by the PAM requests of the current
// protocol.
void IPCClient1::doUserLogin(const IPCRequest&, IPCReply& reply) {
  setResults(reply, VALIDATION_NOT_APPLICABLE);
}

void IPCClient1::doUserLogout(const IPCRequest&, IPCReply& reply) {
  setResults(reply, VALIDATION_NOT_APPLICABLE);
}

void IPCClient1::doNetworkChange(const IPCRequest&, IPCReply& reply) {
  // It drops every directory connection of the daemon.
  if (!isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Only root is allowed to report a network change.");
    setResults(reply, VALIDATION_NO_PRIVILEGE);
    return;
  }
  health().networkChange();
  reply += 0;
}

void IPCClient1::doCheckMfaEnabled(const IPCRequest&, IPCReply& reply) {
  bool enabled = ZoneHierarchy::GetZoneHierarchy()->isMfaEnabled();
  setOpSuccess(reply);
  reply += enabled ? 1 : 0;
}

void IPCClient1::doGetFipsMode(const IPCRequest&, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Get Current Fips mode set in idlinkd");
  setOpSuccess(reply);
  reply += FIPSHelper::isStarted() ? 1 : 0;
}

void IPCClient1::doGetCurrentDC(const IPCRequest&, IPCReply& reply) {
  answerAgentText([](ADAgent& a) { return a.getServer(); }, "currentDC %s",
                  "doGetCurrentDC failed: %s", "Get Current DC", reply);
}

void IPCClient1::doGetHLXInfo(const IPCRequest&, IPCReply& reply) {
  try {
    std::string info;
    int way = HLXProcessor::GetHLXInfo(info);
    TORVIC_LOG(Log(), Logger::DEBUG, "Current HLX connect way: %d, info: %s", way, info.c_str());
    setOpSuccess(reply);
    reply += info;
    reply += way;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::INFO, "doGetHLXInfo failed: %s", e.what());
    setErrorReply(reply, e, "Get HLX info", std::string());
  }
}

void IPCClient1::answerAgentText(const std::function<std::string(ADAgent&)>& text,
                                 const char* found, const char* failed, const char* context,
                                 IPCReply& reply) {
  try {
    std::string value = text(agent());
    TORVIC_LOG(Log(), Logger::DEBUG, found, value.c_str());
    setOpSuccess(reply);
    reply += value;
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::ERROR, failed, e.what());
    setErrorReply(reply, e, context, std::string());
  }
}

ADAgent& IPCClient1::agent() {
  return agent_ != nullptr ? *agent_ : *ADAgent::GetADAgent(false, false);
}

void IPCClient1::doFlushCache(const IPCRequest& request, IPCReply& reply) {
  if (!isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Only root is allowed to flush cache.");
    setResults(reply, VALIDATION_NO_PRIVILEGE);
    return;
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Flushing Cache ");
  IPCRequest& in = const_cast<IPCRequest&>(request);
  ADObject object = in.getADObject();
  int flags = in.getInt();
  std::string name = in.getString();
  bool force = (flags & FLUSH_FORCE) != 0;
  flags &= ~FLUSH_FORCE;
  unsigned result = 0;  // of the object cache step
  if (flags & FLUSH_DNS_CACHE) {
    FlushStep("IPCClient1::doFlushCache DnsFlush error (%s)", [] { DnsFlush(); });
    FlushStep("IPCClient1::doFlushCache NetworkState::flush error (%s)",
              [this] { agent().getNetworkState().flush(); });
  }
  if (flags & FLUSH_OBJ_CACHE) {
    FlushStep("IPCClient1::doFlushCache FlushCache error (%s)", [&] {
      result = object.isNull() ? flusher().flushCache(name, force)
                               : flusher().flushCache(object, force);
    });
  }
  const char* const rulesFailure =
      "IPCClient1::doFlushCache brulo::BruloLoader::DeleteCache error (%s)";
  bool expired = false;
  if (flags & FLUSH_EXPIRE_OBJ_CACHE) {
    FlushStep("IPCClient1::doFlushCache setAllObjectsExpired error (%s)",
              [] { ObjectHelper::setAllObjectsExpired(static_cast<long>(zolt::Now())); });
    // The refresh reloads the rules store too, so its own step is skipped.
    FlushStep(rulesFailure, [] { brulo::BruloLoader::Refresh(true, false, 0); });
    expired = true;
  }
  if ((flags & FLUSH_AUTH_STORE) && !expired) {
    FlushStep(rulesFailure, [&] {
      if (!agent().isConnected() && (flags & FLUSH_PJCACHE_IF_DISCONNECTED)) {
        TORVIC_LOG(Log(), Logger::DEBUG,
                   "IPCClient1::doFlushCache flush pjcache when it is disconnected");
        brulo::BruloLoader::DeleteCache(false, true, false);
      } else {
        brulo::BruloLoader::Refresh(true, true, 0);
      }
    });
  }
  if (flags & FLUSH_TRUSTS_CACHE) {
    FlushStep("IPCClient1::doFlushCache UpdateTrustInfoAndKrb5Conf error (%s)",
              [] { UpdateTrustInfoAndKrb5Conf(); });
  }
  if (flags & FLUSH_REFRESH_BINDING) {
    FlushStep("IPCClient1::doFlushCache QRefreshBindingsEvent error (%s)", [this] {
      agent().disconnectBindings();
      QRefreshBindingsEvent(true);
    });
  }
  if (flags & FLUSH_REFRESH_CONNECTORS) {
    FlushStep("IPCClient1::doFlushCache CloudConnectorsRefresh error (%s)",
              [] { CloudConnectorLocator::UpdateCloudConnectors(0); });
  }
  if (flags & FLUSH_PMON) {
    FlushStep("IPCClient1::doFlushCache PMonFlush error (%s)", [] { PMonFlush(); });
  }
  if (flags & FLUSH_SYSTEM_HEALTH) ClearSystemHealth();
  setResults(reply, static_cast<ValidationResult>(result));
}

void IPCClient1::doDumpCache(const IPCRequest& request, IPCReply& reply) {
  TORVIC_LOG(Log(), Logger::DEBUG, "doDumpCache");
  if (!isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Only root is allowed to dump cache.");
    setResults(reply, VALIDATION_NO_PRIVILEGE);
    return;
  }
  IPCRequest& in = const_cast<IPCRequest&>(request);
  std::string path = in.getString();
  std::string cacheName = in.getString();
  std::string key = in.getString();
  bool opened = false;
  try {
    {
      // Created readable by root only; a symbolic link is never followed.
      secure_ofstream out(path.c_str(), 0400, 0);
      opened = true;
      DBStoreInterface& store = namedStore(cacheName);
      if (key.empty()) {
        store.dumpCache(out, cacheName, false);
      } else {
        store.dumpKey(out, cacheName, key);
      }
      out.flush();
      if (!out) TORVIC_THROW(torvic::IOException, 0, "Can't write %s", path.c_str());
    }
    setResults(reply, VALIDATION_SUCCESS);
  } catch (const FileSecurityException&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Can't open file %s", path.c_str());
    setResults(reply, VALIDATION_FILE_SECURITY);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Exception thrown in the duration of cache dump. Error:[%s]",
               e.what());
    // A partial dump is no dump.
    if (opened) unlink(path.c_str());
    setErrorReply(reply, e, "Dump Cache", std::string());
  }
}

DBStoreInterface& IPCClient1::namedStore(const std::string& name) {
  for (TorvicCache* cache : {dcCache_, gcCache_}) {
    if (cache == nullptr || cache->getStore() == nullptr) continue;
    const std::string& full = cache->getName();
    size_t slash = full.rfind('/');
    if (name == full || (slash != std::string::npos && name == full.substr(slash + 1))) {
      return *cache->getStore();
    }
  }
  TORVIC_THROW(torvic::NotFoundException, 0, "No cache named %s", name.c_str());
}

void IPCClient1::doGetSysinfo(const IPCRequest& request, IPCReply& reply) {
  int flags = const_cast<IPCRequest&>(request).getInt();
  if ((flags & kRootOnlySysinfo) != 0 && !isSuperUser()) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Only root may read idlinkd state 0x%x.",
               static_cast<unsigned>(flags & kRootOnlySysinfo));
    setResults(reply, VALIDATION_NO_PRIVILEGE);
    return;
  }
  std::string text;
  if (flags & SYSINFO_DNS) text += DnsDump();
  if (flags & SYSINFO_DOMAINS) text += DomainsText(agent().getNetworkState().getDomainMap());
  if (flags & SYSINFO_NETWORK) text += agent().getNetworkState().dump();
  if (flags & SYSINFO_AGENT) text += agent().dump();
  if (flags & SYSINFO_SETTINGS) text += SettingsText();
  if (flags & SYSINFO_RULES) text += brulo::BruloReader::GetBruloInfo();
  if (flags & SYSINFO_ZONES) text += ZoneHierarchy::GetZoneHierarchy()->dump(false);
  if (flags & SYSINFO_ZONES_GUIDS) text += ZoneHierarchy::GetZoneHierarchy()->dump(true);
  if (flags & SYSINFO_HEALTH) text += DumpSystemHealth();
  if (flags & SYSINFO_CLOUD) {
    text += CloudConnectorLocator::DumpInfo();
    text += CloudConnPool::getCloudConnPoolHandle()->dumpConns();
  }
  if (flags & SYSINFO_PMON) text += PMonDump();
  if (flags & SYSINFO_PMON_ENABLE) PMonEnable();
  if (flags & SYSINFO_PMON_DISABLE) PMonDisable();
  setOpSuccess(reply);
  reply += text;
}

}  // namespace torvic
