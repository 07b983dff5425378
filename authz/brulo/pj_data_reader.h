// Answers about one user from the zone's authorization store: the role
// records the rules library loads (a header, then "a" records, then the
// "p" and "c" rights of the roles held), the merged system rights, and
// whether a PAM service or a normal shell is granted.
//
// Applicable assignments: zone-wide ones and those of a scope that applies
// to this host. A directory user is matched by his DN, by a group DN among
// his TORVIC_GROUPS, and by "a"; a local user by "x", by "#" with
// NAME@localhost, and by "%" with a local group of his (from the group file
// itself); "all users" takes every assignment. In force: the assignment's
// dates and the role's hours, in local time.
#ifndef OSTREL_AUTHZ_BRULO_PJ_DATA_READER_H
#define OSTREL_AUTHZ_BRULO_PJ_DATA_READER_H

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "authz/brulo/pj_store.h"
#include "ulmo/ad_object.h"
#include "zolt/clock.h"

namespace brulo {

extern const char ALL_USERS[];  // "all users"

class PJDataReader {
 public:
  // The reader of a cache file; empty when it cannot be read. The
  // hierarchical flag and the two last arguments are the callers' and do
  // not change what is read.
  static std::shared_ptr<PJDataReader> Open(bool hierarchical, const std::string& path, int,
                                            bool);
  explicit PJDataReader(std::shared_ptr<const RulesStore> store);

  bool isInited() const { return store_ != nullptr; }
  // Selects the user: a directory user object, or (null object) the local
  // account or ALL_USERS named by `principal`, with its primary gid text.
  void setCurrentUser(const torvic::ADObject& user, const std::string& principal,
                      const std::string& gid = std::string());
  // The records: a header ("version", "offline" 0), the "a" records of the
  // applicable assignments, then one "p" or "c" record per right and
  // holding role.
  torvic::ADObjectList getRolesForUser() const;
  // The merged system rights of the roles in force (a merge that starts
  // neutral) and whether one of them is visible; false when not inited.
  bool getSysRights(unsigned int& rights, bool& visible, bool) const;
  // A PAM right of a role in force admits `service` ("*", equal, or an
  // fnmatch pattern).
  bool pamAppOk(const std::string& service) const;
  // Some role is in force and none of those grants a normal shell (0x8).
  bool isSandboxed() const;

  // The clock (tests).
  void setNow(time_t now) { now_ = now; }

 private:
  struct Held {
    const PJAssignment* assignment;
    const PJRoleDef* role;
    std::string computerRole;
  };
  std::vector<Held> applicable() const;
  std::vector<Held> inForce() const;
  time_t now() const { return now_ != 0 ? now_ : zolt::Now(); }

  std::shared_ptr<const RulesStore> store_;
  enum Kind { NONE, DIRECTORY, LOCAL, ALL } kind_ = NONE;
  std::string name_, dn_;
  std::vector<std::string> groups_;       // lower-cased group DNs
  std::vector<std::string> localGroups_;  // "NAME@localhost"
  time_t now_ = 0;
};

// The local groups of account `name` with primary gid text `gid`, read
// from a group file in the /etc/group form.
std::vector<std::string> LocalGroupsOf(const std::string& groupFile, const std::string& name,
                                       const std::string& gid);

}  // namespace brulo

#endif
