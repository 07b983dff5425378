#include "ravlo/installation_info.h"

#include <arpa/inet.h>

#include <exception>

#include "zolt/crammed_attribute.h"
#include "zolt/distinguished_name.h"
#include "zolt/inet.h"
#include "zolt/quil_calls.h"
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

// The attributes every loader asks for.
const char* kAttributes[] = {"keywords", "ServiceBindingInformation", "_dn", nullptr};

// The first fields of the library's search information.
struct SearchInfoView {
  unsigned long count;
  unsigned long spare[15];
};

// An attribute's values, released with the list.
class StringList {
 public:
  ~StringList() { zolt::QuilDynamicLoader::GetInstance()->qhnFreeStringList(values_); }
  char*** out() { return &values_; }
  const char* const* get() const { return values_; }

 private:
  char** values_ = nullptr;
};

}  // namespace

void InstallationInfo::Load() {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  qhnSession* session = nullptr;
  int rc = q->qhnSessionOpen(1, 21, &session);
  if (rc != 0) zolt::ThrowQuil(rc, "Unable to connect to idlinkd", __FILE__, __LINE__);
  try {
    if (!installationId_.empty()) {
      LoadFromInstallationId(session);
    } else if (!name_.empty()) {
      LoadFromInstallationName(session);
    } else {
      LoadFromGuid(session);
    }
  } catch (...) {
    q->qhnSessionClose(session);
    throw;
  }
  q->qhnSessionClose(session);
}

void InstallationInfo::LoadFromInstallationId(qhnSession* session) {
  if (installationId_.empty()) ZOLT_THROW(SystemException, 0, "InstallationId is missing");
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Finding installation based on installation id '%s'",
           installationId_.c_str());
  LoadBySearch(session, INSTALLATION_ID_KEYWORD, installationId_, "ID", false);
}

void InstallationInfo::LoadFromInstallationName(qhnSession* session) {
  if (name_.empty()) ZOLT_THROW(SystemException, 0, "InstallationName is missing");
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Finding installation based on installation name '%s'",
           name_.c_str());
  LoadBySearch(session, INSTALLATION_NAME_KEYWORD, name_, "name", true);
}

void InstallationInfo::LoadBySearch(qhnSession* session, const char* keyword,
                                    const std::string& value, const char* what,
                                    bool catalogOnly) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  const std::string filter = "(&(keywords=" + std::string(BRISCA_INSTALLATION_VERSION_KEYWORD) +
                             ":" + zolt::DN::escapeFilterValue(BRISCA_INSTALLATION_VERSION_VALUE) +
                             ")(keywords=" + keyword + ":" + zolt::DN::escapeFilterValue(value) +
                             "))";
  qhnLdapSearchHandle* search = nullptr;
  int rc = catalogOnly ? q->qhnLdapSearchOpen(session, "$", filter.c_str(), "", kAttributes, 2,
                                              0, 0, &search)
                       : zolt::ldapSearchGCDC(session, "", filter.c_str(), kAttributes, 2, 0, 0,
                                              &search);
  if (rc != 0) {
    if (search != nullptr) q->qhnLdapSearchClose(search);
    zolt::ThrowQuil(rc, "Unable to search for installation information in Active Directory",
                    __FILE__, __LINE__);
  }
  const std::string notFound =
      zolt::ExceptionText("No installations found with %s '%s'", what, value.c_str());
  SearchInfoView info = {};
  rc = q->qhnLdapSearchInfo(search, reinterpret_cast<qhnSearchInfo*>(&info));
  if (rc != 0 || info.count == 0) {
    q->qhnLdapSearchClose(search);
    if (rc != 0) zolt::ThrowQuil(rc, notFound, __FILE__, __LINE__);
    throw zolt::QuilException(0, notFound.c_str(), __FILE__, __LINE__, "QuilException", true);
  }
  qhnObject* object = nullptr;
  rc = q->qhnLdapSearchNext(search, &object);
  if (rc != 0) {
    q->qhnLdapSearchClose(search);
    zolt::ThrowQuil(rc, notFound, __FILE__, __LINE__);
  }
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Found installation based on matching %s of '%s'",
           keyword, value.c_str());
  try {
    Load(session, object);
  } catch (...) {
    q->qhnFreeObject(object);
    q->qhnLdapSearchClose(search);
    throw;
  }
  q->qhnFreeObject(object);
  q->qhnLdapSearchClose(search);
}

void InstallationInfo::LoadFromGuid(qhnSession* session) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  ZOLT_LOG(logger_, zolt::Logger::DEBUG, "Determining installation based on guid");
  const std::string dn = guid_.GetGuid().toSwappedDN();
  qhnObject* object = nullptr;
  int rc = q->qhnLdapFetch(session, guid_.GetDomain().c_str(), dn.c_str(), kAttributes, &object);
  if (rc != 0) {
    zolt::ThrowQuil(rc, "Unable to find installation SCP with GUID " + guid_.GetGuid().toMSString(),
                    __FILE__, __LINE__);
  }
  try {
    Load(session, object);
  } catch (...) {
    q->qhnFreeObject(object);
    throw;
  }
  q->qhnFreeObject(object);
}

void InstallationInfo::Load(qhnSession* session, qhnObject* object) {
  zolt::QuilDynamicLoader* q = zolt::QuilDynamicLoader::GetInstance();
  char* dn = nullptr;
  int rc = q->qhnGetAttributeStr(session, object, "_dn", &dn);
  if (rc != 0) zolt::ThrowQuil(rc, "Unable to get distinguished name", __FILE__, __LINE__);
  dn_ = dn != nullptr ? dn : "";
  q->qhnFreeString(dn);

  {
    StringList keywords;
    unsigned long count = 0;
    rc = q->qhnGetAttributeList(session, object, "keywords", keywords.out(), &count);
    if (rc != 0) {
      zolt::ThrowQuil(rc, "Unable to get keywords attribute for " + dn_, __FILE__, __LINE__);
    }
    auto pairs = zolt::CrammedAttribute::DecodeAttributes(keywords.get());
    const std::string version = pairs->GetValue(BRISCA_INSTALLATION_VERSION_KEYWORD);
    if (version != BRISCA_INSTALLATION_VERSION_VALUE) {
      ZOLT_THROW(SystemException, 0, "Object %s doesn't have the expected version %s",
                 dn_.c_str(), version.c_str());
    }
    installationId_ = pairs->GetValue(INSTALLATION_ID_KEYWORD);
    name_ = pairs->GetValue(INSTALLATION_NAME_KEYWORD);
  }
  if (name_.empty()) {
    ZOLT_THROW(SystemException, 0, "Object %s is missing %s keyword", dn_.c_str(),
               INSTALLATION_NAME_KEYWORD);
  }

  StringList bindings;
  unsigned long count = 0;
  rc = q->qhnGetAttributeList(session, object, SERVICE_BINDING_INFORMATION_ATTRIBUTE,
                              bindings.out(), &count);
  if (rc != 0) {
    zolt::ThrowQuil(rc, "Unable to get ServiceBindingInformation attribute for " + dn_, __FILE__,
                    __LINE__);
  }
  Instance::CreateInstances(bindings.get(), instances_);
}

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
