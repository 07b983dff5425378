// The account state of a directory user as the PAM checks ask about it, read
// from the user object the look-ups return (object_helpers.h), and the
// host's allow and deny lists of users and groups.
//
// Times are compared with zolt::Now(). Group names are those of the user's
// Unix groups (UserObjectHelper::fetchGroups): each group's Unix name, its
// directory account name, that name in Windows form (account@domain, the
// domain from the group's DN) and its canonical name, compared without
// regard to case.
#ifndef OSTREL_PLATFORM_LIBULMO_AD_USER_H
#define OSTREL_PLATFORM_LIBULMO_AD_USER_H

#include <stdint.h>

#include <string>
#include <vector>

#include "platform/libmirx/ipc_message.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class ADUser {
 public:
  // userAccountControl has the disabled bit (0x2).
  static bool accountDisabled(const ADObject& user);
  // accountExpires is set (not 0, not "never") and not later than now.
  static bool accountExpired(const ADObject& user);
  // userWorkstations lists names (comma-separated) and this host is not
  // among them; names compare by their first label, without case.
  static bool workstationRestricted(const ADObject& user);
  // logonHours (168 bits, one per hour of the week from Sunday 00:00 UTC,
  // the low bit of each byte first) has the current hour clear; a value of
  // another length denies every hour. Without the attribute: never.
  static bool logonHoursRestricted(const ADObject& user);
  // The directory reports the account locked out: the lockout bit (0x10) of
  // msDS-User-Account-Control-Computed.
  static bool accountLockedOut(const ADObject& user);
  // "<account name>@<REALM>", the realm from the user's DN (the joined
  // domain's when the DN has none); "" without an account name.
  static std::string getWinKerberosName(const ADObject& user);
  // The principal the user's tickets are issued to: getWinKerberosName of
  // the user object, or the presented name when the object has no account
  // name.
  static std::string getKerberosName(const std::string& presented, const ADObject& user);

  // How ADAgent::parsePACInfo updates a user from a PAC. `replaceGroups`:
  // the PAC's groups replace the recorded ones (the first two flags are
  // accepted for the callers and not used); `mode` 2 records the groups only
  // (1 would also apply privilege escalation, which is not built); `time`
  // the end of the ticket whose PAC it is, until which the groups hold.
  struct PACUpdateOptions {
    bool first = false;
    bool second = true;
    bool replaceGroups = false;
    int32_t mode = 2;
    int32_t time = 0;
  };
  // The named user (findUserByName with `ops`) is a member of one of
  // `groups`. GROUP_NAME_WINDOWS matches directory names only; the other
  // forms match Unix or directory names. False for a user not found;
  // directory failures are thrown.
  static bool validateUserGroup(const std::string& user, const std::vector<std::string>& groups,
                                GroupNameType form, const CacheOps& ops);

  // This host's name as workstation lists name it: the machine account's
  // name when an agent exists, else the host name, up to the first dot.
  static std::string HostName();
};

// The host's allow and deny lists (PN::PAM_DENY_USERS, PAM_DENY_GROUPS,
// PAM_ALLOW_USERS, PAM_ALLOW_GROUPS; "file:" lists allowed): a user named in
// a deny list, or a member of a denied group, is refused; when either allow
// list is set, only users it names or members of its groups are allowed.
// Users are named by their Unix or directory account name. Without lists
// every user is allowed. A null user is refused. Group look-ups work on a
// copy of the user; directory failures are thrown.
bool IsUserAllowed(const ADObject& user);

}  // namespace torvic

#endif
