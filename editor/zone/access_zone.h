// Access zones (computer roles): a named scope of a tree zone's store,
// marked "$TorvicAccessZone1", whose application data holds a directory
// group and a custom attribute text. No Unix data and no schema.
#ifndef OSTREL_EDITOR_ZONE_ACCESS_ZONE_H
#define OSTREL_EDITOR_ZONE_ACCESS_ZONE_H

#include <memory>
#include <string>

#include "zone/zone.h"

class AccessZone : public virtual IZone, public AssignmentSupport, public IZoneHasParent {
 public:
  // `parent` is an opened tree zone.
  static std::shared_ptr<IZone> Open(std::shared_ptr<IZone> parent, const std::string& name);
  // "Wrong zone type" unless `parent` is a tree zone.
  static std::shared_ptr<IZone> Create(std::shared_ptr<IZone> parent, const std::string& name);

  void remove() override;
  std::string getPath() override { return parentDn + "/" + name; }
  // Writes the group and custom attribute into the scope.
  void saveZone() override;
  SchemaType getSchemaType() override { return NoSchemaType; }
  ZoneType getZoneType() override { return AccessZoneType; }
  std::string getZoneName() override { return name; }
  void delegateRight(const std::string& right, std::string trustee) override;
  std::string getParent(bool) override { return parentDn; }
  virtual std::string getGroup() { return group; }
  // The group must exist ("name@domain"); kept as given.
  virtual void setGroup(const std::string& text);
  virtual std::string getCustomAttr() { return customAttr; }
  virtual void setCustomAttr(const std::string& text) { customAttr = text; }

 private:
  std::string group;
  std::string name;
  std::string parentDn;
  std::string customAttr;
};

#endif
