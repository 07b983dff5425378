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
#include "zolt/quilloader.h"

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

  // Opens a client API session and loads by id, else by name, else by GUID.
  // Failures throw zolt::QuilException (a failed call, with the code's text)
  // or zolt::SystemException (a missing key, a wrong object); the session is
  // closed on every path.
  void Load();
  // Search by id: the global catalog, then the joined domain.
  void LoadFromInstallationId(qhnSession* session);
  // Search by name: the global catalog only.
  void LoadFromInstallationName(qhnSession* session);
  void LoadFromGuid(qhnSession* session);
  // Fills the fields from one installation object and appends its stores.
  void Load(qhnSession* session, qhnObject* object);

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
  // Finds the first installation whose keyword `keyword` is `value`.
  void LoadBySearch(qhnSession* session, const char* keyword, const std::string& value,
                    const char* what, bool catalogOnly);

  zolt::AdGuid guid_;
  std::string installationId_;
  std::string name_;
  InstanceList instances_;
  std::string dn_;
  zolt::LoggerPtr logger_;
};

}  // namespace brisca

#endif
