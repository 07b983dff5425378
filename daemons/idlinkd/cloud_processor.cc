#include "daemons/idlinkd/cloud_processor.h"

#include <memory>
#include <mutex>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/util.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

const char* const kLogger = "daemon.main";
std::mutex gHlxMutex;
std::unique_ptr<HLXProcessor> gHlx;
std::string gProxy;
std::string gProxyAuth;

}  // namespace

CloudConnPool* CloudConnPool::getCloudConnPoolHandle() {
  static CloudConnPool pool;
  return &pool;
}

void CloudConnPool::reapCurls(bool) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, "Free CURL connections now.");
}

void CurlObject::Initialize() {
  // No HTTP transfers are made yet; nothing to initialise.
}

void HLXProcessor::UpdateCloudHttpProxy() {
  std::lock_guard<std::mutex> lock(gHlxMutex);
  gProxy.clear();
  gProxyAuth.clear();
  try {
    Properties& props = Props();
    std::string server = props.getProperty(PN::CLOUD_PROXY_SERVER, "");
    if (!server.empty()) {
      gProxy = server.find(':') == std::string::npos ? server + ":8080" : server;
      if (props.getBool(PN::CLOUD_PROXY_AUTH_REQUIRED, false))
        gProxyAuth = lower(props.getProperty(PN::CLOUD_PROXY_AUTH_TYPE, "AnyAuth"));
    }
    TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
               "The http proxy setting from config is proxy: '%s', auth: '%s'.", gProxy.c_str(),
               gProxyAuth.c_str());
  } catch (const std::exception& e) {
    TORVIC_LOG(getLogger(kLogger), Logger::WARN, "Http proxy setting not read: %s", e.what());
  }
}

std::string HLXProcessor::proxy() {
  std::lock_guard<std::mutex> lock(gHlxMutex);
  return gProxy;
}

std::string HLXProcessor::proxyAuth() {
  std::lock_guard<std::mutex> lock(gHlxMutex);
  return gProxyAuth;
}

void HLXProcessor::CreateHLXP() {
  std::unique_ptr<HLXProcessor> p(new HLXProcessor());
  std::lock_guard<std::mutex> lock(gHlxMutex);
  gHlx = std::move(p);
}

HLXProcessor* HLXProcessor::GetHLXP() {
  std::lock_guard<std::mutex> lock(gHlxMutex);
  if (!gHlx) throw HLXException(1, "HLX is not ready.", __FILE__, __LINE__, "HLXException");
  return gHlx.get();
}

void HLXProcessor::DeleteHLXP() {
  std::lock_guard<std::mutex> lock(gHlxMutex);
  gHlx.reset();
}

void HLXProcessor::initProc(std::string& cloudUrl) {
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Cloud service set-up for '%s': the cloud service is not available, nothing done",
             cloudUrl.c_str());
}

void HLXProcessor::handleLogPrivEvent(std::list<std::pair<std::string, std::string>>& event) {
  size_t queued;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.push_back(event);
    queued = pending_.size();
  }
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "Privilege event of %zu pairs queued for the cloud service (%zu waiting)",
             event.size(), queued);
}

size_t HLXProcessor::pendingPrivEvents() {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return pending_.size();
}

void CloudConnectorLocator::UpdateCloudConnectors(long) {
  // Without zone data multi-factor authentication is never enabled.
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG,
             "MFA is not enabled, no need to refresh cloud connector.");
}

CloudConnectorLocator* CloudConnectorLocator::GetCloudConnectorLocator() {
  static CloudConnectorLocator* locator = new CloudConnectorLocator();
  return locator;
}

std::string CloudConnectorLocator::getCurrentConnector() const { return std::string(); }

std::string CloudConnectorLocator::DumpInfo() {
  return "========Cloud connectors========\nnone\n";
}

std::string CloudConnPool::dumpConns() const { return "========Cloud connections========\nnone\n"; }

}  // namespace torvic
