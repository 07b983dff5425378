#include "tools/directory/common/dlu/dlu_bind.h"

#include <krb5/krb5.h>
#include <ldap.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include <iostream>
#include <memory>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"
#include "platform/libmirx/torvic_setting.h"
#include "platform/libulmo/ldap/ldap_connection.h"
#include "platform/libulmo/time_sync.h"
#include "platform/libulmo/zone/host_join.h"
#include "platform/libulmo/zone/zone_store.h"
#include "tools/directory/common/dlu/dlu.h"
#include "tools/directory/common/dlu/dlu_delete.h"
#include "tools/directory/common/exit_codes.h"
#include "tools/directory/common/idlinkd_status.h"
#include "tools/directory/common/ulmoutils/ulmoutils.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {
namespace DLU {

namespace {

LoggerPtr engineLogger() { return getLogger("base.update"); }

std::unique_ptr<ExtSchema> gSchema;
bool gWorkstation = false;

// The configuration file may hold the join's settings too; its first use
// loads them.
std::string Setting(const char* name) {
  Props(false, false);
  std::string value = loadSetting(name, false);
  if (value.empty()) {
    std::string text = std::string("no value for ") + name;
    throw NotFoundException(0, text.c_str(), __FILE__, __LINE__, "torvic::NotFoundException");
  }
  return value;
}

bool CredentialsRefused(krb5_error_code rc) {
  return rc == KRB5KDC_ERR_PREAUTH_FAILED || rc == KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN ||
         rc == KRB5KRB_AP_ERR_BAD_INTEGRITY || rc == KRB5KDC_ERR_CLIENT_REVOKED ||
         rc == KRB5KDC_ERR_KEY_EXP;
}

// The zone object named `zone` below any "Program Data" container of the
// domain; null when none.
ADObject FindZone(const std::string& zone) {
  return FindFirst(*domainBind,
                   "(&(objectClass=container)(cn=" + LdapFilterEscape(zone) + ")(displayName=" +
                       LdapFilterEscape(zonestore::ZONE_VERSION_MARKER) + "*))",
                   "");
}

}  // namespace

int CreateADBinding(std::string& user, Shredder& password, const std::string& zone) {
  CloseBindings();
  std::string domain, zoneName = zone, schemaSetting;
  try {
    domain = Setting(SETTING_DOMAIN_NAME);
    if (zoneName.empty()) {
      schemaSetting = GetSetting(SETTING_SCHEMA, "");
      zoneName = Setting(SETTING_ZONE_REALNAME);
    }
  } catch (const std::exception& e) {
    return Refuse(std::string("error reading QHN setting.  ") + e.what(),
                  ERR_DIRMODIFY::ERROR_READING_QHN_SETTING);
  }
  std::string ccName;
  try {
    bool interactive = isatty(0) != 0;
    bool useCache = DetermineCredentials(user, password, ccName, domain, interactive);
    void* token = &gSchema;
    domainBind = useCache ? [&] {
      auto b = std::make_shared<ADBinding>(domain, ccName, false, "");
      b->connect();
      return b;
    }()
                          : getBindingPtr(CCN_USER, domain, user, password, ccName, "", false,
                                          interactive, token);
    domainBind->connectToWritable();
  } catch (const KerberosException& e) {
    if (!CredentialsRefused(e.rc())) throw;
    CloseBindings();
    return Refuse("Error: Invalid user or password", ERR_COMMON::USERNAME_PASSWORD_INCORRECT);
  } catch (const DNSUnavailableException& e) {
    CloseBindings();
    return Refuse("Error: Cannot find a writable domain controller for " + domain + ": " + e.what(),
                  ERR_COMMON::CANNOT_FIND_READ_WRITE);
  } catch (const LDAPException& e) {
    if (e.rc() != LDAP_SERVER_DOWN && e.rc() != LDAP_CONNECT_ERROR && e.rc() != LDAP_TIMEOUT) throw;
    CloseBindings();
    return Refuse("Error: Cannot find a writable domain controller for " + domain + ": " + e.what(),
                  ERR_COMMON::CANNOT_FIND_READ_WRITE);
  }
  Progress("Using writable domain controller: " + domainBind->getServer());

  gWorkstation = zone.empty() && strcasecmp(schemaSetting.c_str(), kZonefreeZone) == 0;
  if (gWorkstation) {
    zoneBind = domainBind;
    Progress("Using Zonefree schema");
    return 0;
  }
  ADObject found = FindZone(zoneName);
  if (found.isNull()) {
    CloseBindings();
    return Refuse("Error: Unable to find zone " + zoneName, ERR_COMMON::UNABLE_FIND_ZONE);
  }
  std::string marker = found.getString("displayName", "");
  int version = atoi(marker.c_str() + strlen(zonestore::ZONE_VERSION_MARKER));
  if (version < 2) {
    CloseBindings();
    return Refuse("Error: Hestrane 1.0 zones are no longer supported", ERR_DIRMODIFY::HESTRANE_1_0_ZONES);
  }
  zoneBind = domainBind;
  gSchema = std::make_unique<ExtSchema>(GetZoneObject(found.dn(), domain, zoneBind.get(), "", "", false));
  zoneSchema = gSchema.get();
  std::string schema = zoneSchema->zoneProperty(zonestore::PROP_SCHEMA);
  Progress("Using " + (schema.empty() ? std::string(zonestore::SCHEMA_DYNAMIC) : schema) + " schema");
  // The daemon's cache purges, when it runs.
  if (session == nullptr && idlinkdIsRunning(GetIdlinkdStatus())) {
    try {
      CreateSession(gProgramName);
    } catch (const std::exception& e) {
      TORVIC_LOG(engineLogger(), Logger::DEBUG, "No daemon session: %s", e.what());
    }
  }
  return 0;
}

bool isWorkstationMode() { return gWorkstation; }

void CloseBindings() {
  zoneSchema = nullptr;
  gSchema.reset();
  zoneBind.reset();
  domainBind.reset();
  gWorkstation = false;
}

int doSyncTime(syncTimeOptions&) {
  Props(false, false);
  static const std::string domain = GetSetting(SETTING_DOMAIN_NAME, "");
  static const std::string site = GetSetting(SETTING_MACHINE_SITE, "");
  Progress("Sync to domain " + domain);
  Progress("Domain in site " + site);
  try {
    return domainSetTime(domain, site) == 0 ? 0 : 4;
  } catch (const LDAPException& e) {
    TORVIC_LOG(engineLogger(), Logger::WARN, "Can't set time. %s", e.what());
    if (e.rc() == 0) return 0;
    throw LDAPException(e.rc(), e.what(), __FILE__, __LINE__, "LDAPException");
  }
}

}  // namespace DLU
}  // namespace torvic
