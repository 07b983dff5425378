// Zones as the editor's commands see them: IZone and the capability
// interfaces reached by a dynamic cast (a failed cast: the kind does not
// offer it), the mix-ins that implement them over the zone's schema and
// authorization store, and the three ways in: ParseZonePath, OpenZone and
// CreateZone.
//
// Zone paths: D (a zone's DN), C "@" D (the computer zone of computer C in
// zone D; only when the "@" stands before the first "="), D "/" A (access
// zone A of hierarchical zone D).
#ifndef OSTREL_EDITOR_ZONE_ZONE_H
#define OSTREL_EDITOR_ZONE_ZONE_H

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ulmo/ad_object.h"
#include "zone/zone_profiles.h"
#include "zone/zschema.h"

class MyBinding;
class PJStore;
class PJScope;
class PJRole;
class PJRight;
class PamApp;
class PJCommand;
class RSEnv;
class RestrictCommand;
class Assignment;

enum ZoneType {
  Classic3ZoneType = 0,
  Classic4ZoneType = 1,
  TreeZoneType = 2,
  AccessZoneType = 3,
  ComputerZoneType = 4,
  ClassicComputerZoneType = 5,
};

class IZone {
 public:
  virtual ~IZone() = default;
  // Deletes the zone from the directory.
  virtual void remove() = 0;
  // The path that opens this zone again.
  virtual std::string getPath() = 0;
  // Writes the zone object (its properties changed in memory).
  virtual void saveZone() = 0;
  virtual SchemaType getSchemaType() = 0;
  virtual IZoneSchema* getSchema() { return nullptr; }
  virtual ZoneType getZoneType() = 0;
  virtual std::string getZoneName() = 0;
  virtual void delegateRight(const std::string& right, std::string trustee) = 0;
};

class IZoneHasParent {
 public:
  virtual ~IZoneHasParent() = default;
  virtual std::string getParent(bool raw) = 0;
};

class IZoneSupportNssZoneUser {
 public:
  virtual ~IZoneSupportNssZoneUser() = default;
  virtual std::shared_ptr<NssZoneUser> getNssZUser(const std::string& name, bool byUnixName) = 0;
  virtual void saveNssZUser(std::shared_ptr<NssZoneUser> user) = 0;
  virtual std::shared_ptr<NssZoneUser> newNssZUser(const std::string& name) = 0;
  virtual void getNssZUsers(const std::string& filter, std::vector<std::shared_ptr<NssZoneUser>>& out) = 0;
  virtual void deleteNssZUser(NssUser& user) = 0;
  virtual torvic::ADObject getZUserContainer() = 0;
};

// Group operations common to zone and local groups.
class IZoneSupportNssGroup {
 public:
  virtual ~IZoneSupportNssGroup() = default;
  // The count and duplicate checks, then the schema's save.
  virtual void saveGroup(std::shared_ptr<NssGroup> group);
  // Every group of this kind, handed to `callback` (false stops the walk).
  virtual void getGroups(const std::string& filter, const std::function<bool(std::shared_ptr<NssGroup>)>& callback);
  virtual void deleteGroup(std::shared_ptr<NssGroup> group);
  virtual IZoneSchema* getCurrentSchema() = 0;
  virtual GroupType getGroupType() = 0;
};

class IZoneSupportNssZoneGroup : public IZoneSupportNssGroup {
 public:
  GroupType getGroupType() override { return ZoneGroupType; }
  virtual std::shared_ptr<NssGroup> getZGroup(const std::string& name, bool byUnixName) = 0;
  virtual std::shared_ptr<NssGroup> newZGroup(const std::string& name) = 0;
  virtual torvic::ADObject getZGroupContainer() = 0;
};

class IZoneSupportNssLocalUser {
 public:
  virtual ~IZoneSupportNssLocalUser() = default;
  virtual std::shared_ptr<NssLocalUser> getNssLocalUser(const std::string& name) = 0;
  virtual void saveNssLocalUser(std::shared_ptr<NssLocalUser> user) = 0;
  virtual std::shared_ptr<NssLocalUser> newNssLocalUser(const std::string& name) = 0;
  virtual void getNssLocalUsers(const std::string& filter, std::vector<std::shared_ptr<NssLocalUser>>& out) = 0;
  virtual void deleteNssLocalUser(NssUser& user) = 0;
};

