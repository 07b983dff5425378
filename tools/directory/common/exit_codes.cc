#include "tools/directory/common/exit_codes.h"

#include <iterator>

namespace ERR_COMMON {
const std::pair<const NAME_NO, char*> ERR_VALUE[54] = {
    {SUCCESS, const_cast<char*>("Success")},
    {OTHER_MISC_ERRORS, const_cast<char*>("Other misc errors")},
    {USAGE_ERROR, const_cast<char*>("Usage error")},
    {ABORTED_BY_USER, const_cast<char*>("Operation/command aborted by user")},
    {ROOT_PRIVILEGE_REQUIRED, const_cast<char*>("Root privilege is required for the operation")},
    {MACHINE_NOT_JOINED, const_cast<char*>("Machine is not joined to any domain")},
    {MACHINE_JOINED, const_cast<char*>("Machine has joined")},
    {MACHINE_JOINED_ANOTHER_DOMAIN, const_cast<char*>("Machine has joined to another domain")},
    {IDLINKD_NOT_RUNNING, const_cast<char*>("idlinkd is not running/not available")},
    {IDLINKD_RUNNING_DISCONNECTED_MODE, const_cast<char*>("idlinkd is running in disconnected mode")},
    {FAILED_START_IDLINKD, const_cast<char*>("failed to start idlinkd")},
    {DNS_SERVER_DOWN, const_cast<char*>("DNS Server May be down")},
    {GENERIC_DNS_PROBLEM, const_cast<char*>("Generic DNS Problem")},
    {DOMAIN_NAME_NOT_FOUND, const_cast<char*>("Active Directory Domain name is incorrect or not found in DNS")},
    {USERNAME_PASSWORD_INCORRECT, const_cast<char*>("Username or password is incorrect")},
    {ACCOUNT_DISABLED, const_cast<char*>("Account has been disabled")},
    {ACCOUNT_EXPIRED, const_cast<char*>("Account has expired")},
    {ACCOUNT_ALREADY_EXISTS, const_cast<char*>("Account already exists")},
    {ACCOUNT_NOT_FOUND, const_cast<char*>("Account(user/machine)not found")},
    {ACCOUNT_PASSWORD_EXPIRED, const_cast<char*>("Account password has expired")},
    {UNABLE_FIND_ZONE, const_cast<char*>("Unable to find zone.")},
    {INVALID_CONTAINER, const_cast<char*>("Invalid container")},
    {PERMISSION_DENIED, const_cast<char*>("Permission denied")},
    {CLOCK_SKEW_ERROR_BETWEEN, const_cast<char*>("Clock skew error between host and Active Directory")},
    {INVALID_COMPUTER_ACCOUNT, const_cast<char*>("Invalid computer account")},
    {INVALID_CREDENTIALS, const_cast<char*>("invalid credentials")},
    {SERVICE_TICKET_NOT_VALID, const_cast<char*>("Service ticket not valid")},
    {POLICY_NOT_MATCHED, const_cast<char*>("Policy not matched")},
    {PASSWORD_CHANGE_REJECTED, const_cast<char*>("Password change rejected")},
    {WORKSTATION_DENIED, const_cast<char*>("Workstation denied")},
    {AD_USER_NOT_FOUND, const_cast<char*>("Active Directory user not found")},
    {AD_GROUP_NOT_FOUND, const_cast<char*>("Active Directory group not found")},
    {UNABLE_STOP_IDLINKD, const_cast<char*>("Unable to stop idlinkd")},
    {USER_EXCEEDED_HIS_JOIN, const_cast<char*>("The user has exceeded his join quota.")},
    {OPEN_FILE_FAILED, const_cast<char*>("Open file failed")},
    {CANNOT_READ_FILE, const_cast<char*>("Cannot read file")},
    {CANNOT_COPY_FILE, const_cast<char*>("Cannot copy file")},
    {FETCH_DISTINGUISH_NAME_FAILED, const_cast<char*>("Fetch distinguish name failed")},
    {BIND_DOMAIN_FAILED, const_cast<char*>("Bind to domain failed")},
    {CREDENTIALS_NOT_FOUND, const_cast<char*>("Credentials not found")},
    {CREDENTIALS_EXPIRED, const_cast<char*>("Credentials has expired.")},
    {USER_NAME_TOO_LONG, const_cast<char*>("VAZ (pre-Win 2K) user names must be 20 characters or less")},
    {COMPUTER_NAME_TOO_LONG, const_cast<char*>("VAZ (pre-Win 2K) computer names must be 15 characters or less")},
    {NETWORK_NOT_READY, const_cast<char*>("Network not ready")},
    {INVALID_SERVER_NAME_ENCOUNTERED, const_cast<char*>("Invalid server name is encountered, which could be due to the supplied name is an IP address or is not an FQDN name or the server is neither a Global Catalog nor a writable domain controller.")},
    {USER_NOT_FOUND_ZONE, const_cast<char*>("User not found in zone")},
    {GROUP_NOT_FOUND_ZONE, const_cast<char*>("Group not found in zone")},
    {CANNOT_FIND_READ_WRITE, const_cast<char*>("Cannot find a read-write domain controller")},
    {KERBEROS_POLICY_ERROR_FAST, const_cast<char*>("Kerberos Policy Error (FAST Not Supported)")},
    {PRINCIPAL_S_TGT_REVOKED, const_cast<char*>("Principal's TGT revoked by Domain Controller, while getting service ticket, this could be due to machine is located in RODC site. ")},
    {SPN_VIOLATES_ACTIVE_DIRECTORY, const_cast<char*>("The SPN violates Active Directory contraint.")},
    {UNABLE_CONNECT_DOMAIN_CONTROLLER, const_cast<char*>("Unable to connect to domain controller.")},
    {OPERATION_PROGRESS, const_cast<char*>("Operation is in progress.")},
    {IO_EXCEPTION, const_cast<char*>("IO exception.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_COMMON

namespace ERR_HOSTENLIST {
const std::pair<const NAME_NO, char*> ERR_VALUE[16] = {
    {ALTERNATE_ATTRIBUTE_MAPPING_FAILURE, const_cast<char*>("Alternate attribute mapping failure.  You need to map all attributes.Please see documentation on how to setup alternate mappings.")},
    {COMPUTER_FAILED_JOIN_DOMAIN, const_cast<char*>("The computer failed to join the domain.Please do one of the following:-- If the computer's hostname exceeds 15 characters, shorten it and try again, or use --name option to specify a name that is no more than 15 characters long.-- Configure the computer's primary DNS suffix to match the Active Directory domain DNS name or any other allowed primary DNS suffix.  For the list of the allowed DNS suffixes contact your system administrator.-- Contact your domain administrator to allow computers that are members of the domain to have their primary DNS suffix.Once the recommended configuration is performed, you may join the computer to the domain.hostenlist update failed.")},
    {STRONGER_AUTHENTICATION_METHOD_REQUIRED, const_cast<char*>("A stronger authentication method is required by Active Directory.Please set LDAP traffic encryption option to \"Allowed\" or \"Required\" in configuration file and try again.")},
    {UNEXPECTED_REFERRAL_RESPONSE_USUALLY, const_cast<char*>("Unexpected referral response. This is usually caused by an erroneous replication object in Active Directory.  Please check the zone container for replication errors.")},
    {EACH_SPN_MUST_UNIQUE, const_cast<char*>("Each SPN must be unique across the forest. Please make sure the SPNs listed above are unique across the forest before joining.")},
    {FAILED_CHANGE_DATA_DIRECTORY, const_cast<char*>("Failed to change data directory")},
    {DOMAIN_NOT_SAME_FOREST, const_cast<char*>("Domain is not in the same forest, or is not a trusted domain.")},
    {MULTIPLE_ZONES_FOUND_SPECIFY, const_cast<char*>("Multiple zones found. Please specify one.")},
    {PRECREATED_COMPUTER_MUST_LOCATED, const_cast<char*>("Precreated computer must be located in the zone you are going to join.")},
    {CLEANUP_QHN_HOSTENLIST_PROGRESS, const_cast<char*>("Cleanup QHN_HOSTENLIST_IN_PROGRESS failed.")},
    {UPN_MUST_UNIQUE_ACROSS, const_cast<char*>("The UPN must be unique across the forest. Please make sure the UPN is unique before joining.")},
    {JOINING_NON_FIPS_COMPLIANT, const_cast<char*>("Joining non-FIPS compliant domain under FIPS mode.")},
    {ZONE_SERVER_AD_DOMAIN, const_cast<char*>("Zone server AD domain and AD domain that you are going to join are not located in the same forest.")},
    {COMPUTER_ZONE_ALREADY_EXISTS, const_cast<char*>("The computer zone already exists.")},
    {PALLIDOR_SCOPE_COMPUTER_ZONE, const_cast<char*>("The Pallidor scope of computer zone already exists.")},
    {PALLIDOR_STORE_DOESN_T, const_cast<char*>("The Pallidor store doesn't exists.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_HOSTENLIST

namespace ERR_LINKSTAT {
const std::pair<const NAME_NO, char*> ERR_VALUE[5] = {
    {COMPUTER_ACCOUNT_PASSWORD_CHANGED, const_cast<char*>("Computer account password has been changed.Please correct the cause of this problem, then reset the Computer account in Active Directory.")},
    {KERBEROS_FORMAT_ERROR_READING, const_cast<char*>("Kerberos format error reading GetKConfFileName() Rename or remove this file and try again")},
    {SERVER_NAME_MUST_FULLY, const_cast<char*>("Server name must be a fully qualified DNS name.For example, server.example.test")},
    {EXCEPTION_CAUGHT_WHILE_NTLM, const_cast<char*>("Exception caught while NTLM authentication. Common reason: domain is invalid.")},
    {NTLM_AUTHENTICATION_FAILURE_CHECK, const_cast<char*>("NTLM authentication failure. Please check user name and password.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_LINKSTAT

namespace ERR_HOSTDELIST {
const std::pair<const NAME_NO, char*> ERR_VALUE[4] = {
    {COULD_NOT_STOP_NIS, const_cast<char*>("Could not stop nis or idlinkd.")},
    {CANNOT_DELETE_ALL_CONTENT, const_cast<char*>("Cannot delete all content.")},
    {FAILED_LEAVE_DOMAIN, const_cast<char*>("Failed to leave domain.")},
    {TIME_UNSYCHRONIZED_BETWEEN_DOMAIN, const_cast<char*>("Time is unsychronized between Domain controllers.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_HOSTDELIST

namespace ERR_LINKRESTART {
const std::pair<const NAME_NO, char*> ERR_VALUE[3] = {
    {ERROR_RELOADING_OSTREL_CONF, const_cast<char*>("Error in reloading ostrel.conf")},
    {ERROR_RELOADING_MODULE, const_cast<char*>("Error in reloading module")},
    {ERROR_UPDATING_OSTREL_MANAGED, const_cast<char*>("Error in updating Ostrel managed configuration file")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_LINKRESTART

namespace ERR_NAMEREGISTER {
const std::pair<const NAME_NO, char*> ERR_VALUE[4] = {
    {CANNOT_LOCATE_DOMAIN_CONTROLLER, const_cast<char*>("cannot locate a domain controller for the domain")},
    {INVALID_IP, const_cast<char*>("invalid IP")},
    {DNS_RECORD_ALREADY_EXISTS, const_cast<char*>("DNS record already exists")},
    {INVALID_INTERFACE_NAME, const_cast<char*>("invalid interface name")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_NAMEREGISTER

namespace ERR_FORESTPROBE {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {UNABLE_OBTAIN_IP_ADDRESS, const_cast<char*>("unable to obtain ip address for server")},
    {UNABLE_DETECT_SERVICE_DOMAIN, const_cast<char*>("Unable to detect service, the domain may not exist")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_FORESTPROBE

namespace ERR_CREDCHANGE {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {PASSWD_FILE_MISSING, const_cast<char*>("passwd file missing")},
    {PASSWD_FILE_BUSY, const_cast<char*>("passwd file busy")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_CREDCHANGE

namespace ERR_ACCTPRUNE {
const std::pair<const NAME_NO, char*> ERR_VALUE[4] = {
    {CANNOT_LOAD_PASSWORD_FILE, const_cast<char*>("Cannot load password file")},
    {CANNOT_CHECK_DUPLICATED_LOCAL, const_cast<char*>("Cannot check duplicated local users")},
    {CANNOT_LOAD_GROUP_FILE, const_cast<char*>("Cannot load group file")},
    {CANNOT_CHECK_DUPLICATED_LOCAL_2, const_cast<char*>("Cannot check duplicated local groups")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_ACCTPRUNE

namespace ERR_ATTRCATALOG {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {CAN_T_FIND_DOMAIN, const_cast<char*>("Can't find domain")},
    {COULD_NOT_GET_SCHEMA, const_cast<char*>("Could not get schema")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_ATTRCATALOG

namespace ERR_RECORDSUBMIT {
const std::pair<const NAME_NO, char*> ERR_VALUE[4] = {
    {GET_USER_NAME_FAILED, const_cast<char*>("Get user name failed")},
    {SEND_AUDIT_TRAIL_FAILED, const_cast<char*>("Send Audit Trail failed")},
    {UNKNOWN_TYPE_NAME, const_cast<char*>("Unknown type name")},
    {LENGTH_AUDIT_TRAIL_CONTENT, const_cast<char*>("The length of audit trail content has exceeded the limit")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_RECORDSUBMIT

namespace ERR_GROUPSYNC {
const std::pair<const NAME_NO, char*> ERR_VALUE[1] = {
    {SETUID_FAILED, const_cast<char*>("Setuid failed")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_GROUPSYNC

namespace ERR_DIRMODIFY {
const std::pair<const NAME_NO, char*> ERR_VALUE[28] = {
    {ERROR_READING_QHN_SETTING, const_cast<char*>("error reading QHN setting")},
    {HESTRANE_1_0_ZONES, const_cast<char*>("Hestrane 1.0 zones are no longer supported")},
    {USER_ALREADY_EXISTS_ZONE, const_cast<char*>("User already exists in the zone")},
    {USER_ALREADY_EXISTS_ACTIVE, const_cast<char*>("User already exists in Active Directory")},
    {FOUND_DUPLICATE_UID_USER, const_cast<char*>("Found duplicate uid for user")},
    {CAN_T_FIND_QUORVANE, const_cast<char*>("Can't find Quorvane Group Object")},
    {DEFAULT_GROUP_NOT_SPECIFIED, const_cast<char*>("Default group not specified in zone. Please specify initial group")},
    {SPECIFY_CONTAINER_AD_OBJECT, const_cast<char*>("Please specify the container for the AD object")},
    {CAN_T_ADD_QUORVANE, const_cast<char*>("Can't add Quorvane user")},
    {CAN_T_CREATE_HOME, const_cast<char*>("Can't create home directory. Skipping.")},
    {SKIPPING_HOME_DIRECTORY_CREATION, const_cast<char*>("Skipping home directory creation")},
    {ADD_USER_FAILED, const_cast<char*>("Add user failed")},
    {TIME_SYNC_FAILED, const_cast<char*>("Time sync failed")},
    {CAN_T_UPDATE_USER, const_cast<char*>("Can't update user from Active Directory")},
    {MODIFY_USER_FAILED, const_cast<char*>("Modify user failed")},
    {DELETE_USER_FAILED, const_cast<char*>("Delete user failed")},
    {CAN_T_DELETE_USER, const_cast<char*>("Can't delete user from Active Directory")},
    {GROUP_ALREADY_EXISTS_ZONE, const_cast<char*>("Group already exists in the zone")},
    {ACTIVE_DIRECTORY_GROUP_ALREADY, const_cast<char*>("Active Directory group already exists")},
    {DUPLICATE_GROUP_GID, const_cast<char*>("Duplicate group with gid")},
    {CAN_T_ADD_QUORVANE_2, const_cast<char*>("Can't add Quorvane group")},
    {ADD_GROUP_FAILED, const_cast<char*>("Add group failed")},
    {CAN_T_UPDATE_GROUP, const_cast<char*>("Can't update group from Active Directory")},
    {MODIFY_GROUP_FAILED, const_cast<char*>("Modify group failed")},
    {CAN_T_DELETE_GROUP, const_cast<char*>("Can't delete group from Active Directory")},
    {DELETE_GROUP_FAILED, const_cast<char*>("Delete group failed")},
    {DUPLICATE_UPN_FOUND_USER, const_cast<char*>("Duplicate UPN found with user")},
    {DUPLICATE_SPN_FOUND_WITHIN, const_cast<char*>("Duplicate SPN found within following object")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_DIRMODIFY

namespace ERR_STOREVIEW {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {HESTRANE_MUST_SHUTDOWN_BEFORE, const_cast<char*>("Hestrane must be shutdown before running this command")},
    {CACHE_CORRUPT, const_cast<char*>("Cache may be corrupt")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_STOREVIEW

namespace ERR_IDREPAIR {
const std::pair<const NAME_NO, char*> ERR_VALUE[11] = {
    {ID_RANGE_NOT_LARGE, const_cast<char*>("ID-Range is not large enough")},
    {CANNOT_LOAD_PASSWORD_FILE, const_cast<char*>("Cannot load password file")},
    {CANNOT_LOAD_GROUP_FILE, const_cast<char*>("Cannot load group file")},
    {CANNOT_UNDO_CHANGES_BECAUSE, const_cast<char*>("Cannot undo changes because private log file could not be opened for reading.")},
    {CANNOT_CREATE_REPORT_BECAUSE, const_cast<char*>("Cannot create report because private log file %s could not be opened for reading.")},
    {CANNOT_OPEN_PRIVATE_LOG, const_cast<char*>("Cannot open private log file for writing.")},
    {CANNOT_LOAD_USER_MAP, const_cast<char*>("Cannot load user-map file")},
    {CANNOT_LOAD_GROUP_MAP, const_cast<char*>("Cannot load group-map file")},
    {UNABLE_GENERATE_GROUP_MAPPINGS, const_cast<char*>("Unable to generate group mappings")},
    {UNABLE_GENERATE_ID_MAPPINGS, const_cast<char*>("Unable to generate id mappings")},
    {CANNOT_OPENDIR, const_cast<char*>("Cannot opendir")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_IDREPAIR

namespace ERR_KTMANAGE {
const std::pair<const NAME_NO, char*> ERR_VALUE[21] = {
    {ENCRYPTION_TYPE_INVALID_NOT, const_cast<char*>("Encryption type is invalid or not supported")},
    {KEYTAB_NAME_INVALID, const_cast<char*>("Keytab name is invalid.")},
    {KEYTAB_FILE_ALREADY_EXISTS, const_cast<char*>("Keytab file already exists")},
    {ILLEGAL_INVALID_KEYTAB_FILE, const_cast<char*>("Illegal/Invalid keytab file name or path")},
    {FAILED_CHANGE_OWNERSHIP_UID, const_cast<char*>("Failed to change ownership uid=root and gid=root for keytab file:")},
    {FAILED_CHANGE_MODE_0600, const_cast<char*>("Failed to change mode to 0600 keytab file")},
    {ACCOUNT_S_ACTIVE_DIRECTORY, const_cast<char*>("Account's Active Directory Object, Keytab file and Account configuration keys are not found")},
    {SOME_ACCOUNT_COMPONENTS_NOT, const_cast<char*>("Some account components not found.")},
    {TRY_MANUALLY_REMOVING_OSTREL, const_cast<char*>("Try manually removing ostrel.conf.lck")},
    {YOU_MUST_ASSOCIATE_ONE, const_cast<char*>("You must associate one keytab with one account.")},
    {YOU_CANNOT_ADD_SPN, const_cast<char*>("You cannot add a SPN that already exists.")},
    {DELETE_SPN_FAILED, const_cast<char*>("Delete SPN failed.")},
    {SERVICE_ACCOUNT_NOT_HAVE, const_cast<char*>("A service account may not have a computer name.")},
    {ACCOUNT_KEYTAB_CORRUPTED_REMOVED, const_cast<char*>("The account keytab is corrupted or has been removed.")},
    {LOCAL_OPTION_REQUIRES_ACCOUNT, const_cast<char*>("The local option requires the account's new password")},
    {INVALID_CONTAINER_PART_DN, const_cast<char*>("Invalid container. Part of the dn specified in the argument has a is missing attribute.")},
    {UNEXPECTED_REFERRAL_RESPONSE_USUALLY, const_cast<char*>("Unexpected referral response. This is usually caused by a erroneous replication object in Active Directory.")},
    {CANNOT_LOCATE_DOMAIN_CONTROLLER, const_cast<char*>("Cannot locate a domain controller for the specified domain")},
    {CANNOT_REMOVE_OSTREL_CONF, const_cast<char*>("Cannot remove ostrel.conf keys")},
    {SERVICE_ACCOUNT_CONFIGURED_ONLY, const_cast<char*>("The service account is configured to only support DES encryption types.")},
    {KEYTAB_FILE_UNDER_GLOBALLY, const_cast<char*>("The keytab file is under a globally writable directory")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_KTMANAGE

namespace ERR_SETTINGSMIGRATE {
const std::pair<const NAME_NO, char*> ERR_VALUE[1] = {
    {BASE_DIRECTORIES_CANNOT_SAME, const_cast<char*>("Base directories cannot be the same.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_SETTINGSMIGRATE

namespace ERR_SHAREGET {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {FILE_NOT_FOUND, const_cast<char*>("File was not been found.")},
    {FILE_COPIED, const_cast<char*>("File has been copied.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_SHAREGET

namespace ERR_PEERBRIDGE {
const std::pair<const NAME_NO, char*> ERR_VALUE[20] = {
    {FAILED_LOAD_QHN_IDMAP, const_cast<char*>("Failed to load qhn idmap module")},
    {IDMAP_STRUCTURE_VERSION_INCORRECT, const_cast<char*>("Idmap structure version is incorrect")},
    {FAILED_GET_IDMAP_VERSION, const_cast<char*>("Failed to get idmap version")},
    {SAMBA_INTEROPERABILITY_DISABLED_OSTREL, const_cast<char*>("Samba interoperability is disabled in Ostrel configuration file")},
    {SYNCHRONIZE_MACHINE_PASSWORD_FAILED, const_cast<char*>("Synchronize machine password failed")},
    {FAILED_LOAD_QUIL_LIBRARY, const_cast<char*>("Failed to load QUIL library")},
    {FAILED_GET_QUIL_VERSION, const_cast<char*>("Failed to get QUIL version")},
    {SUPPORTED_SAMBA_NOT_FOUND, const_cast<char*>("Supported Samba was not found")},
    {WRONG_VERSION_SAMBA_FOUND, const_cast<char*>("Wrong version of Samba found")},
    {CONFLICTING_SAMBA_INSTALLATION_S, const_cast<char*>("Conflicting Samba Installation(s) found")},
    {MODIFY_EXISTING_SMB_CONF, const_cast<char*>("Modify existing SMB.CONF failed")},
    {OUR_LIBQUIL_CAN_T, const_cast<char*>("Our libQUIL can't be found")},
    {OUR_SAMBA_IDMAPPER_NOT, const_cast<char*>("Our Samba IDMapper is not installed")},
    {INVALID_USER, const_cast<char*>("invalid user")},
    {WRITE_SID_FAILED, const_cast<char*>("Write sid failed")},
    {UNABLE_GET_DOMAIN_SID, const_cast<char*>("Unable to get Domain SID")},
    {UNABLE_GET_COMPUTER_INFO, const_cast<char*>("Unable to get Computer Info")},
    {CANNOT_READ_DES_SALT, const_cast<char*>("Cannot read DES Salt setting")},
    {RENAME_FILE_FAILED, const_cast<char*>("Rename file failed")},
    {DELETE_FILE_FAILED, const_cast<char*>("Delete file failed")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_PEERBRIDGE

namespace ERR_POLICYRENEW {
const std::pair<const NAME_NO, char*> ERR_VALUE[5] = {
    {GP_NOT_READY, const_cast<char*>("GP is not ready")},
    {INVALID_VAZTYPE, const_cast<char*>("Invalid vazType")},
    {NO_MACHINE_BINDING, const_cast<char*>("No machine binding")},
    {LDAP_SASL_INTERNAL_ERROR, const_cast<char*>("LDAP SASL Internal Error")},
    {FREE_DISK_SPACE_TOO, const_cast<char*>("Free disk space too low")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_POLICYRENEW

namespace ERR_IDENTSHOW {
const std::pair<const NAME_NO, char*> ERR_VALUE[3] = {
    {INITGROUPS_ERROR, const_cast<char*>("initgroups error")},
    {GETGROUPS_ERROR, const_cast<char*>("getgroups error")},
    {SETUID_FAILED, const_cast<char*>("Setuid failed")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_IDENTSHOW

namespace ERR_CACHEPURGE {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {FAILED_FLUSH_SYSTEM_NAME, const_cast<char*>("Failed to flush system name service cache.")},
    {CACHE_FLUSH_OPERATION_SKIPPED, const_cast<char*>("Cache flush operation skipped because cache is rebuilding.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_CACHEPURGE

namespace ERR_ENTRYRESYNC {
const std::pair<const NAME_NO, char*> ERR_VALUE[8] = {
    {OBJECT_NOT_FOUND, const_cast<char*>("Object not found.")},
    {OBJECT_FOUND_CACHE, const_cast<char*>("Object found in cache.")},
    {OBJECT_NOT_FOUND_CACHE, const_cast<char*>("Object not found in cache.")},
    {OBJECT_FLUSHED_FROM_CACHE, const_cast<char*>("Object flushed from cache successfully.")},
    {FAILED_FLUSH_OBJECT_FROM, const_cast<char*>("Failed to flush object from cache.")},
    {OBJECT_TYPE_NOT_SUPPORTED, const_cast<char*>("Object type not supported.")},
    {ENTRYRESYNC_ONLY_RUN_ROOT, const_cast<char*>("entryresync may only be run by root.")},
    {UNKNOWN_ERROR_OCCURED, const_cast<char*>("Unknown error occured.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_ENTRYRESYNC

namespace ERR_SETTINGTOOL {
const std::pair<const NAME_NO, char*> ERR_VALUE[2] = {
    {PROPERTY_NOT_FOUND, const_cast<char*>("Property not found.")},
    {FAIL_SET_PROPERTY, const_cast<char*>("Fail to set property.")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_SETTINGTOOL

namespace ERR_ACCTMIRROR {
const std::pair<const NAME_NO, char*> ERR_VALUE[4] = {
    {MANAGE_LOCAL_ACCOUNT_FEATURE, const_cast<char*>("Manage Local Account Feature is enabled")},
    {MANAGE_LOCAL_ACCOUNT_FEATURE_2, const_cast<char*>("Manage Local Account Feature is disabled")},
    {FAILED_RELOAD_LOCAL_ACCOUNT, const_cast<char*>("Failed to reload local account")},
    {FAILED_LIST_LOCAL_ACCOUNT, const_cast<char*>("Failed to list local account")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_ACCTMIRROR

namespace ERR_PROXYKEEP {
const std::pair<const NAME_NO, char*> ERR_VALUE[9] = {
    {FQDN_FROM_IP_FAILED, const_cast<char*>("Failed to get FQDN from ip")},
    {INVALID_SERVER_PORT, const_cast<char*>("Invalid server port")},
    {NO_CREDENTIAL_DATA_AVAILABLE, const_cast<char*>("No credential data available")},
    {FAILED_GET_CREDENTIAL_DATA, const_cast<char*>("Failed to get credential data")},
    {FAILED_SET_CREDENTIAL_DATA, const_cast<char*>("Failed to set credential data")},
    {FAILED_CLEAR_CREDENTIAL_DATA, const_cast<char*>("Failed to clear credential data")},
    {CONNECTION_TEST_FAILED, const_cast<char*>("Connection test failed")},
    {NO_PROXY_SERVER_AVAILABLE, const_cast<char*>("No proxy server available")},
    {PROXY_AUTHTYPE_CONFIGURATION_INVALID, const_cast<char*>("Proxy authtype configuration invalid")},
};
const std::map<NAME_NO, char*> ERR_DESC(std::begin(ERR_VALUE), std::end(ERR_VALUE));
}  // namespace ERR_PROXYKEEP
