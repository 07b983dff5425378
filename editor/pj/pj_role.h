// Roles of a scope: msDS-AzTask objects marked as role definitions, named
// "role-" and the role's name, in the scope's task container. A classic
// role keeps its time box in version-1 data and its system rights follow
// from its restricted environment; a hierarchical role keeps time box,
// system rights, local-user permission, visibility and custom attribute in
// version-2 data.
#ifndef OSTREL_EDITOR_PJ_PJ_ROLE_H
#define OSTREL_EDITOR_PJ_PJ_ROLE_H

#include <list>
#include <memory>
#include <string>

#include "pj/pj_right.h"
#include "pj/pj_rsenv.h"
#include "pj/pj_scope.h"

class PJRole;
typedef std::shared_ptr<PJRole> PJRolePtr;

class PJRole {
 public:
  PJRole(torvic::ADObject object, PJScopePtr scope, bool isNew)
      : object(std::move(object)), scope(std::move(scope)), isNew(isNew) {}
  virtual ~PJRole();

  // A classic role for a scope of version 1, else a hierarchical one.
  static PJRolePtr Create(torvic::ADObject object, PJScopePtr scope, bool isNew);

  virtual void getRoleRights(std::list<PJRightPtr>& out);
  // The restricted environment (classic roles; `env` is left as given when
  // the role has none).
  virtual void getRoleRestrictEnv(RSEnvPtr& env) = 0;
  virtual void addRight(const PJRightPtr& right);
  virtual void clearRestrictEnv() = 0;
  // Makes `env` the role's only environment and drops its command rights.
  virtual void setRestrictEnv(const RSEnvPtr& env) = 0;
  virtual void setAllowLocalUser(bool allow) = 0;
  virtual void setVisible(bool visible) = 0;
  virtual void setSysrights(unsigned int s) { sysrights = s; }
  // The data string into the object (nothing is written).
  virtual void saveRoleData() = 0;

  std::string dn() const { return object.dn(); }
  std::string getName() const;
  std::string getDescription() const { return object.getString("description", ""); }
  void setDescription(const std::string& d) { object["description"] = d; }
  std::string getCreateTime() const { return object.getString("whenCreated", ""); }
  std::string getModifyTime() const { return object.getString("whenChanged", ""); }
  unsigned int getSysrights() const { return sysrights; }
  void removeRight(const PJRightPtr& right);

  torvic::ADObject object;
  PJScopePtr scope;
  unsigned int sysrights = 0;
  std::string timebox;
  bool isNew;
  bool allowLocalUser = false;
  bool visible = true;
  std::string customAttr;
};

class PJClassicRole : public PJRole {
 public:
  PJClassicRole(torvic::ADObject object, PJScopePtr scope, bool isNew);
  // The environment's restricted commands first, then the role's rights.
  void getRoleRights(std::list<PJRightPtr>& out) override;
  void getRoleRestrictEnv(RSEnvPtr& env) override;
  // A command right and an environment exclude each other.
  void addRight(const PJRightPtr& right) override;
  void clearRestrictEnv() override;
  void setRestrictEnv(const RSEnvPtr& env) override;
  void setAllowLocalUser(bool allow) override;
  void setVisible(bool visible) override;
  void setSysrights(unsigned int s) override;
  void saveRoleData() override;
};

class PJNGRole : public PJRole {
 public:
  PJNGRole(torvic::ADObject object, PJScopePtr scope, bool isNew);
  void getRoleRestrictEnv(RSEnvPtr&) override { ThrowRSUnsupported(); }
  void clearRestrictEnv() override { ThrowRSUnsupported(); }
  void setRestrictEnv(const RSEnvPtr&) override { ThrowRSUnsupported(); }
  void setAllowLocalUser(bool allow) override;
  void setVisible(bool v) override { visible = v; }
  void saveRoleData() override;
};

const char* const* GetTaskAttributes();

// The role operations of a scope.
PJRolePtr FindRole(const PJScopePtr& scope, const std::string& name);
void GetRoles(const PJScopePtr& scope, std::list<PJRolePtr>& out);
PJRolePtr NewRole(const PJScopePtr& scope, const std::string& name);
void SaveRole(const PJScopePtr& scope, const PJRolePtr& role);
void DeleteRole(const PJScopePtr& scope, const PJRolePtr& role);

#endif
