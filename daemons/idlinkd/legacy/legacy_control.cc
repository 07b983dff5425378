// The legacy control and status requests, with which the watchdog, the
// start-up probe and the administration tools check and steer the running
// daemon.
#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "daemons/idlinkd/background/cache_flusher.h"
#include "daemons/idlinkd/background/krb5_conf_refresh.h"
#include "daemons/idlinkd/background/run_queue_tasks.h"
#include "daemons/idlinkd/cloud/cloud_connector_locator.h"
#include "daemons/idlinkd/cloud/hlx_processor.h"
#include "daemons/idlinkd/front/ipc_client.h"
#include "daemons/idlinkd/front/ipc_server.h"
#include "daemons/idlinkd/health_service.h"
#include "daemons/idlinkd/legacy/legacy_handlers.h"
#include "daemons/idlinkd/legacy/legacy_reply.h"
#include "authz/brulo/brulo_reader.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_thread.h"
#include "platform/libmirx/util.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/object_expiry.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "platform/libulmo/dns/dc_locator.h"
#include "platform/libulmo/fips_helper.h"
#include "platform/libulmo/objects/object_helpers.h"
#include "platform/libulmo/pmon.h"
#include "platform/libulmo/sys_status.h"
#include "authz/brulo/brulo_loader.h"
#include "platform/libulmo/zone/zone_hierarchy.h"
#include "ulmo/torvic_path.h"
#include "zolt/clock.h"
#include "zolt/zolt_string.h"

namespace torvic {

namespace {

int64_t Micros(const struct timeval& tv) {
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// One step of a cache flush: a failure is logged with `failure` (its "%s"
// takes the exception's text) and the flush goes on with the next step.
void FlushStep(const char* failure, const std::function<void()>& step) {
  try {
    step();
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, failure, e.what());
  }
}

// What only root may read or do through "read idlinkd state".
constexpr int kRootOnlySysinfo = SYSINFO_AGENT | SYSINFO_SETTINGS | SYSINFO_RULES |
                                 SYSINFO_CLOUD | SYSINFO_PMON_ENABLE | SYSINFO_PMON_DISABLE;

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

// The store of the object cache whose name, or file name, is `name`
// (NotFoundException when there is none).
DBStoreInterface& NamedStore(LegacyRequest& r, const std::string& name) {
  for (TorvicCache* cache : {r.dcCache, r.gcCache}) {
    if (cache == nullptr || cache->getStore() == nullptr) continue;
    const std::string& full = cache->getName();
    size_t slash = full.rfind('/');
    if (name == full || (slash != std::string::npos && name == full.substr(slash + 1))) {
      return *cache->getStore();
    }
  }
  TORVIC_THROW(torvic::NotFoundException, 0, "No cache named %s", name.c_str());
}

}  // namespace

void LegacyPing(LegacyRequest& r) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  ADObject figures(std::string("cpustat"));
  figures[TORVIC_CPUSTAT_TIME] = static_cast<long long>(Micros(now));
  figures[TORVIC_CPUSTAT_USAGE] =
      static_cast<long long>(Micros(usage.ru_utime) + Micros(usage.ru_stime));
  figures[TORVIC_CPUSTAT_NCORE] = Thread::numCpuCoreInUse();
  SetOpSuccess(r);
  r.out += figures;
}

void LegacyStop(LegacyRequest& r) {
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "stopping server...");
  r.server->setStop();
  ADAgent* agent = ADAgent::GetADAgent(false, true);
  if (agent != nullptr) agent->shutdown();
}

void LegacySetSessionID(LegacyRequest& r) {
  r.conn.setSessionId(r.in.getString());
  SetResults(r, VALIDATION_SUCCESS);
}

// The work of a login or logout is done by the PAM requests of the current
// protocol.
void LegacyUserLogin(LegacyRequest& r) { SetResults(r, VALIDATION_NOT_APPLICABLE); }

void LegacyUserLogout(LegacyRequest& r) { SetResults(r, VALIDATION_NOT_APPLICABLE); }

// It drops every directory connection of the daemon, so only root may ask;
// root is known from the socket, without the auth request.
void LegacyNetworkChange(LegacyRequest& r) {
  if (!r.peer.isRoot()) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Only root is allowed to report a network change.");
    SetResults(r, VALIDATION_NO_PRIVILEGE);
    return;
  }
  r.conn.health().networkChange();
  r.out += 0;
}

void LegacyCheckMfaEnabled(LegacyRequest& r) {
  bool enabled = ZoneHierarchy::GetZoneHierarchy()->isMfaEnabled();
  SetOpSuccess(r);
  r.out += enabled ? 1 : 0;
}

