#include "daemons/idlinkd/ntlm_service.h"

#include <strings.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "daemons/idlinkd/front/client_session_data.h"
#include "daemons/idlinkd/password_validator.h"
#include "daemons/idlinkd/requests/user_names.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/msrpc/netlogon_channels.h"
#include "platform/libulmo/msrpc/rpc_client.h"
#include "platform/libulmo/ntlm/ntlm_ssp.h"
#include "platform/libulmo/ntlm/vaz_logon.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "ulmo/ad_names.h"
#include "ulmo/daemon_paths.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kLogger[] = "daemon.ipcclient";
constexpr uint32_t kNtStatusInsufficientResources = 0xC000009Au;
constexpr unsigned kDefaultInterval = 30;
constexpr int kDefaultAgeLimit = 30;

LoggerPtr Log() { return getLogger(kLogger); }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string FirstLabel(const std::string& name) { return name.substr(0, name.find('.')); }

// The Netlogon secure channels of the machine account, one per controller,
// kept for the process's life; made again when the account or its keytab
// changes in the settings.
std::shared_ptr<NetlogonChannels> Channels(ADAgent& agent, const std::string& domain,
                                           const std::string& computer) {
  static std::mutex* lock = new std::mutex();
  static std::shared_ptr<NetlogonChannels>* channels = new std::shared_ptr<NetlogonChannels>();
  static std::string* made = new std::string();
  const std::string keytab =
      agent.config().keytab.empty() ? std::string(HOST_KEYTAB_PATH) : agent.config().keytab;
  const std::string principal = agent.config().principal();
  const int timeout = agent.config().connectTimeout;
  const std::string key = keytab + "\n" + principal + "\n" + domain;
  std::lock_guard<std::mutex> hold(*lock);
  if (!*channels || *made != key) {
    *channels = std::make_shared<NetlogonChannels>(
        [keytab, principal, domain, computer, timeout](const std::string& dc) {
          NetlogonMachine m;
          m.domain = domain;
          m.computer = computer;
          // Read at each set-up: the machine password may have changed.
          m.ntHash = ReadMachineNtHash(keytab, principal);
          return std::unique_ptr<NetlogonChannel>(
              new NetlogonChannel(dc, Upper(FirstLabel(dc)), std::move(m), timeout));
        });
    *made = key;
  }
  return *channels;
}

// The NetBIOS name of this host's account: its principal up to "$" or "@".
std::string ComputerOf(const ADAgent& agent) {
  std::string p = agent.config().principal();
  return Upper(p.substr(0, p.find_first_of("$@")));
}

// "DOMAIN\user", or the user alone without a domain.
std::string FullName(const std::string& user, const std::string& domain) {
  return domain.empty() ? user : domain + "\\" + user;
}

}  // namespace

ADNtlmList& GlobalNtlmList() {
  // Never destroyed: the ageing event may run while the process ends.
  static ADNtlmList* list = new ADNtlmList();
  return *list;
}

void ScheduleAgeADNtlm() {
  if (ShutdownInProgress()) return;
  long delay = Props().getUInt(PN::NTLM_ADNTLM_LIST_REFRESH_INTERVAL, kDefaultInterval);
  TimeQueue::postEvent("RefreshADNtlmList", delay, RefreshADNtlmList, nullptr, true, false,
                       MAIN_RUN_QUEUE);
}

void RefreshADNtlmList(void*) {
  TORVIC_LOG(Log(), Logger::DEBUG, "Starting ageADNtlm...");
  long timeout = Props().getInt(PN::NTLM_SMB_CONN_TIMEOUT, kDefaultAgeLimit);
  size_t left = GlobalNtlmList().removeAgeItems(timeout);
  TORVIC_LOG(Log(), Logger::DEBUG, "ADNtlmList size after refresh: %u", static_cast<unsigned>(left));
  TORVIC_LOG(Log(), Logger::DEBUG, "Finished ageADNtlm.");
  ScheduleAgeADNtlm();
}