class IZoneSupportNssLocalGroup : public IZoneSupportNssGroup {
 public:
  GroupType getGroupType() override { return LocalGroupType; }
  virtual std::shared_ptr<NssGroup> getLocalGroup(const std::string& name) = 0;
  virtual std::shared_ptr<NssGroup> newLocalGroup(const std::string& name) = 0;
};

class IZoneSupportComputer {
 public:
  virtual ~IZoneSupportComputer() = default;
  virtual std::shared_ptr<ZoneComputer> getZoneComputer(const std::string& name) = 0;
  virtual void saveZoneComputer(std::shared_ptr<ZoneComputer> computer) = 0;
  virtual void getZoneComputers(const std::string& filter, std::vector<std::shared_ptr<ZoneComputer>>& out) = 0;
  virtual void deleteZoneComputer(std::shared_ptr<ZoneComputer> computer) = 0;
  // A new profile (not written) for a directory computer without one in
  // the zone; BadDataException "Computer already in zone".
  virtual std::shared_ptr<ZoneComputer> newZoneComputer(const std::string& name) = 0;
};

class IZoneJoinable {
 public:
  virtual ~IZoneJoinable() = default;
  virtual torvic::ADObject getComputerContainer() = 0;
  // Writes the group "zone_nis_servers" in the zone's "Computers"; refused
  // for a zone in or below the domain's System container.
  virtual void createNisServersGroup() = 0;
};

class IZoneSupportNisMaps {
 public:
  virtual ~IZoneSupportNisMaps() = default;
  virtual void getMaps(std::list<std::string>& out) = 0;
  // Indexed key ("key:N", N counting the entries of one key from 1) to
  // (value, comment).
  virtual void getMapEntries(const std::string& map,
                             std::map<std::string, std::pair<std::string, std::string>>& out) = 0;
  virtual std::shared_ptr<NisMap> newMap(const std::string& name, bool automount) = 0;
  virtual void deleteMap(const std::string& name) = 0;
  virtual void addMapEntry(const std::string& map, const std::string& key, const std::string& value,
                           const std::string& comment) = 0;
  virtual void removeMapEntry(const std::string& map, const std::string& indexedKey) = 0;
  virtual void saveMap(std::shared_ptr<NisMap> map) = 0;
  virtual std::shared_ptr<NisMap> getMap(const std::string& name) = 0;
  // The "NisMaps" container, made when missing.
  virtual torvic::ADObject getNisContainer() = 0;
};

// The zone's binding, directory object and schema object (one of each
// however many mix-ins a zone combines).
class NssZone : public virtual IZone {
 public:
  SchemaType getSchemaType() override { return static_cast<SchemaType>(schema->getSchemaType()); }
  IZoneSchema* getSchema() override { return schema.get(); }
  // The zone rights on users, groups and the zone object itself.
  void delegateRight(const std::string& right, std::string trustee) override;
  // Grants the creating principal the "zone_creator" right on a new zone.
  static void delegateInitRights(torvic::ADObject zone, std::shared_ptr<MyBinding> binding);
  const torvic::ADObject& getZoneObject() const { return zoneObject; }
  std::shared_ptr<MyBinding> getBinding() const { return binding; }

 protected:
  std::shared_ptr<MyBinding> binding;
  torvic::ADObject zoneObject;
  std::shared_ptr<IZoneSchema> schema;
};

// Roles and rights found by a plain name, or by "name/zone" naming the zone
// that defines them (this zone or one above it).
class IZoneSupportRoles {
 public:
  virtual ~IZoneSupportRoles() = default;
  virtual std::shared_ptr<PJRole> findRole(const std::string& name) = 0;
  virtual std::shared_ptr<PJRight> findRight(const std::string& name) = 0;
};