void LegacyGetFipsMode(LegacyRequest& r) {
  SetOpSuccess(r);
  r.out += FIPSHelper::isStarted() ? 1 : 0;
}

void LegacyGetCurrentDC(LegacyRequest& r) {
  AnswerAgentText(r, [](ADAgent& a) { return a.getServer(); }, "currentDC %s",
                  "doGetCurrentDC failed: %s", "Get Current DC");
}

void LegacyGetHLXInfo(LegacyRequest& r) {
  try {
    std::string info;
    int way = HLXProcessor::GetHLXInfo(info);
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Current HLX connect way: %d, info: %s", way,
               info.c_str());
    SetOpSuccess(r);
    r.out += info;
    r.out += way;
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::INFO, "doGetHLXInfo failed: %s", e.what());
    SetErrorReply(r, e, "Get HLX info", std::string());
  }
}

void LegacyFlushCache(LegacyRequest& r) {
  TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Flushing Cache ");
  ADObject object = r.in.getADObject();
  int flags = r.in.getInt();
  std::string name = r.in.getString();
  bool force = (flags & FLUSH_FORCE) != 0;
  flags &= ~FLUSH_FORCE;
  unsigned result = 0;  // of the object cache step
  if (flags & FLUSH_DNS_CACHE) {
    FlushStep("IPCClient1::doFlushCache DnsFlush error (%s)", [] { DnsFlush(); });
    FlushStep("IPCClient1::doFlushCache NetworkState::flush error (%s)",
              [&r] { r.agent().getNetworkState().flush(); });
  }
  if (flags & FLUSH_OBJ_CACHE) {
    FlushStep("IPCClient1::doFlushCache FlushCache error (%s)", [&] {
      result = object.isNull() ? r.conn.flusher().flushCache(name, force)
                               : r.conn.flusher().flushCache(object, force);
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
      if (!r.agent().isConnected() && (flags & FLUSH_PJCACHE_IF_DISCONNECTED)) {
        TORVIC_LOG(LegacyLog(), Logger::DEBUG,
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
    FlushStep("IPCClient1::doFlushCache QRefreshBindingsEvent error (%s)", [&r] {
      r.agent().disconnectBindings();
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
  SetResults(r, static_cast<ValidationResult>(result));
}

void LegacyDumpCache(LegacyRequest& r) {
  std::string path = r.in.getString();
  std::string cacheName = r.in.getString();
  std::string key = r.in.getString();
  bool opened = false;
  try {
    {
      // Created readable by root only; a symbolic link is never followed.
      secure_ofstream out(path.c_str(), 0400, 0);
      opened = true;
      // No name: every cache of the daemon, the DC's first.
      std::vector<std::pair<DBStoreInterface*, std::string>> stores;
      if (cacheName.empty()) {
        for (TorvicCache* cache : {r.dcCache, r.gcCache})
          if (cache != nullptr && cache->getStore() != nullptr)
            stores.emplace_back(cache->getStore(), cache->getName());
      } else {
        stores.emplace_back(&NamedStore(r, cacheName), cacheName);
      }
      for (const auto& store : stores) {
        if (key.empty()) store.first->dumpCache(out, store.second, false);
        else store.first->dumpKey(out, store.second, key);
      }
      out.flush();
      if (!out) TORVIC_THROW(torvic::IOException, 0, "Can't write %s", path.c_str());
    }
    SetResults(r, VALIDATION_SUCCESS);
  } catch (const FileSecurityException&) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Can't open file %s", path.c_str());
    SetResults(r, VALIDATION_FILE_SECURITY);
  } catch (const TORVICException& e) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG,
               "Exception thrown in the duration of cache dump. Error:[%s]", e.what());
    // A partial dump is no dump.
    if (opened) unlink(path.c_str());
    SetErrorReply(r, e, "Dump Cache", std::string());
  }
}

void LegacyGetSysinfo(LegacyRequest& r) {
  int flags = r.in.getInt();
  if ((flags & kRootOnlySysinfo) != 0 && !r.isSuperUser()) {
    TORVIC_LOG(LegacyLog(), Logger::DEBUG, "Only root may read idlinkd state 0x%x.",
               static_cast<unsigned>(flags & kRootOnlySysinfo));
    SetResults(r, VALIDATION_NO_PRIVILEGE);
    return;
  }
  std::string text;
  if (flags & SYSINFO_DNS) text += DnsDump();
  if (flags & SYSINFO_DOMAINS) text += DomainsText(r.agent().getNetworkState().getDomainMap());
  if (flags & SYSINFO_NETWORK) text += r.agent().getNetworkState().dump();
  if (flags & SYSINFO_AGENT) text += r.agent().dump();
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
  SetOpSuccess(r);
  r.out += text;
}

}  // namespace torvic
