// Offline logins of the client connection base: the cache-first decision,
// the hash saved after a good password, wrong cached passwords counted up to
// the domain's lockout threshold, and the network-change request.
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <list>
#include <memory>
#include <string>

#include "daemons/idlinkd/agent_services.h"
#include "daemons/idlinkd/ipc_client.h"
#include "daemons/idlinkd/offline_auth.h"
#include "daemons/idlinkd/run_queue_tasks.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_runqueue.h"
#include "platform/libulmo/kcrypt.h"
#include "platform/libulmo/torvic_random.h"
#include "platform/libulmo/torvic_cache.h"
#include "platform/libulmo/ad_agent.h"
#include "ulmo/ad_names.h"
#include "platform/libulmo/dc_locator.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char kLogger[] = "daemon.ipcclient";

LoggerPtr Log() { return getLogger(kLogger); }
LoggerPtr Audit() { return getLogger("audit"); }

bool InList(const std::shared_ptr<const std::list<std::string>>& list, const std::string& name) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const std::string& s) {
    return s.size() == name.size() && strcasecmp(s.c_str(), name.c_str()) == 0;
  });
}

bool Empty(const std::shared_ptr<const std::list<std::string>>& list) {
  return !list || list->empty();
}

}  // namespace

int LockoutBadCount(const ADObject& user) {
  return std::max(0, user.getInt(TORVIC_LOCKOUT_BAD_COUNT, 0));
}

long LockoutDuration(const ADObject& user) { return user.getInt(TORVIC_LOCKOUT_DURATION, 0); }

void RememberLockoutPolicy(ADAgent* agent, ADObject& user) {
  try {
    std::vector<ADObject> found =
        agent->search("(objectClass=*)", {"lockoutThreshold", "lockoutDuration"}, "", 0);
    if (found.empty()) return;
    const ADObject& domain = found.front();
    user[TORVIC_LOCKOUT_BAD_COUNT] = std::max(0, domain.getInt("lockoutThreshold", 0));
    // The directory gives the duration as a negative count of 100 ns; 0
    // (until an administrator unlocks) is until reconnection here.
    long long raw = atoll(domain.getString("lockoutDuration", "0").c_str());
    long long seconds = raw < 0 ? -raw / 10000000LL : raw / 10000000LL;
    user[TORVIC_LOCKOUT_DURATION] = static_cast<int>(std::min<long long>(seconds, 0x7fffffff));
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "lockout policy not read: %s", e.what());
  }
}

void StoreUser(TorvicCache* cache, const ADObject& user) {
  if (cache == nullptr || user.isNull()) return;
  if (!cache->update(user)) cache->store(user);
}

void MarkPreferAdLogin(TorvicCache* cache, ADObject& user) {
  if (user.isNull()) return;
  user[TORVIC_PREFER_AD_LOGIN] = true;
  if (cache == nullptr) return;
  // Only the mark is written: the failure count that a parallel login of
  // the same user stored meanwhile stays as it is.
  ADObject stored = user.guid().isNull()
                        ? ADObject(nullptr)
                        : cache->modify(user.guid(), [](ADObject& u) {
                            u[TORVIC_PREFER_AD_LOGIN] = true;
                            return true;
                          });
  if (stored.isNull()) cache->store(user);
}

bool IPCClient::cacheAuthFirst(const std::string& name, const Shredder& password, ADObject& user,
                               bool healthy, int mode) {
  bool tryCache;
  if (!healthy) {
    TORVIC_LOG(Log(), Logger::DEBUG, "cacheAuthFirst: System is not healthy");
    TORVIC_LOG(Log(), Logger::INFO,
               "System is in disconnected mode, user option PREFER_AD_LOGIN is ignored and try "
               "cache auth first.");
    tryCache = true;
  } else {
    if (mode == 1) return false;
    tryCache = (mode == 0 && Props().getBool(PN::TORVICD_PREFER_CACHE_TO_VALIDATE, false)) ||
               mode == 2;
    if (tryCache && user.getBool(TORVIC_PREFER_AD_LOGIN, false)) tryCache = false;
  }
  if (!tryCache) return false;
  std::string shown = name.substr(0, 511);
  TORVIC_LOG(Log(), Logger::DEBUG, "Trying cache auth first for: %s", shown.c_str());
  try {
    return validatePasswordAgainstCache(name, password, user, true);
  } catch (const std::exception&) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Cache auth failed for: %s", shown.c_str());
    MarkPreferAdLogin(dcCache_, user);
    return false;
  }
}

void IPCClient::cacheAuthUpdate(ADObject& user, const Shredder& password) {
  savePwdHash(user, password);
  // A saved ticket of an older password would let that password in while
  // the domain is away.
  try {
    if (agent_ != nullptr) agent_->dropStaleUserServiceTicket(user, password);
  } catch (const TORVICException& e) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Unreadable saved service ticket dropped: %s", e.what());
  }
  user.erase(TORVIC_FAILED_AUTH_COUNT);
  user.erase(TORVIC_LOCKOUT_TIME);
  StoreUser(dcCache_, user);
}