class IZoneManageRoles : public virtual IZoneSupportRoles {
 public:
  virtual std::shared_ptr<PJRole> getRole(const std::string& name) = 0;
  virtual void saveRole(std::shared_ptr<PJRole> role) = 0;
  virtual void deleteRole(std::shared_ptr<PJRole> role) = 0;
  virtual void getRoles(std::list<std::shared_ptr<PJRole>>& out) = 0;
  virtual std::shared_ptr<PJRole> newRole(const std::string& name) = 0;
};

class IZoneManageRights : public virtual IZoneSupportRoles {
 public:
  virtual void listPamApps(std::list<std::shared_ptr<PamApp>>& out) = 0;
  virtual std::shared_ptr<PamApp> getPamApp(const std::string& dn) = 0;
  virtual void deletePamApp(std::shared_ptr<PamApp> app) = 0;
  virtual void savePamApp(std::shared_ptr<PamApp> app) = 0;
  virtual std::shared_ptr<PamApp> newPamApp(const std::string& name) = 0;
  virtual void listPJCommands(std::list<std::shared_ptr<PJCommand>>& out) = 0;
  virtual std::shared_ptr<PJCommand> getPJCommand(const std::string& dn) = 0;
  virtual void deletePJCommand(std::shared_ptr<PJCommand> command) = 0;
  virtual void savePJCommand(std::shared_ptr<PJCommand> command) = 0;
  virtual std::shared_ptr<PJCommand> newPJCommand(const std::string& name) = 0;
};

class IZoneManageRS : public virtual IZoneSupportRoles {
 public:
  virtual void saveRestrictEnv(std::shared_ptr<RSEnv> env) = 0;
  virtual void deleteRestrictEnv(std::shared_ptr<RSEnv> env) = 0;
  virtual void getRestrictEnvs(std::list<std::shared_ptr<RSEnv>>& out) = 0;
  virtual std::shared_ptr<RSEnv> getRestrictEnv(const std::string& name) = 0;
  virtual std::shared_ptr<RSEnv> newRestrictEnv(const std::string& name) = 0;
  virtual void listRestrictCommands(std::list<std::shared_ptr<RestrictCommand>>& out) = 0;
  virtual std::shared_ptr<RestrictCommand> getRestrictCommand(const std::string& dn) = 0;
  virtual std::shared_ptr<RestrictCommand> newRestrictCommand(const std::string& name,
                                                              std::shared_ptr<RSEnv> env) = 0;
  virtual void saveRestrictCommand(std::shared_ptr<RestrictCommand> command) = 0;
  virtual void deleteRestrictCommand(std::shared_ptr<RestrictCommand> command) = 0;
};

class IZoneSupportAssignment : public virtual IZoneSupportRoles {
 public:
  // The assignment that the text form names (see ParseAssignment).
  virtual std::shared_ptr<Assignment> getAssignment(const std::string& text) = 0;
  virtual void saveAssignment(std::shared_ptr<Assignment> assignment) = 0;
  // A new assignment (not stored) of a trustee: a principal name, "all ad
  // users", "all unix users" (any case) or a local name "...@localhost".
  virtual std::shared_ptr<Assignment> newAssignment(const std::string& trustee) = 0;
  // Every assignment of the zone; the filter text is not used.
  virtual void getAssignments(const std::string& filter, std::list<std::shared_ptr<Assignment>>& out) = 0;
  virtual void deleteAssignment(std::shared_ptr<Assignment> assignment) = 0;
};

// The zone's authorization store and scope (one of each however many
// mix-ins a zone combines).
class ZoneUsesPJ : public virtual IZoneSupportRoles {
 public:
  ~ZoneUsesPJ() override = default;
  // A qualified name walks from this zone up its parents (each zone once)
  // and asks the first zone of that name that keeps roles (rights).
  // NotFoundException "role not found" / "right not found".
  std::shared_ptr<PJRole> findRole(const std::string& name) override;
  std::shared_ptr<PJRight> findRight(const std::string& name) override;
  // "PJ not enabled for this zone" when the zone has no store or scope.
  void checkForClassic(bool write);
  void delegatePJRight(const std::string& right, const std::string& trustee);
  std::shared_ptr<PJStore> getStore() const { return store; }
  std::shared_ptr<PJScope> getScope() const { return scope; }

