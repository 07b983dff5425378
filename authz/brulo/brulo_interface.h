// The authorization rules of one user as idlinkd hands them out: the roles
// assigned to the user, each assignment (with its own time box) and the
// PAM and command rights of those roles. Loaded on the first query over
// the legacy socket and kept for 300 seconds; whether a role, assignment
// or right is in effect is asked anew at every query.
//
// Record list of the roles query: a header ("version", "offline"), then
// records whose "tname" is "a" (a role assignment), "p" (a PAM right) or
// "c" (a command right); other kinds are skipped. A right names its role
// by "rname"; one whose role came in no earlier record is skipped.
#ifndef OSTREL_AUTHZ_BRULO_BRULO_INTERFACE_H
#define OSTREL_AUTHZ_BRULO_BRULO_INTERFACE_H

#include <pwd.h>

#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "authz/brulo/rules/right.h"
#include "authz/brulo/rules/role.h"
#include "ulmo/ad_object.h"

namespace brulo {

class BruloInterface;
typedef std::shared_ptr<BruloInterface> BruloInterfacePtr;

class BruloInterface {
 public:
  static constexpr time_t kReuseSeconds = 300;

  // By name: "all users", "" (the calling process's user), or a directory
  // user (preferred) or local account. BruloException "Invalid user: %s"
  // or "Unable to get username for UID: %d".
  static BruloInterfacePtr GetPtr(const std::string& name, bool flag);
  static BruloInterfacePtr GetPtr(torvic::ADObject& user, bool flag);
  static BruloInterfacePtr GetPtr(struct passwd* entry, bool flag);

  BruloInterface(torvic::ADObject& user, bool flag1, bool flag2);
  BruloInterface(struct passwd* entry, bool flag);
  BruloInterface(const std::string& name, bool flag);
  ~BruloInterface();
  BruloInterface(const BruloInterface&) = delete;
  BruloInterface& operator=(const BruloInterface&) = delete;

  // Host-wide, each over one session; false when the daemon cannot answer.
  static bool Enabled();
  static bool MfaEnabled();

  typedef bool (*RightFilter)(RightPtr);
  void getRights(std::vector<RightPtr>& rights);
  void getRights(std::vector<RightPtr>& rights, RightFilter filter);
  void getRoles(std::vector<RolePtr>& roles);
  void getRoleAssignments(std::vector<RoleAssignmentPtr>& assignments);
  void getAll(std::vector<RightPtr>& rights, std::vector<RolePtr>& roles,
              std::vector<RoleAssignmentPtr>& assignments);
  // Assignments through a computer role, of `ptype` ("" any).
  void getComputerRoles(std::vector<RoleAssignmentPtr>& assignments, const std::string& ptype);
  void getEffectiveRights(std::vector<RightPtr>& rights);
  void getEffectiveRights(std::vector<RightPtr>& rights, RightFilter filter);
  void getEffectiveRoles(std::vector<RolePtr>& roles);
  void getEffectiveRoleAssignments(std::vector<RoleAssignmentPtr>& assignments);
  void getEffectiveAll(std::vector<RightPtr>& rights, std::vector<RolePtr>& roles,
                       std::vector<RoleAssignmentPtr>& assignments);

  // Loads when the last load is more than 300 seconds old.
  void refresh();
  void loadAll(std::vector<RightPtr>& rights, std::vector<RolePtr>& roles,
               std::vector<RoleAssignmentPtr>& assignments, bool flag);
  // Unlinks and empties the three lists.
  void clear();

  // ---- Command checks (command_check.cc) ----
  // Whether rolerun may run `command`: the matching rolerun rights in
  // operation order; a matching negated right denies; else the smallest
  // priority value wins, its properties go to `result` and its first
  // role's name to `role`.
  bool checkRolerunCommand(const std::string& command, const std::string& program,
                           CommandProperties& result, const std::string& runAs,
                           std::string& role, bool applyRestrictions, bool useCache,
                           bool* digestChecked);
  // Whether the restricted shell may run `command` in `role` ("" any
  // restricted-shell role); with `selectRole` the one restricted-shell role
  // that allows it may be chosen (and returned in `role`). `message` gets
  // the text for a command found in several roles.
  bool checkRshCommand(const std::string& command, const std::string& program,
                       CommandProperties& result, const std::string& runAs, std::string& role,
                       std::string& message, bool applyRestrictions, bool useCache,
                       uint32_t opid, bool selectRole, bool* digestChecked);
  // Rolerun, then the restricted shell.
  bool checkCommand(const std::string& command, const std::string& program,
                    bool applyRestrictions, bool useCache);
  // The requested run-as names this user (by name or "#uid").
  bool isSelf(const std::string& runAs);
  // Confined to restricted-shell roles (the daemon's answer); false for a
  // local interface.
  bool isSandboxed(bool flag, bool unused);
  static std::string RolerunLocation();
  // Appends the six principal-type codes ("u", "g", "#", "%", "a", "x")
  // and their display names, in that order.
  static void getPtypes(std::vector<std::string>& codes, std::vector<std::string>& names) {
    static const char* const kCodes[] = {"u", "g", "#", "%", "a", "x"};
    static const char* const kNames[] = {"AD User",         "AD Group",     "Unix Local User",
                                         "Unix Local Group", "All AD Users", "All Unix Local Users"};
    for (int i = 0; i < 6; ++i) {
      codes.push_back(kCodes[i]);
      names.push_back(kNames[i]);
    }
  }
  static std::string RoleshellLocation();
  void toStdOut() {}

  static constexpr const char* kMultipleRoles =
      "Command found in multiple roles, please specify and retry.";

  const std::string& user() const { return user_; }
  int getVersion() const { return version_; }
  bool isLocal() const { return local_; }

  // The display name of a principal: "all ad users", "all unix users", a
  // local name as written, or the Unix (else lower-cased directory) name
  // of a directory user ("u") or group (a SID text).
  static std::string principalDisplayName(const std::string& principal, const std::string& type);

  // Stand-ins for the daemon (tests); null restores the legacy session.
  typedef std::function<torvic::ADObjectList(const BruloInterface& rules)> RolesQuery;
  typedef std::function<std::string(const std::string& principal, const std::string& type)>
      NameQuery;
  static void SetRolesQuery(RolesQuery query);
  static void SetNameQuery(NameQuery query);

 private:
  std::string user_;
  int uid_ = -1;
  int gid_ = -1;
  bool local_ = true;
  std::vector<RoleAssignmentPtr> assignments_;
  std::vector<RolePtr> roles_;
  std::vector<RightPtr> rights_;
  int64_t loadedAt_ = 0;
  int version_ = 0;
};

}  // namespace brulo

#endif
