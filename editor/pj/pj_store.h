// A zone's authorization store: the "Authorization" object below the zone
// (msDS-AzAdminManager), its "SystemAuthorization" application (a GUID-named
// msDS-AzApplication, the zone-wide scope) with the operation, task and
// role-assignment containers, and the computer and access-zone scopes
// (msDS-AzScope) below the application.
//
// Two variants: the classic store (version 1, one change stamp in wbemPath
// "smartrefresh:<ticks>") and the hierarchical store (version 2 and up, three
// stamps, assignments, roles and rights, in the store's application data).
// Each save or delete of an assignment, role or right writes the stamps at
// once and reports a failure; the destructor only writes what is left and
// logs a failure.
#ifndef OSTREL_EDITOR_PJ_PJ_STORE_H
#define OSTREL_EDITOR_PJ_PJ_STORE_H

#include <list>
#include <memory>
#include <string>

#include "ldap/my_binding.h"
#include "ulmo/ad_object.h"

class PJScope;
typedef std::shared_ptr<PJScope> PJScopePtr;
class PJStore;
typedef std::shared_ptr<PJStore> PJStorePtr;

// Names and values of the store's directory form.
namespace pj {
constexpr const char* kStoreName = "Authorization";
constexpr const char* kApplicationName = "SystemAuthorization";
constexpr const char* kVersionPrefix = "$TorvicPJContainerVersion";
constexpr const char* kComputerZoneMarker = "$TorvicComputerZone1";
constexpr const char* kAccessZoneMarker = "$TorvicAccessZone1";
constexpr const char* kGroupContainer = "AzGroupObjectContainer-";
constexpr const char* kOpContainer = "AzOpObjectContainer-";
constexpr const char* kRoleContainer = "AzRoleObjectContainer-";
constexpr const char* kTaskContainer = "AzTaskObjectContainer-";
constexpr const char* kAppName = "msDS-AzApplicationName";
constexpr const char* kAppVersion = "msDS-AzApplicationVersion";
constexpr const char* kAppData = "msDS-AzApplicationData";
constexpr const char* kScopeName = "msDS-AzScopeName";
constexpr const char* kOperationId = "msDS-AzOperationID";
constexpr const char* kOperationsForTask = "msDS-OperationsForAzTask";
constexpr const char* kTaskIsRole = "msDS-AzTaskIsRoleDefinition";
constexpr const char* kTasksForRole = "msDS-TasksForAzRole";
constexpr const char* kMembersForRole = "msDS-MembersForAzRole";
constexpr const char* kWbemPath = "wbemPath";
constexpr const char* kSmartRefresh = "smartrefresh:";
constexpr unsigned int kPamOperationId = 33554433;  // 0x2000000 PAM right, 1 in the low bits
}  // namespace pj

class PJStore : public std::enable_shared_from_this<PJStore> {
 public:
  explicit PJStore(int version) : version(version) {}
  virtual ~PJStore();

  // Writes a new store below `zone` (version 1 classic, other hierarchical)
  // with its default rights and roles; a step that fails removes what was
  // written before it and reports the failure.
  static PJStorePtr Create(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, int version,
                           bool noDelegation);
  // The store below `zone` ("Cannot find PJ definition (corrupted zone?)"
  // when it has no application or a version without a number at its end).
  static PJStorePtr Open(std::shared_ptr<MyBinding> binding, torvic::ADObject zone);

  virtual void updateTimeStamps() = 0;
  virtual void checkPamName(const std::string& name) = 0;
  virtual void checkPJCName(const std::string& name) = 0;
  virtual void delegatePJRights(torvic::ADObject storeObject);
  torvic::ADObject createScope(const std::string& name, const std::string& marker, const std::string& description);
  virtual PJScopePtr createEmptyScope() = 0;
  // A change of that kind was written: the stamps are written at once (not
  // during Create, which writes them when it is done).
  virtual void asgUpdated() = 0;
  virtual void roleUpdated() = 0;
  virtual void rightUpdated() = 0;
  // Loads the stored stamps into the store.
  virtual void getOriginalTimestamp() = 0;
  virtual void createDefaultObjects(torvic::ADObject operations, torvic::ADObject tasks) = 0;
  virtual PJScopePtr createMachineScope(const std::string& name) = 0;
  virtual PJScopePtr createAccessZoneScope(const std::string& name) = 0;
  PJScopePtr openAccessZoneScope(const std::string& name, const std::string& marker);
  void getScopes(std::list<PJScopePtr>& out);
  PJScopePtr openNullScope();
  void deleteScope(const std::string& name);
  // The store holding the right, command or environment at `dn`: this one,
  // or that of its zone opened anew.
  PJStorePtr storeFromDN(const std::string& dn);