 protected:
  std::shared_ptr<PJScope> scope;
  std::shared_ptr<PJStore> store;
};

// Each operation checks for a store and scope, then passes its arguments to
// the scope (roles) or the store (rights, restricted environments).
class RoleManagement : public IZoneManageRoles, public virtual ZoneUsesPJ {
 public:
  std::shared_ptr<PJRole> getRole(const std::string& name) override;
  void saveRole(std::shared_ptr<PJRole> role) override;
  void deleteRole(std::shared_ptr<PJRole> role) override;
  void getRoles(std::list<std::shared_ptr<PJRole>>& out) override;
  std::shared_ptr<PJRole> newRole(const std::string& name) override;
};

class RightsManagement : public IZoneManageRights, public virtual ZoneUsesPJ {
 public:
  void listPamApps(std::list<std::shared_ptr<PamApp>>& out) override;
  std::shared_ptr<PamApp> getPamApp(const std::string& dn) override;
  void deletePamApp(std::shared_ptr<PamApp> app) override;
  void savePamApp(std::shared_ptr<PamApp> app) override;
  std::shared_ptr<PamApp> newPamApp(const std::string& name) override;
  void listPJCommands(std::list<std::shared_ptr<PJCommand>>& out) override;
  std::shared_ptr<PJCommand> getPJCommand(const std::string& dn) override;
  void deletePJCommand(std::shared_ptr<PJCommand> command) override;
  void savePJCommand(std::shared_ptr<PJCommand> command) override;
  std::shared_ptr<PJCommand> newPJCommand(const std::string& name) override;
};

class RSManagement : public IZoneManageRS, public virtual ZoneUsesPJ {
 public:
  void saveRestrictEnv(std::shared_ptr<RSEnv> env) override;
  void deleteRestrictEnv(std::shared_ptr<RSEnv> env) override;
  void getRestrictEnvs(std::list<std::shared_ptr<RSEnv>>& out) override;
  std::shared_ptr<RSEnv> getRestrictEnv(const std::string& name) override;
  std::shared_ptr<RSEnv> newRestrictEnv(const std::string& name) override;
  void listRestrictCommands(std::list<std::shared_ptr<RestrictCommand>>& out) override;
  std::shared_ptr<RestrictCommand> getRestrictCommand(const std::string& dn) override;
  std::shared_ptr<RestrictCommand> newRestrictCommand(const std::string& name, std::shared_ptr<RSEnv> env) override;
  void saveRestrictCommand(std::shared_ptr<RestrictCommand> command) override;
  void deleteRestrictCommand(std::shared_ptr<RestrictCommand> command) override;
};

class AssignmentSupport : public IZoneSupportAssignment, public virtual ZoneUsesPJ {
 public:
  std::shared_ptr<Assignment> getAssignment(const std::string& text) override;
  void saveAssignment(std::shared_ptr<Assignment> assignment) override;
  std::shared_ptr<Assignment> newAssignment(const std::string& trustee) override;
  void getAssignments(const std::string& filter, std::list<std::shared_ptr<Assignment>>& out) override;
  void deleteAssignment(std::shared_ptr<Assignment> assignment) override;
};

// The text form of an assignment, split into the parts it gives (the others
// are left as they are): "all ad users/<role>" or "all unix users/<role>"
// (any case; trustee in lower case), "<name>@<domain>/<role>" (split at the
// first "/" after the last "@"), "*<SID>/<role>", "!<assignment cn>". The
// role may itself be "name/zone". BadDataException "No assignment
// specified", "No role specified", "Bad assignment format".
void ParseAssignment(const std::string& text, std::string& trustee, std::string& role, std::string& sid,
                     std::string& cn);

