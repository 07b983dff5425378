// Classic zones (zone versions 2 to 5): a zone object with the containers
// "Computers", "Groups", "Users" and "NisMaps", and an authorization store
// that can be switched on and off per zone.
#ifndef OSTREL_EDITOR_ZONE_CLASSIC_ZONE_H
#define OSTREL_EDITOR_ZONE_CLASSIC_ZONE_H

#include <memory>
#include <string>

#include "zone/zone.h"

class ClassicZone : public NssZoneSupportZoneUserGroup,
                    public NssZoneSupportComputer,
                    public NssZoneSupportNisMaps,
                    public RoleManagement,
                    public RightsManagement,
                    public RSManagement,
                    public virtual AssignmentSupport {
 public:
  static std::shared_ptr<IZone> Open(std::shared_ptr<MyBinding> binding, const std::string& dn);
  // Fills `zone` from the object at `dn`. A zone without a store (or with
  // a damaged one) opens without; a directory failure other than a
  // missing object fails the open.
  static void OpenZone(std::shared_ptr<MyBinding> binding, const std::string& dn, ClassicZone* zone);
  // `classicVersion` 3 or 4.
  static std::shared_ptr<IZone> Create(std::shared_ptr<MyBinding> binding, const std::string& dn, SchemaType schema,
                                       int classicVersion, bool asOrganizationalUnit, bool noInitialDelegation);

  ZoneType getZoneType() override { return zoneVersion > 3 ? Classic4ZoneType : Classic3ZoneType; }
  void remove() override;
  std::string getPath() override { return zoneObject.dn(); }
  std::string getZoneName() override;
  void saveZone() override;
  virtual void enablePJ();
  virtual void disablePJ();
  virtual bool isPJEnabled();

 private:
  int zoneVersion = 0;
};

// The role assignments of one computer of a classic zone: the computer's
// own scope (named by its SID) in the classic zone's store.
class ClassicMachineZone : public virtual NssZone, public virtual AssignmentSupport, public IZoneHasParent {
 public:
  static std::shared_ptr<IZone> Open(std::shared_ptr<MyBinding> binding, const std::string& zoneDn,
                                     const std::string& computer);
  // "Wrong zone type" unless `parent` is a classic zone; the computer must
  // be a computer of the zone.
  static std::shared_ptr<IZone> Create(std::shared_ptr<IZone> parent, const std::string& computer);

  std::string getParent(bool) override { return zoneObject.dn(); }
  void remove() override;
  std::string getPath() override { return computerName + "@" + zoneObject.dn(); }
  std::string getZoneName() override;
  ZoneType getZoneType() override { return ClassicComputerZoneType; }
  void saveZone() override {}
  void setMachineScope() { scope = machineScope; }

 private:
  // The computer's SID text from its profile in the zone.
  std::string parentLink() const;

  int zoneVersion = 0;
  std::shared_ptr<PJScope> machineScope;
  std::shared_ptr<PJScope> zoneScope;
  std::string computerName;
};

#endif
