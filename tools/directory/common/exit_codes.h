// The exit codes of the directory-client tools and their messages: one
// common family, whose codes mean the same in every tool (6 to 155), and one
// family per tool for its own failures, each starting again at 156. Code 0
// is success; 1 to 5 belong to no family.
//
// Each family is a namespace with NAME_NO (its codes), ERR_VALUE (its rows
// in ascending order) and ERR_DESC (code to message), all filled during
// static initialisation, family by family in the order below, and only
// read afterwards. Messages carry no line end. NAME_NO has int as its
// underlying type, so any code a tool computes may be held and looked up.
#ifndef OSTREL_TOOLS_DIRECTORY_COMMON_EXIT_CODES_H
#define OSTREL_TOOLS_DIRECTORY_COMMON_EXIT_CODES_H

#include <map>
#include <string>
#include <utility>

// The codes that mean the same in every tool.
namespace ERR_COMMON {
enum NAME_NO : int {
  SUCCESS = 0,
  OTHER_MISC_ERRORS = 6,
  USAGE_ERROR = 7,
  ABORTED_BY_USER = 8,
  ROOT_PRIVILEGE_REQUIRED = 9,
  MACHINE_NOT_JOINED = 10,
  MACHINE_JOINED = 11,
  MACHINE_JOINED_ANOTHER_DOMAIN = 12,
  IDLINKD_NOT_RUNNING = 13,
  IDLINKD_RUNNING_DISCONNECTED_MODE = 14,
  FAILED_START_IDLINKD = 15,
  DNS_SERVER_DOWN = 16,
  GENERIC_DNS_PROBLEM = 17,
  DOMAIN_NAME_NOT_FOUND = 18,
  USERNAME_PASSWORD_INCORRECT = 19,
  ACCOUNT_DISABLED = 20,
  ACCOUNT_EXPIRED = 21,
  ACCOUNT_ALREADY_EXISTS = 22,
  ACCOUNT_NOT_FOUND = 23,
  ACCOUNT_PASSWORD_EXPIRED = 24,
  UNABLE_FIND_ZONE = 25,
  INVALID_CONTAINER = 26,
  PERMISSION_DENIED = 27,
  CLOCK_SKEW_ERROR_BETWEEN = 28,
  INVALID_COMPUTER_ACCOUNT = 29,
  INVALID_CREDENTIALS = 30,
  SERVICE_TICKET_NOT_VALID = 31,
  POLICY_NOT_MATCHED = 32,
  PASSWORD_CHANGE_REJECTED = 33,
  WORKSTATION_DENIED = 34,
  AD_USER_NOT_FOUND = 35,
  AD_GROUP_NOT_FOUND = 36,
  UNABLE_STOP_IDLINKD = 38,
  USER_EXCEEDED_HIS_JOIN = 39,
  OPEN_FILE_FAILED = 40,
  CANNOT_READ_FILE = 41,
  CANNOT_COPY_FILE = 42,
  FETCH_DISTINGUISH_NAME_FAILED = 43,
  BIND_DOMAIN_FAILED = 44,
  CREDENTIALS_NOT_FOUND = 45,
  CREDENTIALS_EXPIRED = 46,
  USER_NAME_TOO_LONG = 47,
  COMPUTER_NAME_TOO_LONG = 48,
  NETWORK_NOT_READY = 49,
  INVALID_SERVER_NAME_ENCOUNTERED = 50,
  USER_NOT_FOUND_ZONE = 52,
  GROUP_NOT_FOUND_ZONE = 53,
  CANNOT_FIND_READ_WRITE = 54,
  KERBEROS_POLICY_ERROR_FAST = 55,
  PRINCIPAL_S_TGT_REVOKED = 56,
  SPN_VIOLATES_ACTIVE_DIRECTORY = 57,
  UNABLE_CONNECT_DOMAIN_CONTROLLER = 58,
  OPERATION_PROGRESS = 59,
  IO_EXCEPTION = 60,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[54];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_COMMON

// The domain join tool `hostenlist`.
namespace ERR_HOSTENLIST {
enum NAME_NO : int {
  ALTERNATE_ATTRIBUTE_MAPPING_FAILURE = 156,
  COMPUTER_FAILED_JOIN_DOMAIN = 157,
  STRONGER_AUTHENTICATION_METHOD_REQUIRED = 158,
  UNEXPECTED_REFERRAL_RESPONSE_USUALLY = 159,
  EACH_SPN_MUST_UNIQUE = 160,
  FAILED_CHANGE_DATA_DIRECTORY = 162,
  DOMAIN_NOT_SAME_FOREST = 163,
  MULTIPLE_ZONES_FOUND_SPECIFY = 164,
  PRECREATED_COMPUTER_MUST_LOCATED = 166,
  CLEANUP_QHN_HOSTENLIST_PROGRESS = 167,
  UPN_MUST_UNIQUE_ACROSS = 168,
  JOINING_NON_FIPS_COMPLIANT = 169,
  ZONE_SERVER_AD_DOMAIN = 170,
  COMPUTER_ZONE_ALREADY_EXISTS = 173,
  PALLIDOR_SCOPE_COMPUTER_ZONE = 174,
  PALLIDOR_STORE_DOESN_T = 175,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[16];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_HOSTENLIST

// The directory-client diagnostics tool `linkstat`.
namespace ERR_LINKSTAT {
enum NAME_NO : int {
  COMPUTER_ACCOUNT_PASSWORD_CHANGED = 156,
  KERBEROS_FORMAT_ERROR_READING = 157,
  SERVER_NAME_MUST_FULLY = 158,
  EXCEPTION_CAUGHT_WHILE_NTLM = 159,
  NTLM_AUTHENTICATION_FAILURE_CHECK = 160,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[5];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_LINKSTAT

// The domain leave tool `hostdelist`.
namespace ERR_HOSTDELIST {
enum NAME_NO : int {
  COULD_NOT_STOP_NIS = 156,
  CANNOT_DELETE_ALL_CONTENT = 157,
  FAILED_LEAVE_DOMAIN = 158,
  TIME_UNSYCHRONIZED_BETWEEN_DOMAIN = 159,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[4];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_HOSTDELIST

// The reload tool `linkrestart`.
namespace ERR_LINKRESTART {
enum NAME_NO : int {
  ERROR_RELOADING_OSTREL_CONF = 156,
  ERROR_RELOADING_MODULE = 157,
  ERROR_UPDATING_OSTREL_MANAGED = 158,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[3];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_LINKRESTART

// The dynamic DNS tool `nameregister`.
namespace ERR_NAMEREGISTER {
enum NAME_NO : int {
  CANNOT_LOCATE_DOMAIN_CONTROLLER = 156,
  INVALID_IP = 157,
  DNS_RECORD_ALREADY_EXISTS = 158,
  INVALID_INTERFACE_NAME = 160,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[4];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_NAMEREGISTER

// The domain finder `forestprobe`.
namespace ERR_FORESTPROBE {
enum NAME_NO : int {
  UNABLE_OBTAIN_IP_ADDRESS = 156,
  UNABLE_DETECT_SERVICE_DOMAIN = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_FORESTPROBE

// The password change tool `credchange`.
namespace ERR_CREDCHANGE {
enum NAME_NO : int {
  PASSWD_FILE_MISSING = 156,
  PASSWD_FILE_BUSY = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_CREDCHANGE

// The local account removal tool `acctprune`.
namespace ERR_ACCTPRUNE {
enum NAME_NO : int {
  CANNOT_LOAD_PASSWORD_FILE = 156,
  CANNOT_CHECK_DUPLICATED_LOCAL = 157,
  CANNOT_LOAD_GROUP_FILE = 158,
  CANNOT_CHECK_DUPLICATED_LOCAL_2 = 159,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[4];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_ACCTPRUNE

// A schema tool.
namespace ERR_ATTRCATALOG {
enum NAME_NO : int {
  CAN_T_FIND_DOMAIN = 156,
  COULD_NOT_GET_SCHEMA = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_ATTRCATALOG

// The audit-trail event sender `recordsubmit`.
namespace ERR_RECORDSUBMIT {
enum NAME_NO : int {
  GET_USER_NAME_FAILED = 156,
  SEND_AUDIT_TRAIL_FAILED = 157,
  UNKNOWN_TYPE_NAME = 158,
  LENGTH_AUDIT_TRAIL_CONTENT = 159,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[4];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_RECORDSUBMIT

// The supplementary group tool `groupsync`.
namespace ERR_GROUPSYNC {
enum NAME_NO : int {
  SETUID_FAILED = 156,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[1];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_GROUPSYNC

// The directory update tool `dirmodify` and the user and group update engine that `dirlookup` shares with it.
namespace ERR_DIRMODIFY {
enum NAME_NO : int {
  ERROR_READING_QHN_SETTING = 156,
  HESTRANE_1_0_ZONES = 157,
  USER_ALREADY_EXISTS_ZONE = 158,
  USER_ALREADY_EXISTS_ACTIVE = 159,
  FOUND_DUPLICATE_UID_USER = 160,
  CAN_T_FIND_QUORVANE = 161,
  DEFAULT_GROUP_NOT_SPECIFIED = 162,
  SPECIFY_CONTAINER_AD_OBJECT = 163,
  CAN_T_ADD_QUORVANE = 164,
  CAN_T_CREATE_HOME = 165,
  SKIPPING_HOME_DIRECTORY_CREATION = 166,
  ADD_USER_FAILED = 167,
  TIME_SYNC_FAILED = 168,
  CAN_T_UPDATE_USER = 169,
  MODIFY_USER_FAILED = 170,
  DELETE_USER_FAILED = 171,
  CAN_T_DELETE_USER = 172,
  GROUP_ALREADY_EXISTS_ZONE = 173,
  ACTIVE_DIRECTORY_GROUP_ALREADY = 174,
  DUPLICATE_GROUP_GID = 175,
  CAN_T_ADD_QUORVANE_2 = 176,
  ADD_GROUP_FAILED = 177,
  CAN_T_UPDATE_GROUP = 178,
  MODIFY_GROUP_FAILED = 179,
  CAN_T_DELETE_GROUP = 180,
  DELETE_GROUP_FAILED = 181,
  DUPLICATE_UPN_FOUND_USER = 182,
  DUPLICATE_SPN_FOUND_WITHIN = 183,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[28];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_DIRMODIFY

// The cache file tool `storeview`.
namespace ERR_STOREVIEW {
enum NAME_NO : int {
  HESTRANE_MUST_SHUTDOWN_BEFORE = 156,
  CACHE_CORRUPT = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_STOREVIEW

// The file ownership fix-up tool `idrepair`.
namespace ERR_IDREPAIR {
enum NAME_NO : int {
  ID_RANGE_NOT_LARGE = 156,
  CANNOT_LOAD_PASSWORD_FILE = 157,
  CANNOT_LOAD_GROUP_FILE = 158,
  CANNOT_UNDO_CHANGES_BECAUSE = 159,
  CANNOT_CREATE_REPORT_BECAUSE = 160,
  CANNOT_OPEN_PRIVATE_LOG = 161,
  CANNOT_LOAD_USER_MAP = 162,
  CANNOT_LOAD_GROUP_MAP = 163,
  UNABLE_GENERATE_GROUP_MAPPINGS = 164,
  UNABLE_GENERATE_ID_MAPPINGS = 165,
  CANNOT_OPENDIR = 166,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[11];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_IDREPAIR

// The keytab and service account tool `ktmanage`.
namespace ERR_KTMANAGE {
enum NAME_NO : int {
  ENCRYPTION_TYPE_INVALID_NOT = 156,
  KEYTAB_NAME_INVALID = 157,
  KEYTAB_FILE_ALREADY_EXISTS = 158,
  ILLEGAL_INVALID_KEYTAB_FILE = 159,
  FAILED_CHANGE_OWNERSHIP_UID = 160,
  FAILED_CHANGE_MODE_0600 = 161,
  ACCOUNT_S_ACTIVE_DIRECTORY = 162,
  SOME_ACCOUNT_COMPONENTS_NOT = 163,
  TRY_MANUALLY_REMOVING_OSTREL = 164,
  YOU_MUST_ASSOCIATE_ONE = 165,
  YOU_CANNOT_ADD_SPN = 166,
  DELETE_SPN_FAILED = 167,
  SERVICE_ACCOUNT_NOT_HAVE = 168,
  ACCOUNT_KEYTAB_CORRUPTED_REMOVED = 169,
  LOCAL_OPTION_REQUIRES_ACCOUNT = 170,
  INVALID_CONTAINER_PART_DN = 171,
  UNEXPECTED_REFERRAL_RESPONSE_USUALLY = 172,
  CANNOT_LOCATE_DOMAIN_CONTROLLER = 173,
  CANNOT_REMOVE_OSTREL_CONF = 174,
  SERVICE_ACCOUNT_CONFIGURED_ONLY = 175,
  KEYTAB_FILE_UNDER_GLOBALLY = 176,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[21];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_KTMANAGE

// The configuration upgrade tool `settingsmigrate`.
namespace ERR_SETTINGSMIGRATE {
enum NAME_NO : int {
  BASE_DIRECTORIES_CANNOT_SAME = 156,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[1];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_SETTINGSMIGRATE

// The SMB share file tool `shareget`.
namespace ERR_SHAREGET {
enum NAME_NO : int {
  FILE_NOT_FOUND = 156,
  FILE_COPIED = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_SHAREGET

// A Samba interoperation tool.
namespace ERR_PEERBRIDGE {
enum NAME_NO : int {
  FAILED_LOAD_QHN_IDMAP = 156,
  IDMAP_STRUCTURE_VERSION_INCORRECT = 157,
  FAILED_GET_IDMAP_VERSION = 158,
  SAMBA_INTEROPERABILITY_DISABLED_OSTREL = 159,
  SYNCHRONIZE_MACHINE_PASSWORD_FAILED = 160,
  FAILED_LOAD_QUIL_LIBRARY = 161,
  FAILED_GET_QUIL_VERSION = 162,
  SUPPORTED_SAMBA_NOT_FOUND = 163,
  WRONG_VERSION_SAMBA_FOUND = 164,
  CONFLICTING_SAMBA_INSTALLATION_S = 165,
  MODIFY_EXISTING_SMB_CONF = 166,
  OUR_LIBQUIL_CAN_T = 167,
  OUR_SAMBA_IDMAPPER_NOT = 168,
  INVALID_USER = 169,
  WRITE_SID_FAILED = 170,
  UNABLE_GET_DOMAIN_SID = 171,
  UNABLE_GET_COMPUTER_INFO = 172,
  CANNOT_READ_DES_SALT = 173,
  RENAME_FILE_FAILED = 174,
  DELETE_FILE_FAILED = 175,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[20];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_PEERBRIDGE

// The group policy update tool `policyrenew`.
namespace ERR_POLICYRENEW {
enum NAME_NO : int {
  GP_NOT_READY = 156,
  INVALID_VAZTYPE = 157,
  NO_MACHINE_BINDING = 158,
  LDAP_SASL_INTERNAL_ERROR = 159,
  FREE_DISK_SPACE_TOO = 160,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[5];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_POLICYRENEW

// The identity display tool `identshow`.
namespace ERR_IDENTSHOW {
enum NAME_NO : int {
  INITGROUPS_ERROR = 156,
  GETGROUPS_ERROR = 157,
  SETUID_FAILED = 158,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[3];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_IDENTSHOW

// The cache flush tool `cachepurge`.
namespace ERR_CACHEPURGE {
enum NAME_NO : int {
  FAILED_FLUSH_SYSTEM_NAME = 156,
  CACHE_FLUSH_OPERATION_SKIPPED = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_CACHEPURGE

// The object refresh tool `entryresync`.
namespace ERR_ENTRYRESYNC {
enum NAME_NO : int {
  OBJECT_NOT_FOUND = 156,
  OBJECT_FOUND_CACHE = 157,
  OBJECT_NOT_FOUND_CACHE = 158,
  OBJECT_FLUSHED_FROM_CACHE = 159,
  FAILED_FLUSH_OBJECT_FROM = 160,
  OBJECT_TYPE_NOT_SUPPORTED = 161,
  ENTRYRESYNC_ONLY_RUN_ROOT = 162,
  UNKNOWN_ERROR_OCCURED = 163,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[8];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_ENTRYRESYNC

// The property tool `settingtool`.
namespace ERR_SETTINGTOOL {
enum NAME_NO : int {
  PROPERTY_NOT_FOUND = 156,
  FAIL_SET_PROPERTY = 157,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[2];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_SETTINGTOOL

// The local account management tool `acctmirror`.
namespace ERR_ACCTMIRROR {
enum NAME_NO : int {
  MANAGE_LOCAL_ACCOUNT_FEATURE = 156,
  MANAGE_LOCAL_ACCOUNT_FEATURE_2 = 157,
  FAILED_RELOAD_LOCAL_ACCOUNT = 158,
  FAILED_LIST_LOCAL_ACCOUNT = 159,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[4];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_ACCTMIRROR

// The proxy credential tool `proxykeep`.
namespace ERR_PROXYKEEP {
enum NAME_NO : int {
  FQDN_FROM_IP_FAILED = 156,
  INVALID_SERVER_PORT = 157,
  NO_CREDENTIAL_DATA_AVAILABLE = 158,
  FAILED_GET_CREDENTIAL_DATA = 159,
  FAILED_SET_CREDENTIAL_DATA = 160,
  FAILED_CLEAR_CREDENTIAL_DATA = 161,
  CONNECTION_TEST_FAILED = 162,
  NO_PROXY_SERVER_AVAILABLE = 163,
  PROXY_AUTHTYPE_CONFIGURATION_INVALID = 164,
};
extern const std::pair<const NAME_NO, char*> ERR_VALUE[9];
extern const std::map<NAME_NO, char*> ERR_DESC;
}  // namespace ERR_PROXYKEEP

// The message of `code` in the family `desc`, or "Unknown error <code>"
// when the family has no row for it (nothing is inserted).
template <class Code>
std::string FamilyMessage(const std::map<Code, char*>& desc, int code) {
  auto it = desc.find(static_cast<Code>(code));
  if (it == desc.end()) return "Unknown error <" + std::to_string(code) + ">";
  return it->second;
}

// The message of a tool's result code: 156 and above from the tool's own
// family `toolDesc`, below 6 "Unknown error <code>", else the common family.
template <class Code>
std::string ResultCodeMessage(const std::map<Code, char*>& toolDesc, int code) {
  if (code >= 156) return FamilyMessage(toolDesc, code);
  if (code < 6) return "Unknown error <" + std::to_string(code) + ">";
  return FamilyMessage(ERR_COMMON::ERR_DESC, code);
}

#endif
