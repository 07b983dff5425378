// Well-known SIDs and the relative identifiers of a domain's well-known
// accounts and groups, as [MS-DTYP] 2.4.2.4 gives them.
#ifndef OSTREL_ULMO_WELL_KNOWN_SIDS_H
#define OSTREL_ULMO_WELL_KNOWN_SIDS_H

#include <cstdint>

namespace torvic {

namespace WELL_KNOWN_SID {
constexpr const char* ANONYMOUS = "S-1-5-7";
constexpr const char* ACCOUNT_OPERATORS = "S-1-5-32-548";
constexpr const char* AUTHENTICATED_USERS = "S-1-5-11";
constexpr const char* ADMINISTRATORS = "S-1-5-32-544";
constexpr const char* GUESTS = "S-1-5-32-546";
constexpr const char* BACKUP_OPERATORS = "S-1-5-32-551";
constexpr const char* USERS = "S-1-5-32-545";
constexpr const char* CREATOR_GROUP = "S-1-3-1";
constexpr const char* CREATOR_OWNER = "S-1-3-0";
constexpr const char* OWNER_RIGHTS = "S-1-3-4";
constexpr const char* ENTERPRISE_DOMAIN_CONTROLLERS = "S-1-5-9";
constexpr const char* INTERACTIVE = "S-1-5-4";
constexpr const char* LOCAL_SERVICE = "S-1-5-19";
constexpr const char* PERFORMANCE_MONITOR_USERS = "S-1-5-32-558";
constexpr const char* NETWORK_CONFIGURATION_OPERATORS = "S-1-5-32-556";
constexpr const char* NETWORK_SERVICE = "S-1-5-20";
constexpr const char* NETWORK = "S-1-5-2";
constexpr const char* PRINT_OPERATORS = "S-1-5-32-550";
constexpr const char* PRINCIPAL_SELF = "S-1-5-10";
constexpr const char* POWER_USERS = "S-1-5-32-547";
constexpr const char* RESTRICTED_CODE = "S-1-5-12";
constexpr const char* REMOTE_DESKTOP_USERS = "S-1-5-32-555";
constexpr const char* REPLICATORS = "S-1-5-32-552";
constexpr const char* PRE_WINDOWS_2000_COMPATIBLE_ACCESS = "S-1-5-32-554";
constexpr const char* SERVER_OPERATORS = "S-1-5-32-549";
constexpr const char* SERVICE = "S-1-5-6";
constexpr const char* LOCAL_SYSTEM = "S-1-5-18";
constexpr const char* EVERYONE = "S-1-1-0";
}  // namespace WELL_KNOWN_SID

namespace WELL_KNOWN_RID {
constexpr uint32_t ADMINISTRATOR = 500;
constexpr uint32_t GUEST = 501;
constexpr uint32_t DOMAIN_ADMINS = 512;
constexpr uint32_t DOMAIN_USERS = 513;
constexpr uint32_t DOMAIN_GUESTS = 514;
constexpr uint32_t DOMAIN_COMPUTERS = 515;
constexpr uint32_t DOMAIN_CONTROLLERS = 516;
constexpr uint32_t SCHEMA_ADMINS = 518;
constexpr uint32_t ENTERPRISE_ADMINS = 519;
constexpr uint32_t GP_CREATER_OWNERS = 520;
constexpr uint32_t RAS_IAS_SERVERS = 553;
}  // namespace WELL_KNOWN_RID

}  // namespace torvic

#endif
