#include "ravlo/scp.h"

#include <stdlib.h>

#include <exception>
#include <vector>

#include "ravlo/host_paths.h"
#include "ravlo/installation_identity.h"
#include "ravlo/installation_info.h"
#include "zolt/error_util.h"
#include "zolt/setting.h"

namespace ravlo {

namespace {

const char* const kStateTexts[] = {
    "Unknown",
    "Stopped",
    "Initializing...",
    "Determining Installation...",
    "Installation is not configured",
    "Determining Audit Store...",
    "The agent is not in the scope of any Audit Store",
    "The agent is not connected to a Collector",
    "The disk volume containing the spool is too full",
    "Running",
};

}  // namespace

std::string AgentState::EnumToString(int state) {
  return state >= 0 && state <= RUNNING ? kStateTexts[state] : kStateTexts[UNKNOWN];
}

const char* const SCP::VN_MODULE_GUID = "B839418A-75A5-4a2c-AEC9-6039E6043A59";

SCP::SCP() : logger_(zolt::getLogger("qvm.scp")) {}
SCP::~SCP() = default;

void SCP::getCollectors(int maxAgeSeconds, std::string dataDir, int& state, std::string& message,
                        std::string& installationName, bool& groupPolicy,
                        std::string& auditStoreName, bool& siteAffinity,
                        brisca::ServiceEndpointList& collectors) {
  state = AgentState::DETERMINING_INSTALLATION;
  message.clear();
  installationName.clear();
  groupPolicy = false;
  auditStoreName.clear();
  siteAffinity = false;
  collectors.clear();

  zolt::Guid moduleGuid;
  moduleGuid.fromString(VN_MODULE_GUID);
  zolt::AdGuid gpGuid = GetCurrentInstallationGuid();
  std::string id = GetCurrentInstallationId(dataDir);

  if (gpGuid.isNull() && id.empty()) {
    state = AgentState::INSTALLATION_NOT_CONFIGURED;
    message =
        "The Varmont installation is not configured.  Use auditmode to configure the "
        "installation.";
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "%s", message.c_str());
    return;
  }

  {
    zolt::Lock lock(cacheMutex_);
    const int64_t age = cacheAge_.elapsedSeconds();
    const bool keyMatches = gpGuid.isNull() ? id == cachedId_ : gpGuid == cachedGuid_;
    if (keyMatches && maxAgeSeconds > 0 && age < maxAgeSeconds) {
      ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Using cached configuration information");
      message = cachedMessage_;
      state = cachedState_;
      installationName = cachedInstallationName_;
      auditStoreName = cachedAuditStoreName_;
      siteAffinity = cachedSiteAffinity_;
      collectors = cachedCollectors_;
      groupPolicy = !gpGuid.isNull();
      return;
    }
  }
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Getting fresh configuration information");

  std::shared_ptr<brisca::InstallationInfo> installation;
  zolt::AdGuid cacheGuid = gpGuid;
  std::string cacheId = id;
  if (!gpGuid.isNull()) {
    ZOLT_LOG(logger_, zolt::Logger::DEBUG,
             "The agent has been configured with GP to use the Installation with Guid %s",
             gpGuid.ToString().c_str());
    groupPolicy = true;
    try {
      auto loaded = std::make_shared<brisca::InstallationInfo>(gpGuid);
      loaded->Load();
      installationName = loaded->GetName();
      cacheId = loaded->GetInstallationId();
      std::string dir = dataDir + "/";
      zolt::writeSettingFile(SETTING_VN_INSTALLATION_ID, cacheId, 0, dir);
      zolt::writeSettingFile(SETTING_VN_INSTALLATION_NAME, installationName, 1, dir);
      ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Using GP configured installation '%s'",
               installationName.c_str());
      installation = loaded;
    } catch (const std::exception& e) {
      message = zolt::ExceptionText("Unable to find an installation with GUID %s: %s",
                                    gpGuid.ToString().c_str(), e.what());
      ZOLT_LOG(logger_, zolt::Logger::INFO, "%s", message.c_str());
    }
  } else {
    ZOLT_LOG(logger_, zolt::Logger::DEBUG, "No installation guid has been configured with GP.");
    ZOLT_LOG(logger_, zolt::Logger::DEBUG,
             "The Agent has been locally configured to use the installation with id %s",
             id.c_str());
    try {
      auto loaded = std::make_shared<brisca::InstallationInfo>(id);
      loaded->Load();
      ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Using locally configured installation '%s'",
               loaded->GetName().c_str());
      cacheGuid = loaded->GetAdGuid();
      installation = loaded;
    } catch (const std::exception& e) {
      message = zolt::ExceptionText("Unable to find an installation with ID %s: %s", id.c_str(),
                                    e.what());
      ZOLT_LOG(logger_, zolt::Logger::INFO, "%s", message.c_str());
    }
  }

  if (!installation) {
    state = AgentState::INSTALLATION_NOT_CONFIGURED;
    installationName.clear();
    auditStoreName.clear();
  } else {
    state = AgentState::DETERMINING_AUDIT_STORE;
    installationName = installation->GetName();
    brisca::InstancePtr store = installation->GetInstance();
    if (!store) {
      state = AgentState::NOT_IN_AUDIT_STORE_SCOPE;
      message = "The agent is not in the scope of any audit store";
      ZOLT_LOG(logger_, zolt::Logger::INFO, "%s", message.c_str());
      auditStoreName.clear();
    } else {
      state = AgentState::NOT_CONNECTED_TO_COLLECTOR;
      auditStoreName = store->GetName();
      siteAffinity = store->GetAgentSiteAffinity();
      ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Using Audit Store '%s'", store->ToString().c_str());
      brisca::ServiceEndpointList all;
      brisca::ServiceLocator::GetServers(moduleGuid, store->GetGuid(), store->GetTrustedServers(),
                                         all);
      std::vector<brisca::ServiceEndpointPtr> trusted;
      for (const auto& e : all) {
        if (e->IsTrusted()) trusted.push_back(e);
      }
      while (trusted.size() >= 2) {
        size_t pick = static_cast<size_t>(rand()) % trusted.size();
        collectors.push_back(trusted[pick]);
        trusted.erase(trusted.begin() + static_cast<long>(pick));
      }
      if (!trusted.empty()) collectors.push_back(trusted.front());
    }
  }

  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Caching configuration information");
  zolt::Lock lock(cacheMutex_);
  cachedGuid_ = cacheGuid;
  cachedId_ = cacheId;
  cachedMessage_ = message;
  cachedState_ = state;
  cachedInstallationName_ = installationName;
  cachedAuditStoreName_ = auditStoreName;
  cachedSiteAffinity_ = siteAffinity;
  cachedCollectors_ = collectors;
  cacheAge_.reset();
  cacheAge_.start();
}

void SCP::flush() {
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Flushing configuration information");
  zolt::Lock lock(cacheMutex_);
  cachedGuid_ = zolt::NULL_ADGUID;
  cachedId_.clear();
  cachedMessage_.clear();
  cachedInstallationName_.clear();
  cachedAuditStoreName_.clear();
  cachedState_ = 0;
  cachedCollectors_.clear();
  cacheAge_.stop();
  cacheAge_.reset();
}

}  // namespace ravlo
