// The diagnostics context every linkstat task works on: the persisted join
// settings, the directory bindings (made once, a failure remembered with its
// text and exit code) and the local keytab's newest key version.
#ifndef OSTREL_TOOLS_DIRECTORY_LINKSTAT_LINKSTAT_CONTEXT_H
#define OSTREL_TOOLS_DIRECTORY_LINKSTAT_LINKSTAT_CONTEXT_H

#include <stdint.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/libmirx/kerberos.h"
#include "platform/libulmo/ldap/ad_binding.h"
#include "tools/directory/linkstat/identifier.h"
#include "ulmo/ad_object.h"

// The text of a value that cannot be obtained.
extern const char UNAVAILABLE[];
// The indentation strings of nested report lines: 0, 2, 4, 6 and 8 blanks.
extern const char INDENT0[];
extern const char INDENT1[];
extern const char INDENT2[];
extern const char INDENT3[];
extern const char INDENT4[];


class LinkstatContext {
 public:
  LinkstatContext(Identifier* id, const char* domain);
  ~LinkstatContext();
  LinkstatContext(const LinkstatContext&) = delete;
  LinkstatContext& operator=(const LinkstatContext&) = delete;

  void allocContext();
  // The directory binding, or null (bindFailed, errorMessage, errorCode).
  std::shared_ptr<ADBinding> getAuthenticatedBinding(const char* server, std::ostream* verbose);
  std::shared_ptr<ADBinding> getGCBinding(const char* server, std::ostream* verbose);
  // Newest key version of the target realm's keys in the keytab; throws
  // KerberosException ("no keys found", scan failures).
  uint32_t GetLocalKeyVersion(std::ostream* verbose);

  std::unique_ptr<KerberosContext> krbContext;
  std::unique_ptr<KerberosCCache> credCache;
  Identifier* identifier;
  bool domainGiven = false;
  bool isJoined = false;
  std::string joinedDomain;
  std::string hostName;
  std::string preW2KName;
  std::string domain;
  std::string forestName;
  std::string site;
  std::string configNC;
  bool dcIsW2K = false;
  bool bindFailed = false;
  std::string errorMessage;
  int32_t errorCode = 0;
  std::shared_ptr<ADBinding> binding;
  bool gcFailed = false;
  std::shared_ptr<ADBinding> gcBinding;
  torvic::ADObjectList standardZones;
  torvic::ADObjectList rfc2307Zones;
  torvic::ADObjectList sfuZones;
  bool zonesLoaded = false;

 private:
  std::shared_ptr<ADBinding> GetAuthenticatedBinding(const char* server, std::ostream* verbose);
  // The machine ticket the machine-credential binding uses, kept as long
  // as the context.
  std::shared_ptr<void> machineTicket_;
};

// A persisted setting; for the zone setting with `resolve`, the zone's
// display name. SafeLoadSetting answers `def` on any failure.
std::string SafeLoadSetting(LinkstatContext& ctx, const std::string& name, const std::string& def,
                            std::ostream* verbose, const char* server, bool resolve);
std::string InternalLoadSetting(LinkstatContext& ctx, const std::string& name, const std::string& def,
                                std::ostream* verbose, const char* server, bool resolve);
// The site of the server (or of this host in the domain), or UNAVAILABLE.
std::string locateSubnetSite(const std::string& domain, const std::string& knownSite, const std::string& server,
                             std::ostream* verbose);
std::string GetKeytabFileName();
std::string GetKConfFileName();

#endif
