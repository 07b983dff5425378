// The authorization rules of one zone as the daemon keeps them: the store's
// roles, rights, restricted environments, scopes and role assignments, read
// from the directory objects below "CN=Authorization,<zone DN>" and kept in
// the local rules cache.
//
// DNs are compared without regard to case (keys are lower-cased).
#ifndef OSTREL_AUTHZ_BRULO_PJ_STORE_H
#define OSTREL_AUTHZ_BRULO_PJ_STORE_H

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"

namespace brulo {

// Kinds of rights, the top byte of msDS-AzOperationID.
constexpr unsigned int RIGHT_KIND_MASK = 0xFF000000u;
constexpr unsigned int RIGHT_CLASSIC_COMMAND = 0x01000000u;
constexpr unsigned int RIGHT_PAM = 0x02000000u;
constexpr unsigned int RIGHT_RESTRICTED_COMMAND = 0x04000000u;
constexpr unsigned int RIGHT_COMMAND = 0x05000000u;

struct PJRoleDef {
  std::string dn;
  std::string name;  // cn without "role-"
  std::string description;
  std::string timebox;  // 21 bytes; empty: every hour
  unsigned int sysrights = 0;
  bool visible = true;
  bool allowLocalUser = false;
  std::string rsh;     // classic: the restricted environment's name
  std::string envDn;   // classic: its DN
  std::vector<std::string> rights;  // DNs, as stored
};

struct PJRightDef {
  std::string dn;
  std::string name;  // cn without its kind's prefix
  std::string description;
  unsigned int operation = 0;
  std::string data;  // msDS-AzApplicationData
  // Read from `data` once (ParseRightData): a PAM right's pattern, a
  // command right's fields (a restricted command's run-as list is the
  // shell's).
  std::string app, cmd, rolerunRunAs, roleshellRunAs, keepEnv, delEnv, path, addEnv, seRole,
      seType, digest;
  int form = 0, priority = 0, umask = 0, flags = 0;
};

// Fills the read fields of `right` from its data string, in the form of a
// classic (`hierarchical` false) or hierarchical store.
void ParseRightData(PJRightDef& right, bool hierarchical);

struct PJEnvDef {
  std::string dn;
  std::string name;  // cn without "rs-"
  std::vector<std::string> commands;  // DNs of its restricted commands
};

struct PJScopeDef {
  std::string dn;
  std::string name;
  std::string group;  // a computer role's group DN; empty otherwise
  // Set by the loader for this host: the scope is named after it, or its
  // group holds the host's account (then computerRole is the scope's name).
  bool applies = false;
  std::string computerRole;
};

struct PJAssignment {
  std::string dn;
  std::string scopeDn;  // the application's DN for zone-wide ones
  std::string roleDn;
  std::string member;   // a directory DN, or a local name "NAME@localhost"
  std::string sid;      // the directory member's SID text (set by the loader)
  std::string ptype;    // u g a x # %
  long start = 0, end = 0;
};

struct RulesStore {
  bool present = false;  // the zone has a store
  int version = 0;       // 1 classic, 2 or more hierarchical; 0 none
  bool enabled = false;  // classic: the application's flag
  std::string storeDn, appDn, stamp;
  std::map<std::string, PJRoleDef> roles;    // by lower-cased DN
  std::map<std::string, PJRightDef> rights;  // by lower-cased DN
  std::map<std::string, PJEnvDef> envs;      // by lower-cased DN
  std::map<std::string, PJScopeDef> scopes;  // by lower-cased DN
  std::vector<PJAssignment> assignments;     // in directory order

  bool hierarchical() const { return version != 1; }
  const PJRoleDef* role(const std::string& dn) const;
  const PJRightDef* right(const std::string& dn) const;
};

std::string LowerDn(const std::string& dn);
// The DN `levels` components above `dn` ("" past the top).
std::string ParentDn(const std::string& dn, int levels = 1);
// The store version in msDS-AzApplicationVersion: the number at its end
// ("$TorvicPJContainerVersion10" is 10); -1 when it ends in no digit.
int StoreVersion(const std::string& text);
// The change stamp of a store object: classic wbemPath, else the store data.
std::string StoreStamp(const torvic::ADObject& storeObject, int version);
// A stamp that says nothing: empty, or no number in it other than 0.
bool IsZeroStamp(const std::string& stamp);

// Builds the store from the objects of one subtree search below the store
// object (itself included). Objects of unknown kinds and garbled ones are
// skipped, each with a WARN line naming its DN. Without the application or
// its version the zone has no store in use (an ERROR line; `present`
// false). Throws torvic::BadDataException without the store object.
RulesStore BuildStore(const std::vector<torvic::ADObject>& objects);

// Whether the assignment of `role` is in force at `now`: its dates, and the
// hour of the week (local time) in the role's time box.
bool InForce(const PJAssignment& a, const PJRoleDef& role, time_t now);
// Whether the hour of `when` (local time) is set in a 21-byte hour map.
bool HourAllowed(const std::string& timebox, time_t when);

}  // namespace brulo

#endif
