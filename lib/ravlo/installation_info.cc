#include "ravlo/installation_info.h"

#include <arpa/inet.h>

#include <exception>

#include "zolt/inet.h"
#include "zolt/properties.h"
#include "zolt/setting.h"
#include "zolt/zolt_string.h"

namespace brisca {

const char* const InstallationInfo::SERVICE_BINDING_INFORMATION_ATTRIBUTE =
    "ServiceBindingInformation";
const char* const InstallationInfo::BRISCA_INSTALLATION_VERSION_KEYWORD = "Version";
const std::string InstallationInfo::BRISCA_INSTALLATION_VERSION_VALUE =
    "Quorvane.Brisca.Installation.1";
const char* const InstallationInfo::INSTALLATION_ID_KEYWORD = "InstallationId";
const char* const InstallationInfo::INSTALLATION_NAME_KEYWORD = "InstallationName";

namespace {

const char kLogger[] = "brisca.installation_info";

}  // namespace

InstallationInfo::InstallationInfo(const zolt::AdGuid& guid)
    : guid_(guid), logger_(zolt::getLogger(kLogger)) {}

InstallationInfo::InstallationInfo(const std::string& installationId)
    : installationId_(installationId), logger_(zolt::getLogger(kLogger)) {}

InstallationInfo::InstallationInfo(const std::string& installationName, bool)
    : name_(installationName), logger_(zolt::getLogger(kLogger)) {}

InstancePtr InstallationInfo::GetInstance() const {
  std::list<zolt::InterfaceDescription> addresses;
  zolt::GetIpAddresses(addresses, zolt::IF_FILTER_UP, false);
  return GetInstance(addresses);
}

InstancePtr InstallationInfo::GetInstance(
    const std::list<zolt::InterfaceDescription>& addresses) const {
  const std::string preferred = zolt::Props().getProperty("preferred.audit.store", "");
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "preferred.audit.store: %s", preferred.c_str());

  std::string site, domain, forest;
  try {
    site = zolt::loadSetting("site", false);
    domain = zolt::loadSetting("domain", false);
    forest = zolt::loadSetting("forest", false);
    if (site.empty()) {
      ZOLT_LOG(logger_, zolt::Logger::WARN,
               "This machine does not belong to any configured site.  Please check your site "
               "configuration in Active Directory Sites and Services");
    }
    if (domain.empty()) {
      ZOLT_LOG(logger_, zolt::Logger::WARN,
               "This machine does not join to any domain. Please make sure you have joined "
               "domain.");
    }
    if (forest.empty()) {
      ZOLT_LOG(logger_, zolt::Logger::WARN,
               "This machine does not belong to any forest. Please make sure you have joined "
               "domain.");
    }
  } catch (...) {
    ZOLT_LOG(logger_, zolt::Logger::WARN,
             "Exception when trying to open kset.site/kset.domain/kset.forest. Please check your "
             "site/domain configuration in Active Directory Sites and Services and make sure "
             "you have joined domain.");
  }

  if (logger_->isLevelEnabled(zolt::Logger::DEBUG)) {
    std::list<std::string> dotted;
    for (const auto& a : addresses) dotted.push_back(zolt::InetNToA(a.ipAddress));
    ZOLT_LOG(logger_, zolt::Logger::DEBUG,
             "Looking for an instance matching our site '%s' or IP address(es) %s", site.c_str(),
             zolt::StringListToString(dotted).c_str());
  }

  // Address pass: the first address that an instance holds decides.
  for (const auto& a : addresses) {
    const uint32_t wire = static_cast<uint32_t>(a.ipAddress);
    const uint32_t address = ntohl(wire);
    InstancePtr best;
    int bestBits = 0;
    for (const auto& instance : instances_) {
      if (!instance->ContainsUnixAffinity()) continue;
      if (instance->GetName() == preferred) {
        ZOLT_LOG(logger_, zolt::Logger::DEBUG,
                 "Using instance %s base on the setting of \"preferred.audit.store\"",
                 instance->GetName().c_str());
        best = instance;
        break;
      }
      int bits = instance->Contains(address);
      if (bits >= 1) {
        ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Instance %s contains %u with %d mask bits",
                 instance->GetName().c_str(), wire, bits);
        if (bits > bestBits) {
          best = instance;
          bestBits = bits;
        }
      }
    }
    if (best) return best;
  }

  // Site pass.
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "No explicit subnet match found for this computer");
  InstancePtr result;
  for (const auto& instance : instances_) {
    if (!instance->ContainsUnixAffinity() || !instance->Contains(site, std::string())) continue;
    result = instance;
    if (instance->Contains(site, forest)) {
      ZOLT_LOG(logger_, zolt::Logger::DEBUG,
               "Using instance '%s' based on matching site name of '%s@%s'",
               instance->GetName().c_str(), site.c_str(), forest.c_str());
      break;
    }
    ZOLT_LOG(logger_, zolt::Logger::DEBUG,
             "Instance '%s' looks good on matching site name of '%s', use it if no better one",
             instance->GetName().c_str(), site.c_str());
  }
  return result;
}

std::string InstallationInfo::VazHostName(const zolt::LoggerPtr& logger) {
  try {
    return zolt::lower(zolt::loadSetting("prew2k.host", false)) + "$";
  } catch (const std::exception&) {
    const std::string host = zolt::lower(zolt::loadSetting("host", false));
    size_t dot = host.find('.');
    if (dot != std::string::npos) return host.substr(0, dot);
    ZOLT_LOG(logger, zolt::Logger::ERROR, "No dots found in the joinname %s.", host.c_str());
    return host;
  }
}

bool InstallationInfo::lessThanInstanceList(const InstanceList& a, const InstanceList& b) {
  if (a.size() != b.size()) return a.size() < b.size();
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    const std::string ta = (*ia)->ToString(), tb = (*ib)->ToString();
    if (ta != tb) return ta < tb;
  }
  return false;
}

bool InstallationInfo::lessThan(const InstallationInfo& a, const InstallationInfo& b) {
  if (a.name_ != b.name_) return a.name_ < b.name_;
  if (a.installationId_ != b.installationId_) return a.installationId_ < b.installationId_;
  return lessThanInstanceList(a.instances_, b.instances_);
}

bool InstallationInfo::equivalent(const InstallationInfo& a, const InstallationInfo& b) {
  return !lessThan(a, b) && !lessThan(b, a);
}

bool InstallationInfo::lessThanSP(const std::shared_ptr<InstallationInfo>& a,
                                  const std::shared_ptr<InstallationInfo>& b) {
  return lessThan(*a, *b);
}

}  // namespace brisca