class NssZoneSupportZoneUserGroup : public virtual NssZone,
                                    public IZoneSupportNssZoneUser,
                                    public IZoneSupportNssZoneGroup {
 public:
  std::shared_ptr<NssZoneUser> getNssZUser(const std::string& name, bool byUnixName) override;
  void saveNssZUser(std::shared_ptr<NssZoneUser> user) override;
  std::shared_ptr<NssZoneUser> newNssZUser(const std::string& name) override;
  void getNssZUsers(const std::string& filter, std::vector<std::shared_ptr<NssZoneUser>>& out) override;
  void deleteNssZUser(NssUser& user) override;
  torvic::ADObject getZUserContainer() override;
  std::shared_ptr<NssGroup> getZGroup(const std::string& name, bool byUnixName) override;
  std::shared_ptr<NssGroup> newZGroup(const std::string& name) override;
  torvic::ADObject getZGroupContainer() override;
  IZoneSchema* getCurrentSchema() override { return schema.get(); }
};

class NssZoneSupportLocalUserGroup : public virtual NssZone,
                                     public IZoneSupportNssLocalUser,
                                     public IZoneSupportNssLocalGroup {
 public:
  std::shared_ptr<NssLocalUser> getNssLocalUser(const std::string& name) override;
  void saveNssLocalUser(std::shared_ptr<NssLocalUser> user) override;
  std::shared_ptr<NssLocalUser> newNssLocalUser(const std::string& name) override;
  void getNssLocalUsers(const std::string& filter, std::vector<std::shared_ptr<NssLocalUser>>& out) override;
  void deleteNssLocalUser(NssUser& user) override;
  std::shared_ptr<NssGroup> getLocalGroup(const std::string& name) override;
  std::shared_ptr<NssGroup> newLocalGroup(const std::string& name) override;
  IZoneSchema* getCurrentSchema() override { return schema.get(); }
};

class NssZoneSupportComputer : public virtual NssZone, public IZoneSupportComputer, public IZoneJoinable {
 public:
  std::shared_ptr<ZoneComputer> getZoneComputer(const std::string& name) override;
  void saveZoneComputer(std::shared_ptr<ZoneComputer> computer) override;
  void getZoneComputers(const std::string& filter, std::vector<std::shared_ptr<ZoneComputer>>& out) override;
  void deleteZoneComputer(std::shared_ptr<ZoneComputer> computer) override;
  std::shared_ptr<ZoneComputer> newZoneComputer(const std::string& name) override;
  torvic::ADObject getComputerContainer() override;
  void createNisServersGroup() override;
};

class NssZoneSupportNisMaps : public virtual NssZone, public IZoneSupportNisMaps {
 public:
  void getMaps(std::list<std::string>& out) override;
  void getMapEntries(const std::string& map,
                     std::map<std::string, std::pair<std::string, std::string>>& out) override;
  std::shared_ptr<NisMap> newMap(const std::string& name, bool automount) override;
  void deleteMap(const std::string& name) override;
  void addMapEntry(const std::string& map, const std::string& key, const std::string& value,
                   const std::string& comment) override;
  void removeMapEntry(const std::string& map, const std::string& indexedKey) override;
  void saveMap(std::shared_ptr<NisMap> map) override;
  std::shared_ptr<NisMap> getMap(const std::string& name) override;
  torvic::ADObject getNisContainer() override;

  torvic::ADObject getMapObject(const std::string& name);
  // The live entries of that key, in the directory's order.
  torvic::ADObjectList findMapEntry(const std::string& map, const std::string& key);
  torvic::ADObject findSpareMapEntry(const std::string& map);
};

// "key:N" as N, the key (which may hold ":") into `key`. BadDataException
// "Bad indexed key format: no index" / "...: index is not number".
unsigned int ParseNisMapIndexedKey(const std::string& indexedKey, std::string& key);

// Splits a zone path; BadDataException "Bad zone name format" when the DN
// part is not a DN (or both qualifiers end up filled).
void ParseZonePath(const std::string& path, std::string& computer, std::string& zoneDn, std::string& accessZone);
// The zone the path names, of the class its directory object calls for.
std::shared_ptr<IZone> OpenZone(const std::string& path);
// Writes a new zone of that type and schema at the path.
void CreateZone(const std::string& path, SchemaType schema, ZoneType type, bool asOrganizationalUnit,
                bool noNisServersGroup, bool noInitialDelegation);

#endif