void IPCClient::failedLoginAttempt(ADObject& user, const TORVICException* e, bool cacheFirst,
                                   const char* method, const Shredder&) {
  int count = user.getInt(TORVIC_FAILED_AUTH_COUNT, 0);
  std::string account = user.getString(AD_USERNAME, "");
  const char* text = e != nullptr ? e->what() : "";
  TORVIC_LOG(Log(), Logger::DEBUG, "Current count of Invalid Password attempts: %d, for User: %s",
             count, account.c_str());
  if (cacheFirst) {
    TORVIC_LOG(Audit(), Logger::INFO,
               "User '%s' not authenticated: AD was not tried yet  for Kerberos authentication, "
               "and validation against %s failed: %s",
               account.c_str(), method, text);
  } else {
    TORVIC_LOG(Audit(), Logger::WARN,
               "User '%s' not authenticated: AD was unavailable for Kerberos authentication, and "
               "validation against %s failed: %s",
               account.c_str(), method, text);
  }
  const BaseException* be = dynamic_cast<const BaseException*>(e);
  if (be == nullptr || be->rc() != BE_INVALID_PASSWORD) return;
  int threshold = LockoutBadCount(user);
  if (threshold == 0 || dcCache_ == nullptr) return;
  long duration = LockoutDuration(user);
  // One transaction per failure, so parallel logins of the user cannot step
  // past the threshold.
  FailedLoginResult r = RecordFailedLogin(*dcCache_, user, threshold, duration, time(nullptr));
  if (!r.cached) return;
  if (!r.lockedOut) {
    TORVIC_LOG(Log(), Logger::DEBUG, "New count of Invalid Password attempts: %d, for User: %s",
               r.count, account.c_str());
    return;
  }
  if (duration <= 0) {
    TORVIC_LOG(Audit(), Logger::WARN,
               "Failed to authenticated user '%s' after %d attempts in disconnected mode. Locking "
               "user out until reconnected or flushed",
               account.c_str(), threshold);
  } else {
    TORVIC_LOG(Audit(), Logger::WARN,
               "Failed to authenticated user '%s' after %d attempts in disconnected mode. Locking "
               "user out for  %d minutes.",
               account.c_str(), threshold, static_cast<int>(duration / 60));
  }
}

void IPCClient::savePwdHash(ADObject& user, const Shredder& password) {
  auto deny = Props().getValueList(PN::TORVICD_HASH_DENY, "");
  auto allow = Props().getValueList(PN::TORVICD_HASH_ALLOW, "");
  std::string upn = user.getString(AD_USER_PRINCIPAL_NAME, "");
  TORVIC_LOG(Log(), Logger::DEBUG, "savePwdHash for user: %s", upn.c_str());
  bool save = true;
  if (!Empty(deny)) {
    save = !InList(deny, upn);
    if (!save) TORVIC_LOG(Log(), Logger::DEBUG, "User %s is in the deny list", upn.c_str());
  } else if (!Empty(allow)) {
    save = InList(allow, upn);
    if (save) TORVIC_LOG(Log(), Logger::DEBUG, "User %s is in the allow list", upn.c_str());
  }
  if (save) {
    std::string salt = Random::SHA256Salt();
    std::string hash = KCrypt().hashPassword(password, salt);
    if (!hash.empty() && hash.compare(0, salt.size(), salt) == 0) {
      user[TORVIC_PASSWD_SALT] = salt;
      user[TORVIC_PASSWD_HASH] = hash.substr(salt.size());
      user[TORVIC_HASH_TIME] = static_cast<int>(time(nullptr));
      user.erase(TORVIC_PREFER_AD_LOGIN);
      TORVIC_LOG(Log(), Logger::DEBUG, "Cache user(%s) credential successfully", upn.c_str());
      return;
    }
    TORVIC_LOG(Log(), Logger::DEBUG, "KCrypt Hash Password failed");
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "%s: no password saved", upn.c_str());
  user.erase(TORVIC_PASSWD_SALT);
  user.erase(TORVIC_PASSWD_HASH);
  user.erase(TORVIC_HASH_TIME);
}

long IPCClient::peerUid() const {
  struct ucred cred;
  socklen_t len = sizeof cred;
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      len != sizeof cred) {
    return -1;
  }
  return static_cast<long>(cred.uid);
}

void IPCClient::networkChange() {
  TORVIC_LOG(Log(), Logger::DEBUG, "Network Change");
  // It drops every directory connection of the daemon: root only.
  if (peerUid() != 0) {
    TORVIC_THROW(BaseException, BE_PERMISSION, "networkChange: permission denied");
  }
  agent_->disconnectBindings();
  DnsFlush();
  TimeQueue* queue = TimeQueue::getTimeQueue(MAIN_RUN_QUEUE, false, 0);
  if (queue == nullptr) {
    DynamicDnsUpdate();
    return;
  }
  try {
    queue->post(QueueAblePtr(new BackgroundReconnect("NetChange", 5, agent_)));
  } catch (const EndOfFileException&) {
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::ERROR, "networkChange: %s", e.what());
  }
  TORVIC_LOG(Log(), Logger::DEBUG, "Attempting to reconnect after network change");
  AgentServices::Get().ageBindings();
}

}  // namespace torvic
