// Scopes of an authorization store (the zone-wide application, or a
// computer or access-zone msDS-AzScope) and the role assignments they hold:
// one msDS-AzRole object "CRA_<GUID>" each in the scope's role-assignment
// container.
//
// Trustee type codes (ptype): "u" directory user, "g" directory group,
// "a" all directory users, "x" all Unix users, "#" local user, "%" local
// group. A classic scope keeps the member DN and version-1 data; a
// hierarchical one keeps directory members in msDS-MembersForAzRole, the
// others in displayName ("allAD", "allUnix", or the local name), and
// version-2 data with the type code.
#ifndef OSTREL_EDITOR_PJ_PJ_SCOPE_H
#define OSTREL_EDITOR_PJ_PJ_SCOPE_H

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "pj/pj_store.h"

class Assignment;
typedef std::shared_ptr<Assignment> AssignmentPtr;

class Assignment {
 public:
  explicit Assignment(bool isNew) : isNew(isNew) {}

  std::string getDescription() const { return object.getString("description", ""); }
  void setDescription(const std::string& d) { object["description"] = d; }
  // The role's DN; refused ("Role is not allowed to be assigned to local
  // user/group") for a local trustee or all Unix users when the role does
  // not allow local accounts.
  void setRole(const std::string& roleDn, bool roleAllowsLocalUser);
  // "name/zone" of the role, "" without one.
  std::string getRoleName() const;

  std::string role;
  long long from = 0;
  long long to = 0;
  bool isNew;
  std::string assignee;
  std::string customAttr;
  std::string ptype;
  torvic::ADObject object;
  PJScopePtr scope;
};

class PJScope : public std::enable_shared_from_this<PJScope> {
 public:
  explicit PJScope(PJStorePtr store);
  virtual ~PJScope();

  typedef std::function<bool(const std::string&)> Filter;
  static bool NoTest(const std::string&) { return true; }

  void loadAssignments(std::list<AssignmentPtr>& out, torvic::ADObjectList objects, Filter filter);
  virtual void checkAsgExists(const AssignmentPtr& a) = 0;
  std::string getAssignmentRoleField(const AssignmentPtr& a);
  virtual std::string getAssignmentData(const AssignmentPtr& a) = 0;
  virtual void checkRoleName(const std::string& name) = 0;
  virtual void createAssignment(const AssignmentPtr& a) = 0;
  void getAllAssignments(std::list<AssignmentPtr>& out, Filter filter);
  void getAssignments(const torvic::ADObject& trustee, std::list<AssignmentPtr>& out);
  virtual void getAssignments(const std::string& name, std::list<AssignmentPtr>& out) = 0;
  virtual AssignmentPtr getAssignmentByADObject(const torvic::ADObject& o) = 0;
  AssignmentPtr getAssignmentByADCN(const std::string& cn);
  void deleteAssignment(const AssignmentPtr& a);
  virtual void getAccessZoneData(std::string& group, std::string& customAttr) = 0;
  // Grants the administrative right `right` on the scope's and the store's
  // objects to `trustee` (empty: each object's owner).
  void delegateRight(const std::string& right, const std::string& trustee);
  virtual void checkRightDelegationSupported(const std::string& right);
  void updateAssignment(const AssignmentPtr& a);

  // The scope's container of that prefix (built, not read).
  torvic::ADObject container(const std::string& prefix) const;

  std::shared_ptr<MyBinding> binding;
  int version;
  torvic::ADObject object;
  PJStorePtr store;

 protected:
  // The candidates of the duplicate check other than by name.
  void collectByTrustee(const AssignmentPtr& a, std::list<AssignmentPtr>& out);
  void refuseDuplicate(const AssignmentPtr& a, const std::list<AssignmentPtr>& candidates,
                       const std::string& localName);
  // A new "CRA_<GUID>" object with the description, class and role.
  torvic::ADObject newAssignmentObject(const AssignmentPtr& a);
  // Adds the built object, marks the store, reads the object back.
  void addAssignmentObject(const AssignmentPtr& a, torvic::ADObject o);
};

class PJClassicScope : public PJScope {
 public:
  explicit PJClassicScope(PJStorePtr store);
  void checkAsgExists(const AssignmentPtr& a) override;
  std::string getAssignmentData(const AssignmentPtr& a) override;
  void checkRoleName(const std::string& name) override;
  void createAssignment(const AssignmentPtr& a) override;
  using PJScope::getAssignments;
  void getAssignments(const std::string& name, std::list<AssignmentPtr>& out) override;
  AssignmentPtr getAssignmentByADObject(const torvic::ADObject& o) override;
  void getAccessZoneData(std::string& group, std::string& customAttr) override;
  void checkRightDelegationSupported(const std::string& right) override;
};

class PJNGScope : public PJScope {
 public:
  explicit PJNGScope(PJStorePtr store);
  void checkAsgExists(const AssignmentPtr& a) override;
  std::string getAssignmentData(const AssignmentPtr& a) override;
  void checkRoleName(const std::string& name) override;
  void createAssignment(const AssignmentPtr& a) override;
  using PJScope::getAssignments;
  void getAssignments(const std::string& name, std::list<AssignmentPtr>& out) override;
  AssignmentPtr getAssignmentByADObject(const torvic::ADObject& o) override;
  void getAccessZoneData(std::string& group, std::string& customAttr) override;
};

#endif
