// Look-ups of users, groups and computers in the domain, one shared helper
// per kind (GetObjectHelper()). Objects are the directory's plain user, group
// and computer objects with their RFC 2307 attributes; beside the directory's
// attributes each found object carries its Unix view (TORVIC_UID,
// TORVIC_GID, TORVIC_SHELL, TORVIC_HOMEDIR, TORVIC_GECOS, TORVIC_UNIXNAME;
// for groups TORVIC_GROUPNAME and TORVIC_GROUP_MEMBERS).
//
// Three outcomes, kept apart:
//   found      the object;
//   not found  a null object (ADObject::isNull());
//   failure    an exception: one that IsServerUnavailable() recognises
//              when no domain controller answers (an LDAPException with
//              LDAP_SERVER_DOWN or LDAP_TIMEOUT), BaseException BE_NOT_JOINED
//              without an agent, torvic::BadDataException
//              when the directory's answer is malformed (a non-numeric
//              uidNumber, a name that matches several objects), the LDAP
//              exceptions for other refusals.
// A user without uidNumber is found, without the Unix view's numbers.
//
// Cache first, then the directory, through the agent's domain-controller
// cache (ADAgent::getDCCache()) under keys "user:<name>", "upn:<name>",
// "uid:<n>", "group:<name>", "gid:<n>", "computer:<name$>" (names in lower
// case). The cache flags steer it: read() lets a copy younger than
// "idlinkd.object.cache.life" (negative entries "idlinkd.negative.cache.life")
// answer; bit 8 (a refresh, COPS_REFRESH) asks the directory first; bit 64
// (COPS_CACHE_ONLY) never asks it; write() stores what the directory
// answered, a miss as a negative entry. When no domain controller answers,
// a cached copy of any age answers instead. Without a cache every look-up
// asks the directory.
#ifndef OSTREL_PLATFORM_LIBULMO_OBJECT_HELPERS_H
#define OSTREL_PLATFORM_LIBULMO_OBJECT_HELPERS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/libmirx/torvic_thread.h"
#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"
#include "ulmo/torvic_shredder.h"

namespace torvic {

class TorvicCache;

class UserObjectHelper {
 public:
  static UserObjectHelper* GetObjectHelper();
  // The attributes read for a user.
  static const std::vector<std::string>& getAttributes();

  // By account name. With `alternateNames`, "name@domain" is matched against
  // userPrincipalName and "DOMAIN\name" against the account name when DOMAIN
  // is the joined domain (its DNS name or first label); another domain's
  // user is not found here. With
  // `unixOnly`, an account without uidNumber counts as not found.
  ADObject findUserByName(const std::string& name, const CacheOps& ops, bool alternateNames = true,
                          bool unixOnly = false);
  // The Unix login name is the account name here.
  ADObject findUserByUnixName(const std::string& name, const CacheOps& ops, bool unixOnly = true);
  ADObject findUserByUID(uid_t uid, const CacheOps& ops);

  // Every Unix user of the domain (accounts with uidNumber), read in pages;
  // each is cached as if looked up by name. An account with malformed Unix
  // attributes is left out (and logged), not the whole list.
  ADObjectList listUnixUsers(const CacheOps& ops);

  // The Unix groups of the user (groups with gidNumber that list the user as
  // member, and the group of its gidNumber).
  //
  // Two records are kept with the user. Its membership: TORVIC_GROUPS, the
  // DNs of those groups, read from the directory at the Unix time
  // TORVIC_MEMBERSHIP_ACQUIRED. Its Unix view: TORVIC_UNIX_GIDS (the user's
  // gid first) and TORVIC_UNIX_GROUPS, built at TORVIC_UNIX_MEMBERSHIP_ACQUIRED.
  // While the membership is current (isMembershipUpdated) the groups come
  // from the cache by the recorded gids and the directory is not asked;
  // otherwise the membership is read again. The Unix view is built here only
  // when the user has none; afterwards refreshUnixGroups rebuilds it, so a
  // view older than the membership is stale until then. A written user is
  // updated in the cache when the flags allow writing.
  ADObjectList fetchGroups(ADObject& user, const CacheOps& ops);
  // As fetchGroups for the user's records alone: reads the membership again
  // when it is not current, and reads no group while it is.
  void updateMembership(ADObject& user, const CacheOps& ops);
  // The recorded membership may answer for `ops`: the agent has an object
  // cache, the flags read it and ask no refresh, and the membership was read
  // within the object cache life ("idlinkd.object.cache.life").
  bool isMembershipUpdated(const ADObject& user, const CacheOps& ops);
  // Rebuilds the user's Unix view from its membership: from `groups` when
  // given (the groups of the list that the membership names), else from the
  // directory (each group of the membership read again, and the group of the
  // user's gid). Stamps TORVIC_UNIX_MEMBERSHIP_ACQUIRED; with `store`, the
  // groups read and the user are written to the object cache. Throws as the
  // look-ups do.
  void refreshUnixGroups(ADObject& user, const ADObjectList* groups, bool store);

