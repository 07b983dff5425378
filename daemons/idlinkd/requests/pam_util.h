// The PAM user context: the user a PAM request acts for, resolved from the
// name the PAM module presents through the local-to-directory account
// mapping (settings "pam.mapuser.<local name>") and the directory look-up,
// and the questions the PAM handlers ask about that user. A context lives
// for one request on one thread.
//
// Responsibility codes (userIsOurResponsibility): 0 a directory user, 1 a
// local account mapped to a directory user that was found, 2 neither,
// -1 mapped but unusable (the local account or the directory account is
// missing).
//
// Local accounts are read from the passwd file directly (legacy_passwd.h).
// Log lines go to "idlinkd.pam.util"; names in them are shown printable.
#ifndef OSTREL_IDLINKD_PAM_UTIL_H
#define OSTREL_IDLINKD_PAM_UTIL_H

#include <cstdint>
#include <string>

#include "ulmo/ad_object.h"
#include "ulmo/cache_ops.h"

namespace torvic {

class TorvicContext {
 public:
  TorvicContext();
  ~TorvicContext();
  TorvicContext(const TorvicContext&) = delete;
  TorvicContext& operator=(const TorvicContext&) = delete;

  // Empties both names, drops the user and clears every flag.
  void reset();
  // Fills the context for `name` unless it already holds that user (the
  // presented, effective or Unix name); true when it holds a directory user.
  bool getUser(const std::string& name, const CacheOps& ops);
  // Looks `name` up anew. A name no account can have (user_names.h) is
  // not looked up.
  bool refreshUser(const std::string& name, const CacheOps& ops);
  // The same for the presented name with COPS_DEFAULTS.
  bool refreshUser();

  bool isTorvicUser() const { return !user_.isNull(); }
  bool isUserMapped() const { return mapped_; }
  bool isUserOverridden() const { return overridden_; }
  // The handle shares the object: callers that change it work on a copy.
  ADObject getUserPtr() const { return user_; }
  const std::string& presentedName() const { return presented_; }
  const std::string& effectiveName() const { return effective_; }
  // The directory account name of a mapped user, else the Unix name; "".
  std::string getUserName() const;
  std::string getUPN() const;
  std::string getWinKrbName() const;
  // May log on in the joined zone (ZoneHierarchy::isUserAllowedLogin).
  bool isUserEnabled() const;
  bool isUserAccountEnabled() const;
  bool isAccountExpired() const;
  bool isWorkstationAllowed() const;

  // The presented name is a local account; computed once.
  bool presentedUserExistsLocally();
  // Computed once; see the codes above.
  int32_t userIsOurResponsibility();
  // 0 when the host's allow and deny lists let the directory user `name`
  // in (IsUserAllowed), else 3. Directory failures are thrown.
  int32_t filterAllowedUsersGroups(std::string name);
  // A mapped or local user's numbers are the local account's, a directory
  // user's the directory's. BaseException when they are not known.
  void getUidGid(int* uid, int* gid);
  std::string getHomeDir();

  // The directory account that the local account is mapped to; "" for none.
  static std::string GetMappedUser(const std::string& localName);

 private:
  std::string effective_;
  std::string presented_;
  ADObject user_;
  bool mapped_ = false;
  bool overridden_ = false;
  bool existsLocally_ = false;
  bool existsLocallyKnown_ = false;
  bool responsibilityKnown_ = false;
  int32_t responsibility_ = 0;
};

// "" when the directory user of the context has no local account of its
// name or uid (or is mapped, or is no directory user); else the text to
// show, from the settings PN::PAM_LOCAL_ACCT_CONFLICT_BOTH, _UID or _NAME.
std::string DetectLegacyConflict(TorvicContext* context);

// The format in the setting `key` when each of its '%' is followed, in
// order, by the letters of `expected` ("sd") and nothing more; otherwise
// (logged at WARN) or when unset, `builtin`.
std::string LoadAndCheckFormatString(const std::string& key, const char* builtin,
                                     const char* expected);

}  // namespace torvic

#endif
