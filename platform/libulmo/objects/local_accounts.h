// The always-permitted list of local users ("pj.apu.file.path", default
// "/etc/ostrel/share/apu.lst"): a passwd-format file that the auditing
// programs read through the trusted open, so it must be a regular file
// owned by a system user, not writable by others, not a symbolic link and
// with one hard link. The daemon sets it up at start.
#ifndef OSTREL_PLATFORM_LIBULMO_LOCAL_ACCOUNTS_H
#define OSTREL_PLATFORM_LIBULMO_LOCAL_ACCOUNTS_H

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <time.h>
#include <utility>
#include <vector>

#include "ulmo/ad_object.h"

namespace torvic {

extern const char* const DEFAULT_APU_FILE;  // "/etc/ostrel/share/apu.lst"

class LocalAccountHandler {
 public:
  // An existing list is kept as it is when it passes the trust checks; a
  // missing one is made empty (mode 0644, with its directory, mode 0755).
  // False, with the reason logged, when the file fails the checks or cannot
  // be made.
  static bool InitAlwaysPermitLoginUsersFile();
  static std::string AlwaysPermitLoginUsersFile();

  // ---- Local account profiles of the joined zone (local_profiles.cc) ----
  // Profiles are service connection points below the zone's "LocalUsers"
  // and "LocalGroups" containers (direct children). Their "keywords" hold
  // "key:value" pairs (text after the first colon is the value; a value
  // without a colon is keyed by itself; repeated "member" values are joined
  // with ","; of other repeated keys the last wins). Unix fields come from
  // the RFC 2307 attributes when the object has them ("uidNumber",
  // "gidNumber", "uid", "loginShell", "unixHomeDirectory", "gecos"), else
  // from the keys "uid", "gid", "login", "shell", "home", "gecos"; the
  // name falls back to the cn. "profileflag" holds the state code.
  enum ProfileKind { UNMANAGED = 0, MANAGED = 1 };
  enum ProfileState { STATE_NONE = 0, ENABLED = 1, DISABLED = 2, REMOVED = 3 };

  struct LocalUser {
    std::string name;
    std::pair<bool, unsigned int> uid{false, 0}, gid{false, 0};
    std::pair<bool, std::string> gecos{false, ""}, home{false, ""}, shell{false, ""};
    int kind = UNMANAGED;    // MANAGED when the profile carries a state code
    int state = STATE_NONE;  // the code; STATE_NONE for one outside the table
  };
  struct LocalGroup {
    std::string name;
    std::pair<bool, unsigned int> gid{false, 0};
    std::string members;  // comma-separated
    int kind = UNMANAGED;
    int state = STATE_NONE;  // groups know ENABLED and REMOVED only
  };
  typedef std::shared_ptr<const LocalUser> LocalUserPtr;
  typedef std::shared_ptr<const LocalGroup> LocalGroupPtr;
  // Ordered by the handles' identity.
  typedef std::set<LocalUserPtr> LocalUserSet;
  typedef std::set<LocalGroupPtr> LocalGroupSet;

  // The process-wide handler, made on first use.
  static LocalAccountHandler* GetLocalAccountHandler();

  // Reads the profiles again from the directory when `force` is set, when
  // none were read yet, when the local accounts were expired after the last
  // read (LocalAccountObjectHelper) or when that read is older than the
  // object cache life. A host without a zone, or a zone without the
  // containers, has no profiles. Directory failures are thrown; the profiles
  // read before stay.
  void reload(bool force);
  // Managed profiles by state (a first read when none were made yet).
  void getManagedUserProfiles(LocalUserSet& enabled, LocalUserSet& removed,
                              LocalUserSet& disabled);
  void getManagedGroupProfiles(LocalGroupSet& enabled, LocalGroupSet& removed);
  void getAllLocalUserProfiles(LocalUserSet& all);
  void getAllLocalGroupProfiles(LocalGroupSet& all);

  // The profile as a line of the host's passwd file
  // ("name:x:uid:gid:gecos:home:shell") or group file
  // ("name:x:gid:member,member"); unset fields are empty.
  static std::string MarshalPasswdEntry(const LocalUser& user);
  static std::string MarshalGroupEntry(const LocalGroup& group);
  // The profile of one directory object; null when it cannot be a line of
  // those files (no name, or a field holding ":", a newline or another
  // control character, or an id that is not a 32-bit decimal number).
  static LocalUserPtr UserFromObject(const ADObject& object);
  static LocalGroupPtr GroupFromObject(const ADObject& object);

 private:
  void loadIfStale(bool force);

  std::mutex mutex_;
  bool loaded_ = false;
  time_t loadedAt_ = 0;
  std::vector<LocalUserPtr> users_;
  std::vector<LocalGroupPtr> groups_;
};

}  // namespace torvic

#endif