  std::shared_ptr<MyBinding> getBinding() const { return binding; }
  int getVersion() const { return version; }
  const torvic::ADObject& getApplication() const { return application; }
  const torvic::ADObject& getStoreObject() const { return storeObject; }
  const std::string& getApplicationName() const { return applicationName; }
  // The application's container of that prefix (built, not read).
  torvic::ADObject appContainer(const std::string& prefix) const;

 protected:
  // Stamps are written by asgUpdated and its kin only when this is true.
  bool flushOnChange() const { return binding != nullptr && !creating_; }
  // The store object read afresh (its stamps as stored).
  void refetchStoreObject();
  // The destructors' fallback: writes what is left, logs a failure.
  void finalStamps() noexcept;

  std::shared_ptr<MyBinding> binding;
  int version;
  torvic::ADObject application;
  torvic::ADObject storeObject;
  std::string applicationName;
  bool creating_ = false;
};

class PJClassicStore : public PJStore {
 public:
  PJClassicStore() : PJStore(1) {}
  ~PJClassicStore() override;

  void updateTimeStamps() override;
  void checkPamName(const std::string& name) override;
  void checkPJCName(const std::string& name) override;
  void delegatePJRights(torvic::ADObject storeObject) override;
  PJScopePtr createEmptyScope() override;
  void asgUpdated() override { changed(); }
  void roleUpdated() override { changed(); }
  void rightUpdated() override { changed(); }
  void getOriginalTimestamp() override;
  void createDefaultObjects(torvic::ADObject operations, torvic::ADObject tasks) override;
  PJScopePtr createMachineScope(const std::string& name) override;
  PJScopePtr createAccessZoneScope(const std::string& name) override;
  // One PAM application right ("pam-" and a new GUID) of that application.
  virtual void createPamAppHelper(const std::string& application, const std::string& description);
  void checkRSEName(const std::string& name);
  void checkRSCName(const std::string& name);

  long long getChangeTime() const { return changeTime; }

 private:
  void changed();

  bool changedFlag = false;
  long long changeTime = 0;
};

class PJNGStore : public PJStore {
 public:
  explicit PJNGStore(int version) : PJStore(version) {}
  ~PJNGStore() override;

  void updateTimeStamps() override;
  void checkPamName(const std::string& name) override;
  void checkPJCName(const std::string& name) override;
  PJScopePtr createEmptyScope() override;
  void asgUpdated() override;
  void roleUpdated() override;
  void rightUpdated() override;
  void getOriginalTimestamp() override;
  void createDefaultObjects(torvic::ADObject operations, torvic::ADObject tasks) override;
  PJScopePtr createMachineScope(const std::string& name) override;
  PJScopePtr createAccessZoneScope(const std::string& name) override;

  long long getAssignmentsTime() const { return assignmentsTime; }
  long long getRolesTime() const { return rolesTime; }
  long long getRightsTime() const { return rightsTime; }

 private:
  void flush();

  bool assignmentsChanged = false, rolesChanged = false, rightsChanged = false;
  long long assignmentsTime = 0, rolesTime = 0, rightsTime = 0;
};

torvic::ADObject FindAzScope(std::shared_ptr<MyBinding> binding, torvic::ADObject application,
                             const std::string& name);
void DeleteAzScope(std::shared_ptr<MyBinding> binding, torvic::ADObject scope);
const char* const* GetScopeAttributes();
bool IsLocalTrusteeName(const std::string& name);
void CheckEmpty(const std::string& name);
void CheckHierarchicalName(const std::string& name);
void CheckClassicName(const std::string& name, unsigned int maxLength);
void CheckEnvString(const std::string& text);
torvic::ADObject CreateAzOperation(std::shared_ptr<MyBinding> binding, torvic::ADObject container,
                                   const std::string& name, const std::string& data,
                                   const std::string& description);
torvic::ADObject CreateAzTask(std::shared_ptr<MyBinding> binding, torvic::ADObject container,
                              const std::string& name, const std::list<std::string>& operations,
                              const std::string& description, unsigned int sysrights, bool allowLocalUser,
                              bool visible);
// The value of the first RDN of `dn`.
std::string CnFromDn(const std::string& dn);

// Throws torvic::BadDataException / NotFoundException (code 0, source "pj")
// with `format` filled with `arg`, cut at 511 characters.
[[noreturn]] void PjBadData(const char* format, const std::string& arg = std::string());
[[noreturn]] void PjNotFound(const char* format, const std::string& arg = std::string());

#endif
