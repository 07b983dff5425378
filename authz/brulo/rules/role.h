// A user's roles and the assignments that give them to the user. Roles,
// assignments and rights point at each other through shared pointers: a
// role holds its rights and assignments, a right its roles, an assignment
// its role. Their holder breaks the cycles before it drops them:
// Role::ReleaseAssociations, Right::ReleaseAssociations, then
// RoleAssignment::ReleaseAssociations.
//
// Whether a role or assignment is in force is never stored; each question
// asks the time boxes and the clock (brulo_clock.h).
#ifndef OSTREL_AUTHZ_BRULO_RULES_ROLE_H
#define OSTREL_AUTHZ_BRULO_RULES_ROLE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "authz/brulo/rules/application_data.h"
#include "platform/libmirx/torvic_thread.h"

namespace brulo {

class Right;
class Role;
class RoleAssignment;
typedef std::shared_ptr<Right> RightPtr;
typedef std::shared_ptr<Role> RolePtr;
typedef std::shared_ptr<RoleAssignment> RoleAssignmentPtr;

class Role {
 public:
  Role(std::string name, std::string description, ApplicationDataPtr data);

  std::string name() const { return name_; }
  std::string strippedname() const { return name_; }
  std::string description() const { return description_; }
  std::string strippedrsh() const { return rsh_; }
  // A restricted-shell role.
  bool isSandboxed() const { return !rsh_.empty(); }
  bool isVisible() const { return visible_; }
  unsigned int getSysRights() const { return sysRights_; }
  ApplicationDataPtr getApplicationData() const { return data_; }
  std::vector<RoleAssignmentPtr>& getAssignment() { return assignments_; }

  void setRsh(std::string rsh) { rsh_ = std::move(rsh); }
  void setVisible(bool visible) { visible_ = visible; }
  void setSysRights(unsigned int rights) { sysRights_ = rights; }
  void setAssignment(RoleAssignmentPtr& assignment) { assignments_.push_back(assignment); }

  // The role's rights, under its lock.
  void getRights(std::vector<RightPtr>& out);
  void addRight(RightPtr& right, bool sort);
  void addRights(std::vector<RightPtr>& rights, bool sort);
  // Ascending operation word (Right::Sort), without the lock.
  void sortRights();
  // addRight on the role, then the right's link to it.
  static void AssociateRight(RightPtr& right, RolePtr& role, bool sort);
  static void AssociateRights(std::vector<RightPtr>& rights, RolePtr& role, bool sort);

  // Every assignment (at least one) is restricted, or the role's own hours
  // (dates ignored) do not allow now.
  bool isRestricted();
  // The dates of the role's own time box allow now.
  bool isEffective() const;
  // The next moment at which an assignment's dates or the role's own time
  // box change their answer (probing the coming week hour by hour); 0 for
  // none.
  uint64_t nextTimeBox() const;
  // Start, expiry and hours of each assignment, three lines each.
  std::string restrictionDesc(int indent) const;
  std::string toString(int indent, bool withRights);

  // The first role named exactly `name`, or null.
  static RolePtr Find(std::vector<RolePtr>& roles, const std::string& name);
  // Empties the rights and assignments of every role.
  static void ReleaseAssociations(std::vector<RolePtr>& roles);

 private:
  ApplicationDataPtr data_;
  std::string description_;
  std::string name_;
  std::string rsh_;
  std::vector<RightPtr> rights_;
  std::vector<RoleAssignmentPtr> assignments_;
  torvic::Mutex lock_;
  unsigned int sysRights_ = 0;
  bool visible_ = true;
};

class RoleAssignment {
 public:
  RoleAssignment(std::string name, std::string description, ApplicationDataPtr data,
                 RolePtr& role);

  std::string name() const { return name_; }
  std::string description() const { return description_; }
  std::string ptype() const { return ptype_; }
  std::string principle() const { return principal_; }
  std::string getComputerRole() const { return computerRole_; }
  ApplicationDataPtr getApplicationData() const { return data_; }
  RolePtr getRole() const { return role_; }

  void setName(std::string name) { name_ = std::move(name); }
  void setptype(const std::string& ptype) { ptype_ = ptype; }
  void setPrinciple(const std::string& principal) { principal_ = principal; }
  void setComputerRole(const std::string& role) { computerRole_ = role; }
  void setRole(RolePtr& role) { role_ = role; }

  // The assignment's time box, dates counted, does not allow now.
  bool isRestricted() const;
  // The start when still ahead, else the end when still ahead, else 0.
  uint64_t nextTimeBox() const;
  std::string toString(int indent, bool withRole) const;

  // Appends the assignment to the role, then points it at the role.
  static void AssociateRole(RolePtr& role, RoleAssignmentPtr& assignment);
  // Resets the role of every assignment.
  static void ReleaseAssociations(std::vector<RoleAssignmentPtr>& assignments);

 private:
  ApplicationDataPtr data_;
  std::string description_;
  std::string name_;
  RolePtr role_;
  std::string ptype_;
  std::string principal_;
  std::string computerRole_;
};

}  // namespace brulo

#endif