  // Records the user's password time (pwdLastSet): `pwdLastSet` is the
  // directory's value to set (100-ns intervals since 1601; 0 means the
  // password must be changed), PWD_TIMES_NOW for the current time, or
  // PWD_TIMES_KEEP to keep the user's own (a password checked while the
  // directory is away). The copy in `cache` (when cached there) takes the
  // same value in one transaction. Other negative values: BadDataException.
  // Reads the user's password times again from the directory (pwdLastSet,
  // userAccountControl, the computed account control and expiry time, and
  // the expiry derived from them) into `user` and, in one transaction, into
  // its cached copy. Directory failures are thrown; a user the directory
  // no longer has keeps what it had.
  void refreshPwdTimes(ADObject& user);

  static constexpr long long PWD_TIMES_NOW = -1;
  static constexpr long long PWD_TIMES_KEEP = -2;
  void updatePasswordTimes(ADObject& user, TorvicCache* cache, long long pwdLastSet);

  // The user's offline password hash in crypt(3) form (its salt followed by
  // the hash, "$y$..."), put into `field`; `field` is left as it is when the
  // user has none.
  void getPasswdHash(const ADObject& user, Shredder& field);
  // Fills the user's shadow view from its directory and offline state:
  // TORVIC_USERPASSWORD the crypt(3) hash, or "*" (never empty: an empty
  // field would be a login without password); TORVIC_SHADOW_LASTCHANGE
  // from pwdLastSet and TORVIC_SHADOW_EXPIRE from accountExpires, in days
  // since 1970; TORVIC_SHADOW_MAX the domain's maxPwdAge in days (read from
  // the domain object; when that cannot be read, the value kept with the
  // user stays). A value not set, "never", or a password that never expires
  // gives 0; min, warning and inactive are 0. The user object is the
  // caller's own copy; a new maximum is written into the cached copy (by
  // GUID, when the flags allow writing), never into an object another
  // thread may hold.
  void updateShadowData(ADObject& user, const CacheOps& ops);
};

class GroupObjectHelper {
 public:
  static GroupObjectHelper* GetObjectHelper();
  static const std::vector<std::string>& getAttributes();

  // With `withMembers`, the whole member list is read (every range of
  // "member") and the members' account names put in TORVIC_GROUP_MEMBERS.
  ADObject findGroupByName(const std::string& name, bool withMembers, const CacheOps& ops);
  ADObject findGroupByGID(gid_t gid, bool withMembers, const CacheOps& ops);
  // Every Unix group of the domain (groups with gidNumber), read in pages;
  // with `withMembers` each with its members.
  ADObjectList listUnixGroups(bool withMembers, const CacheOps& ops);
  // Fills TORVIC_GROUP_MEMBERS of a found group.
  void fetchMembers(ADObject& group, const CacheOps& ops);
  // The group's members must be read from the directory: it has no member
  // list, the flags ask for a refresh (COPS_REFRESH), or `force`.
  bool isMembershipRefreshNeeded(const ADObject& group, const CacheOps& ops, bool force);
  // Reads the members (fetchMembers) when isMembershipRefreshNeeded. With
  // `serialize`, under that mutex: connections refreshing groups at the same
  // time take turns, and one that finds too many waiting gets the mutex's
  // TryAgainException.
  void checkMembershipRefresh(ADObject& group, const CacheOps& ops, bool force,
                              MaxWaitMutex* serialize);
};

class ComputerObjectHelper {
 public:
  static ComputerObjectHelper* GetObjectHelper();
  static const std::vector<std::string>& getAttributes();

  // By computer name, with or without the trailing "$".
  ADObject findComputerByName(const std::string& name, const CacheOps& ops);
};

// Adds to a directory group the members of the local group (the host's
// group file, "/etc/group") of the same Unix name (TORVIC_GROUPNAME), each
// once. Nothing when there is no such local group or no file. Returns how
// many members were added.
int AddLocalGroupMembers(ADObject& group);

// Parses a uidNumber or gidNumber: decimal, 0 to 4294967294. False for
// anything else.
bool ParseUnixId(const std::string& text, unsigned int* out);

}  // namespace torvic

#endif
