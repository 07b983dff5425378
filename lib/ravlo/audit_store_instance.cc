#include "ravlo/audit_store_instance.h"

#include <strings.h>

#include <exception>

#include "ravlo/service_locator.h"
#include "zolt/crammed_attribute.h"
#include "zolt/zolt_string.h"

namespace brisca {

const char* const INSTANCE_NAME_KEYWORD = "InstanceName";
const char* const SITE_NAME_KEYWORD = "SiteName";
const char* const SUBNET_NAME_KEYWORD = "Subnet";
const char* const TRUSTED_AGENTS_KEYWORD = "TrustedAgents";
const char* const TRUSTED_SERVERS_KEYWORD = "TrustedServers";
const char* const BINDING_INFO_KEYWORD = "BindingInfo";
const char* const BINDING_TYPE_KEYWORD = "BindingType";
const char* const BINDING_TYPE_SERVICE_INSTANCE = "1";
const char* const NON_ACTIVE_BINDING_INFO_KEYWORD = "NonActiveBindingInfo";
const char* const AGENT_SITE_AFFINITY_KEYWORD = "AgentSiteAffinity";
const char* const SYSTEM_TYPE_AFFINITY_KEYWORD = "SystemTypeAffinity";
const char* const LOGGER_NAME = "brisca.instance";
const char* const SYSTEM_TYPE_AFFINITY_ALL = "0";
const char* const SYSTEM_TYPE_AFFINITY_UNIX = "2";

Instance::Instance(const std::string& packed) : logger_(zolt::getLogger(LOGGER_NAME)) {
  auto attributes = zolt::CrammedAttribute::Decode(packed);
  for (const auto& a : *attributes) {
    const std::string& name = a->GetName();
    const std::string& value = a->GetValue();
    if (name == INSTANCE_NAME_KEYWORD) {
      name_ = value;
    } else if (name == INSTANCE_GUID_KEYWORD) {
      guid_ = value;
    } else if (name == SITE_NAME_KEYWORD) {
      sites_.push_back(value);
    } else if (name == SUBNET_NAME_KEYWORD) {
      subnets_.push_back(std::make_shared<zolt::Subnet>(value));
    } else if (name == TRUSTED_AGENTS_KEYWORD) {
      trustedAgents_.push_back(std::make_shared<zolt::AdGuid>(value));
    } else if (name == TRUSTED_SERVERS_KEYWORD) {
      trustedServers_.push_back(std::make_shared<zolt::AdGuid>(value));
    } else if (name == BINDING_INFO_KEYWORD) {
      bindingInfo_ = value;
    } else if (name == BINDING_TYPE_KEYWORD) {
      bindingType_ = value;
    } else if (name == NON_ACTIVE_BINDING_INFO_KEYWORD) {
      nonActiveBindingInfo_.push_back(value);
    } else if (name == SYSTEM_TYPE_AFFINITY_KEYWORD) {
      systemTypeAffinity_ = value;
    } else if (name == AGENT_SITE_AFFINITY_KEYWORD) {
      agentSiteAffinity_ = value == "True";
    } else {
      ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Ignoring unsupported crammed attribute '%s'",
               a->ToString().c_str());
    }
  }
}

void Instance::CreateInstances(const char* const* values, InstanceList& out) {
  zolt::LoggerPtr logger = zolt::getLogger(LOGGER_NAME);
  for (; values != nullptr && *values != nullptr; ++values) {
    try {
      auto instance = std::make_shared<Instance>(*values);
      if (instance->bindingType_ == BINDING_TYPE_SERVICE_INSTANCE) {
        ZOLT_LOG(logger, zolt::Logger::DEBUG, "Adding %s", instance->ToString().c_str());
        out.push_back(instance);
      } else {
        ZOLT_LOG(logger, zolt::Logger::DEBUG,
                 "Skipping service binding information %s because the binding type isn't a "
                 "service instance",
                 instance->name_.c_str());
      }
    } catch (const std::exception& e) {
      ZOLT_LOG(logger, zolt::Logger::DEBUG, "Skipping service binding information '%s': %s",
               *values, e.what());
    }
  }
}

int Instance::Contains(uint32_t address) const { return subnets_.Contains(address); }

bool Instance::Contains(const std::string& site, const std::string& forest) const {
  const std::string siteAtForest = site + "@" + forest;
  for (const auto& entry : sites_) {
    if (forest.empty()) {
      if (entry.size() >= site.size() &&
          strncasecmp(entry.c_str(), site.c_str(), site.size()) == 0 &&
          (entry.size() == site.size() || entry.find('@') == site.size())) {
        return true;
      }
    } else if (zolt::strcaseequal(entry, siteAtForest)) {
      return true;
    }
  }
  return false;
}

bool Instance::ContainsUnixAffinity() const {
  return systemTypeAffinity_.empty() || systemTypeAffinity_ == SYSTEM_TYPE_AFFINITY_ALL ||
         systemTypeAffinity_ == SYSTEM_TYPE_AFFINITY_UNIX;
}

std::string Instance::ToString() const {
  std::string out;
  out.reserve(1024);
  out += "Instance name=" + name_;
  out += ", guid=" + guid_;
  out += ", bindingInfo=" + bindingInfo_;
  out += ", bindingType=" + bindingType_;
  out += ", sites=" + zolt::StringListToFormattedString(sites_);
  out += ", subnets=" + subnets_.ToString();
  out += ", trustedAgents=" + trustedAgents_.ToString();
  out += ", trustedServers=" + trustedServers_.ToString();
  out += ", agentSiteAffinity=" + zolt::booltostr(agentSiteAffinity_);
  out += ", systemTypeAffinity=" + systemTypeAffinity_;
  return out;
}

}  // namespace brisca