uint32_t TorvicExceptionToWinCode(const TORVICException& e) {
  if (dynamic_cast<const NTLMException*>(&e) != nullptr ||
      dynamic_cast<const SMBException*>(&e) != nullptr ||
      dynamic_cast<const RPCException*>(&e) != nullptr) {
    return static_cast<uint32_t>(e.rc());
  }
  if (dynamic_cast<const BSDSocketsException*>(&e) != nullptr) return kNtStatusSingleStepFailed;
  return kNtStatusUnsuccessful;
}

std::string NtlmDomainOf(ADAgent& agent, const std::string& domain) {
  if (domain.empty()) return domain;
  const std::string dns = Lower(domain);
  for (const auto& kv : agent.getNetworkState().getDomainMap()) {
    const DomainInfo& d = kv.second;
    if (d.netbiosName.empty()) continue;
    if (d.dnsName == dns || strcasecmp(d.netbiosName.c_str(), domain.c_str()) == 0) {
      return Upper(d.netbiosName);
    }
  }
  return Upper(FirstLabel(domain));
}

std::string ADDomainOf(ADAgent& agent, const std::string& ntlmDomain) {
  for (const auto& kv : agent.getNetworkState().getDomainMap()) {
    const DomainInfo& d = kv.second;
    if (!d.netbiosName.empty() && strcasecmp(d.netbiosName.c_str(), ntlmDomain.c_str()) == 0) {
      return d.dnsName;
    }
  }
  const std::string joined = Lower(agent.getDomain());
  if (!ntlmDomain.empty() && strcasecmp(FirstLabel(joined).c_str(), ntlmDomain.c_str()) == 0) {
    return joined;
  }
  TORVIC_THROW(BaseException, BE_NOT_FOUND, "No domain of NetBIOS name '%s'",
               Printable(ntlmDomain).c_str());
}

ADObject NtlmUserObject(const std::string& user, const std::string& domain) {
  ADObject o = UserObjectHelper::GetObjectHelper()->findUserByName(FullName(user, domain),
                                                                   COPS_DEFAULTS, true, false);
  if (o.isNull() || o.isNegative()) {
    TORVIC_THROW(BaseException, BE_INVALID_USER, "NTLM user not found '%s'",
                 Printable(FullName(user, domain)).c_str());
  }
  return o;
}

