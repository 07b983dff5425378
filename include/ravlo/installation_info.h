// An audit installation as published in the directory (a connection point
// object whose "keywords" hold Version, InstallationId and InstallationName
// and whose "ServiceBindingInformation" values are its audit stores), and the
// choice of the store that serves this host.
#ifndef OSTREL_RAVLO_INSTALLATION_INFO_H
#define OSTREL_RAVLO_INSTALLATION_INFO_H

#include <list>
#include <memory>
#include <string>

#include "ravlo/audit_store_instance.h"
#include "zolt/directory_guid.h"
#include "zolt/getip.h"
#include "zolt/log.h"

namespace brisca {

class InstallationInfo {
 public:
  static const char* const SERVICE_BINDING_INFORMATION_ATTRIBUTE;  // "ServiceBindingInformation"
  static const char* const BRISCA_INSTALLATION_VERSION_KEYWORD;    // "Version"
  static const std::string BRISCA_INSTALLATION_VERSION_VALUE;      // "Quorvane.Brisca.Installation.1"
  static const char* const INSTALLATION_ID_KEYWORD;                // "InstallationId"
  static const char* const INSTALLATION_NAME_KEYWORD;              // "InstallationName"

  // To be loaded by the object's GUID, by installation id, or by name (the
  // flag only tells the constructors apart).
  explicit InstallationInfo(const zolt::AdGuid& guid);
  explicit InstallationInfo(const std::string& installationId);
  InstallationInfo(const std::string& installationName, bool byName);

  // The store serving this host, null when none does. Reads the property
  // "preferred.audit.store" and the settings site, domain and forest, lists
  // the host's IPv4 addresses (interfaces up, loopback left out), then:
  //  - for the first address that any instance with Unix affinity holds: the
  //    preferred store if it has Unix affinity, else the longest mask (ties
  //    keep the earlier instance);
  //  - failing that, by site: the first instance listing site@forest, else
  //    the last listing the site.
  InstancePtr GetInstance() const;
  // The same with the addresses given, in the system's interface order.
  InstancePtr GetInstance(const std::list<zolt::InterfaceDescription>& addresses) const;

  std::string GetInstallationId() const { return installationId_; }
  std::string GetName() const { return name_; }
  std::string GetDn() const { return dn_; }
  zolt::AdGuid GetAdGuid() const { return guid_; }
  InstanceList GetInstances() const { return instances_; }

  // This host's directory account name: the pre-Windows 2000 host setting
  // lower-cased with "$", else the host setting's first label.
  static std::string VazHostName(const zolt::LoggerPtr& logger);

  // By name, then id, then instance list (shorter first, then element texts).
  static bool lessThan(const InstallationInfo& a, const InstallationInfo& b);
  static bool equivalent(const InstallationInfo& a, const InstallationInfo& b);
  static bool lessThanInstanceList(const InstanceList& a, const InstanceList& b);
  static bool lessThanSP(const std::shared_ptr<InstallationInfo>& a,
                         const std::shared_ptr<InstallationInfo>& b);

 protected:
  zolt::AdGuid guid_;
  std::string installationId_;
  std::string name_;
  InstanceList instances_;
  std::string dn_;
  zolt::LoggerPtr logger_;
};

}  // namespace brisca

#endif
