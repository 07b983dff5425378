// Hierarchical zones (versions 6, 7, 9) and their computer zones
// (version 8). A tree zone names its parent in its "description"
// dictionary ("parentLink": the parent's GUID, "@" and its domain); a
// computer zone is the container "<computer>:zone" in its tree zone's
// "Computers", with its role assignments in a scope of the tree zone's
// store named after the computer.
#ifndef OSTREL_EDITOR_ZONE_NGZONE_H
#define OSTREL_EDITOR_ZONE_NGZONE_H

#include <list>
#include <map>
#include <memory>
#include <string>

#include "zone/zone.h"

class NGZone : public virtual NssZone, public virtual AssignmentSupport, public IZoneHasParent {
 public:
  // Writes a new tree zone: the object, its marker and properties, the
  // creator's right, the six containers and the store.
  static void Create(std::shared_ptr<MyBinding> binding, const std::string& dn, SchemaType schema,
                     bool asOrganizationalUnit, bool noInitialDelegation);
  // Reads the zone object and its schema; with `readParent`, the parent
  // named by its link (a link that no longer resolves: no parent).
  static void CommonOpen(NGZone* zone, std::shared_ptr<MyBinding> binding, bool readParent, const std::string& dn);
  // The "%name" keys of the description dictionary.
  virtual void getNssVars(std::map<std::string, std::string>& out);
  virtual void setNssVars(const std::map<std::string, std::string>& vars);
  void remove() override;

 protected:
  torvic::ADObject parentZone;
};

class TreeZone : public NGZone,
                 public RoleManagement,
                 public RightsManagement,
                 public NssZoneSupportZoneUserGroup,
                 public NssZoneSupportLocalUserGroup,
                 public NssZoneSupportComputer,
                 public NssZoneSupportNisMaps,
                 public std::enable_shared_from_this<TreeZone> {
 public:
  static std::shared_ptr<IZone> Open(std::shared_ptr<MyBinding> binding, const std::string& dn);
  static std::shared_ptr<IZone> Create(std::shared_ptr<MyBinding> binding, const std::string& dn, SchemaType schema,
                                       bool asOrganizationalUnit, bool noInitialDelegation);
  std::string getParent(bool raw) override;
  std::string getPath() override { return zoneObject.dn(); }
  std::string getZoneName() override;
  void saveZone() override;
  ZoneType getZoneType() override { return TreeZoneType; }
  IZoneSchema* getCurrentSchema() override { return schema.get(); }
  using NssZoneSupportZoneUserGroup::deleteGroup;
  using NssZoneSupportZoneUserGroup::getGroups;
  using NssZoneSupportZoneUserGroup::saveGroup;
  // Makes the tree zone at `dn` the parent (empty: none), in memory; the
  // zone itself and the zones below it are refused, and so is a change
  // that would leave a role reference pointing out of the subtree.
  virtual void setParent(const std::string& dn);
  // Child tree zones (found by their link in every bound domain) and
  // computer zones, appended in that order.
  virtual void getChildren(std::list<std::shared_ptr<IZone>>& out, bool treeZones, bool computerRoles,
                           bool computerZones);
};

// Every zone below `zone`, depth first; a zone met twice (a cycle of
// parent links) is not walked again.
void GetAllChildren(std::list<std::shared_ptr<IZone>>& out, std::shared_ptr<IZone> zone);
// Refuses ("Cannot reparent zone: ...") when an assignment or role in the
// zone's subtree refers to a zone outside it.
void CheckForExternalRoles(std::shared_ptr<IZone> zone);

class MachineZone : public NGZone, public NssZoneSupportZoneUserGroup, public NssZoneSupportLocalUserGroup {
 public:
  // The computer zone of `computer` in tree zone `parent` ("Wrong zone
  // type" for another kind of parent).
  static std::shared_ptr<IZone> Open(std::shared_ptr<IZone> parent, const std::string& computer);
  // Writes it: the zone object "<computer>:zone" in the parent's
  // "Computers", its containers and the computer's scope.
  static std::shared_ptr<IZone> Create(std::shared_ptr<IZone> parent, const std::string& computer, SchemaType schema);
  std::string getParent(bool raw) override;
  void remove() override;
  ZoneType getZoneType() override { return ComputerZoneType; }
  std::string getZoneName() override { return zoneObject.getString(AD_CN_NAME, ""); }
  std::string getPath() override;
  void saveZone() override;
  IZoneSchema* getCurrentSchema() override { return schema.get(); }
  using NssZoneSupportZoneUserGroup::deleteGroup;
  using NssZoneSupportZoneUserGroup::getGroups;
  using NssZoneSupportZoneUserGroup::saveGroup;

 private:
  static constexpr const char* AD_CN_NAME = "cn";
  std::string machineName;
};

#endif