bool InNtlmAuthList(const std::string& domain) {
  auto list = Props().getValueList(PN::NTLM_AUTH_DOMAINS, "");
  if (!list || domain.empty()) return false;
  const std::string label = FirstLabel(domain);
  for (const std::string& d : *list) {
    if (strcasecmp(d.c_str(), domain.c_str()) == 0 || strcasecmp(d.c_str(), label.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

NtlmServerConfig HostNetlogonRoute(ADAgent& agent) {
  NtlmServerConfig c;
  c.domain = NtlmDomainOf(agent, agent.getDomain());
  c.computer = ComputerOf(agent);
  c.dnsDomain = Lower(agent.getDomain());
  c.dnsComputer = Lower(c.computer) + "." + c.dnsDomain;
  c.dc = agent.getServer();
  c.channels = Channels(agent, c.domain, c.computer);
  return c;
}

NtlmServerConfig NtlmService::serverConfig() {
  if (agent_ == nullptr) {
    throw BaseException(BE_NOT_JOINED, "No directory agent", __FILE__, __LINE__, "BaseException");
  }
  NtlmServerConfig c = HostNetlogonRoute(*agent_);
  // The route follows the last CLDAP answer of the DC in use; without one
  // the default (a writable DC) stands. No ping here: with the DC gone, every
  // exchange (the cached-hash checks too) would wait for its time-out.
  if (!c.dc.empty()) {
    std::shared_ptr<const DCInfo> info = agent_->getNetworkState().lastDCInfo(c.dc);
    if (info) c.dcFlags = info->flags;
  }
  try {
    c.preW2kName = PreW2KHostName();
  } catch (const std::exception&) {
    c.preW2kName = shortLocalHostName();  // not stored yet: the host's own short name
  }
  return c;
}

std::shared_ptr<ADNTLM> NtlmService::newExchange() {
  return std::make_shared<ADNTLM>(serverConfig());
}

std::string NtlmService::parseDomain(const std::string& domain) {
  return agent_ == nullptr ? domain : NtlmDomainOf(*agent_, domain);
}

std::string NtlmService::getNtlmChallenge(std::string negotiate) {
  session_->dropPendingNtlm();
  std::shared_ptr<ADNTLM> exchange = newExchange();
  session_->setPendingNtlm(exchange);
  try {
    exchange->init(negotiate);
    return exchange->getChallenge();
  } catch (const TORVICException&) {
    session_->dropPendingNtlm();
    throw;
  }
}

std::string NtlmService::getNtlmChallenge2(std::string negotiate, uid_t uid, uint32_t& handle) {
  std::shared_ptr<ADNTLM> exchange = newExchange();
  handle = GlobalNtlmList().put(uid, exchange);
  if (handle == 0) {
    TORVIC_THROW(NTLMException, static_cast<int>(kNtStatusInsufficientResources),
                 "uid %d holds %u NTLM exchanges already", static_cast<int>(uid),
                 static_cast<unsigned>(ADNtlmList::kMaxPerUid));
  }
  try {
    exchange->init(negotiate);
    return exchange->getChallenge();
  } catch (const TORVICException&) {
    GlobalNtlmList().remove(uid, handle);
    throw;
  }
}

namespace {

// parseNtlmUser of both forms on `exchange`; `drop` ends the exchange.
uint32_t Parse(const std::shared_ptr<ADNTLM>& exchange, const std::string& message,
               std::string& user, std::string& domain, const std::function<void()>& drop) {
  if (!exchange) return kNtStatusNoPendingExchange;
  try {
    exchange->parseAuth(message);
    user = exchange->getUserName();
    domain = exchange->getUserDomain();
    return 0;
  } catch (const TORVICException& e) {
    drop();
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM Parse Authentication exception caught: %s ntStatus: %x",
               e.what(), TorvicExceptionToWinCode(e));
    return kNtStatusBadMessage;
  }
}

void LogResult(const std::string& user, const std::string& domain, uint32_t status) {
  TORVIC_LOG(Log(), Logger::DEBUG, "User %s\\%s NTLM validation result: %x",
             Printable(domain).c_str(), Printable(user).c_str(), status);
}

}  // namespace

uint32_t NtlmService::parseNtlmUser(const std::string& message, std::string& user,
                                    std::string& domain) {
  return Parse(session_->sharePendingNtlm(), message, user, domain,
               [this] { session_->dropPendingNtlm(); });
}

uint32_t NtlmService::parseNtlmUser2(const std::string& message, uid_t uid, uint32_t handle,
                                     std::string& user, std::string& domain) {
  return Parse(GlobalNtlmList().get(uid, handle), message, user, domain,
               [uid, handle] { GlobalNtlmList().remove(uid, handle); });
}

namespace {

// The domain's verdict on `message`; `failed` when the domain could not be
// asked (`singleStep`: a socket failure is logged apart).
uint32_t Authenticate(ADNTLM& exchange, const std::string& message, std::string& user,
                      std::string& domain, Shredder2& sessionKey, uint32_t failed,
                      bool singleStep) {
  uint32_t status = failed;
  try {
    status = exchange.authenticate(message, &sessionKey);
    user = exchange.getUserName();
    domain = exchange.getUserDomain();
  } catch (const NTLMException& e) {
    // The message itself is unusable: its status, not a failed exchange's.
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM Authentication exception caught: %s", e.what());
    status = static_cast<uint32_t>(e.rc());
  } catch (const BSDSocketsException& e) {
    if (singleStep) {
      TORVIC_LOG(Log(), Logger::INFO, "NTLM Authentication BSDSocketException caught: %s", e.what());
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "NTLM Authentication exception caught: %s", e.what());
    }
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "NTLM Authentication exception caught: %s", e.what());
  }
  LogResult(user, domain, status);
  return status;
}

}  // namespace

uint32_t NtlmService::validateNtlmUser(const std::string& message, std::string& user,
                                       std::string& domain, Shredder2& sessionKey) {
  std::shared_ptr<ADNTLM> exchange = session_->sharePendingNtlm();
  if (!exchange) return kNtStatusNoPendingExchange;
  session_->dropPendingNtlm();
  return Authenticate(*exchange, message, user, domain, sessionKey, kNtStatusSingleStepFailed,
                      true);
}

uint32_t NtlmService::validateNtlmUser2(const std::string& message, uid_t uid, uint32_t handle,
                                        std::string& user, std::string& domain,
                                        Shredder2& sessionKey) {
  std::shared_ptr<ADNTLM> exchange = GlobalNtlmList().get(uid, handle);
  if (!exchange) return kNtStatusNoPendingExchange;
  // Taken out first: a second request with the handle finds nothing.
  GlobalNtlmList().remove(uid, handle);
  return Authenticate(*exchange, message, user, domain, sessionKey, kNtStatusTwoStepFailed,
                      false);
}

uint32_t NtlmService::netLogonVazLogon(const std::string& user, const std::string& challenge,
                                       const std::string& response, uint32_t flags,
                                       Shredder& sessionKey, NetlogonLogonResult& logon) {
  return NetLogonVazLogon(serverConfig(), user, challenge, response, std::string(), flags,
                          sessionKey, logon);
}

int NtlmService::makeNtlmNegotiate(uint32_t flags, const std::string& domain,
                                   const std::string& workstation, std::string& message) {
  NtlmSSP builder(domain, workstation, "", Shredder(), flags, 2, false);
  builder.getMsgType1(message);
  return 0;
}

int NtlmService::makeNtlmAuthenticate(int version, bool sendLm, uint32_t flags,
                                      const std::string& domain, const std::string& workstation,
                                      const std::string& user, const Shredder& password,
                                      const std::string& challenge, std::string& message) {
  const std::string normal = parseDomain(domain);
  ADObject found =
      UserObjectHelper::GetObjectHelper()->findUserByName(user, COPS_DEFAULTS, false, false);
  const std::string account =
      (!found.isNull() && !found.isNegative()) ? found.getString(AD_USERNAME, user) : user;
  NtlmSSP builder(normal, workstation, account, password, flags, version, sendLm);
  // Every exchange of this daemon goes through the domain's logon service.
  builder.setUseNetlogon(true);
  builder.setMsgType2(challenge);
  builder.getMsgType3(message);
  return 0;
}

uint32_t NtlmService::validateNtlmPlainTextUser(const std::string&, int version, bool sendLm,
                                                uint32_t flags, const std::string& domain,
                                                const std::string& workstation,
                                                const std::string& user, const Shredder& password,
                                                Shredder2& sessionKey, int mode) {
  const std::string normal = parseDomain(domain);
  const std::string fullName = FullName(user, domain);
  ADObject found =
      UserObjectHelper::GetObjectHelper()->findUserByName(fullName, COPS_DEFAULTS, true, false);
  const bool known = !found.isNull() && !found.isNegative();
  std::string account = user;
  if (known) {
    account = found.getString(AD_USERNAME, user);
    bool healthy = agent_ != nullptr && agent_->isNetworkHealthy();
    if (passwords_.cacheAuthFirst(fullName, password, found, healthy, mode)) return 0;
  } else {
    TORVIC_LOG(Log(), Logger::DEBUG, "NtlmPlainPassword: user %s not found",
               Printable(user).c_str());
  }
  try {
    NtlmSSP builder(normal, workstation, account, password, flags, version, sendLm);
    std::shared_ptr<ADNTLM> exchange = newExchange();
    builder.setUseNetlogon(exchange->useNetLogon());
    std::string negotiate, authenticate;
    builder.getMsgType1(negotiate);
    exchange->init(negotiate);
    builder.setMsgType2(exchange->getChallenge());
    builder.getMsgType3(authenticate);
    uint32_t status = exchange->authenticate(authenticate, &sessionKey);
    if (status == 0 && known) passwords_.cacheAuthUpdate(found, password);
    return status;
  } catch (const TORVICException&) {
    if (!known) throw;
    std::exception_ptr failure = std::current_exception();
    try {
      if (passwords_.validatePasswordAgainstCache(fullName, password, found, false)) return 0;
    } catch (const TORVICException& e) {
      TORVIC_LOG(Log(), Logger::DEBUG, "NtlmPlainPassword: cache refused %s: %s",
                 Printable(user).c_str(), e.what());
    }
    std::rethrow_exception(failure);
  }
}

}  // namespace torvic
