// The storage schemas of a zone: how the Unix data of its users, groups and
// computers sit in the directory. Three layouts: the dynamic one (profile
// objects below the zone, fields in a crammed "keywords" dictionary), the
// RFC 2307 one (profile objects with the RFC 2307 attributes) and the
// Services-for-UNIX one (the attributes of the directory accounts
// themselves). Every opened zone holds one schema object behind IZoneSchema;
// the schema and the zone share one directory object, so the markers and
// properties written here reach the directory with the zone's save.
//
// Crammed dictionaries: a multi-valued text attribute whose values are
// "key:value" pairs (the key ends at the first colon; a value without a
// colon is keyed by itself). In memory a DictMap, written back in key order.
#ifndef OSTREL_EDITOR_ZONE_ZSCHEMA_H
#define OSTREL_EDITOR_ZONE_ZSCHEMA_H

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ulmo/ad_object.h"
#include "ulmo/sid.h"
#include "zone/zone_profiles.h"

class MyBinding;


enum SchemaType { NoSchemaType = 0, SfuSchemaType = 1, RfcSchemaType = 2, DynamicSchemaType = 3 };

typedef std::map<std::string, std::string> DictMap;

// The profile versions appended to the user, group and computer markers for
// a zone of a schema family; zeros for a version the family never writes.
struct ProfileVersions {
  int userVersion;
  int groupVersion;
  int computerVersion;
};
ProfileVersions ProfileVersionsFor(SchemaType family, int zoneVersion);

// The key's value; "" when absent.
std::string GetDivaAttr(const std::string& key, const DictMap& map);
// (true, value) when the key is present, (false, "") otherwise.
std::pair<bool, std::string> GetStringAttr(const std::string& key, const DictMap& map);
// (true, the attribute's first value) when the object has the attribute.
std::pair<bool, std::string> GetStringAttr(const std::string& name, const torvic::ADObject& object);
// Adds the attribute's pairs to the map (not cleared first), every repeated
// key joined with ","; a null attribute adds nothing. Returns `attr`.
const torvic::ADAttribute* SimpleDivaDict(const torvic::ADAttribute* attr, DictMap& map);

// The product schema description as the dictionaries need it: whether a key
// outside the extended-attribute tables is multi-valued for an object.
// Of the keys of this system's layouts only the local group member list is.
class QHNSchema {
 public:
  QHNSchema(int zoneVersion, const std::string& schemaName, const std::string& path, int flags);
  int getExtType(const torvic::ADObject& object) const;
  bool isQhnAttrMultiValue(const std::string& key, int extType) const;
};
extern const char SCHEMA_QHN_V2_0[];

// Whether the extended account attribute tables hold the key, and whether
// that row is multi-valued. The tables are not in this tree yet: no key is
// known to them, so the dictionaries fall back as for any other key.
bool ExtendedKeyMultiValued(const std::string& key, bool* multiValued);

class IZoneSchema {
 public:
  virtual ~IZoneSchema() = default;
  virtual int getSchemaType() const = 0;
  virtual int version() const = 0;
  virtual bool isTreeZone() const = 0;
  virtual bool isMachineZone() const = 0;
  // A new zone's marker and default properties (in the zone object).
  virtual void setZoneData() = 0;
  // User profiles. `byUnixName`: `name` is the Unix name, else the
  // directory user's name ("name@domain", "+N" for an alias profile, or
  // "*" and the SID text of a user that is gone).
  virtual void loadZUser(const std::string& name, std::shared_ptr<NssZoneUser> user, bool byUnixName) = 0;
  virtual void loadLocalUser(const std::string& name, std::shared_ptr<NssLocalUser> user) = 0;
  virtual void saveZUser(std::shared_ptr<NssZoneUser> user) = 0;
  virtual void saveLocalUser(std::shared_ptr<NssLocalUser> user) = 0;
  virtual void deleteUser(NssUser& user) = 0;
  virtual void getZoneUsers(const std::string& filter, std::vector<std::shared_ptr<NssZoneUser>>& out) = 0;
  virtual void getLocalUsers(const std::string& filter, std::vector<std::shared_ptr<NssLocalUser>>& out) = 0;
  // The profile object of a zone user (or local user) by Unix name;
  // NotFoundException "user not found".
  virtual torvic::ADObject findUnixUser(const std::string& name, bool localUser) = 0;
  // Group profiles; the profile's groupType says which kind.
  virtual void loadGroup(const std::string& name, std::shared_ptr<NssGroup>& group, bool byUnixName) = 0;
  virtual void saveGroup(std::shared_ptr<NssGroup>& group) = 0;
  virtual void deleteGroup(std::shared_ptr<NssGroup>& group) = 0;
  virtual void getGroups(const std::string& filter, std::vector<std::shared_ptr<NssGroup>>& out,
                         const std::function<std::shared_ptr<NssGroup>()>& factory, bool local) = 0;
  // NotFoundException "group not found".
  virtual torvic::ADObject findUnixGroup(const std::string& name, bool local) = 0;
  // Computer profiles below the zone's "Computers" container, by the
  // computer's name ("name@domain", or "*" and the SID text of one gone).
  virtual void loadComputer(const std::string& name, std::shared_ptr<ZoneComputer>& computer) = 0;
  virtual void saveComputer(std::shared_ptr<ZoneComputer>& computer) = 0;
  virtual void deleteComputer(std::shared_ptr<ZoneComputer>& computer) = 0;
  virtual void getComputers(const std::string& filter, std::vector<std::shared_ptr<ZoneComputer>>& out) = 0;
};

class SchemaBase : public IZoneSchema {
 public:
  SchemaBase(torvic::ADObject zoneObject, std::shared_ptr<MyBinding> binding, int zoneVersion)
      : zoneObject(zoneObject), binding(std::move(binding)), zoneVersion(zoneVersion) {}
  int version() const override { return zoneVersion; }
  bool isMachineZone() const override { return false; }
  void setZoneData() override;
  void loadComputer(const std::string& name, std::shared_ptr<ZoneComputer>& computer) override;
  void saveComputer(std::shared_ptr<ZoneComputer>& computer) override;
  void deleteComputer(std::shared_ptr<ZoneComputer>& computer) override;
  // Every computer profile of the zone; `filter` is not used.
  void getComputers(const std::string& filter, std::vector<std::shared_ptr<ZoneComputer>>& out) override;
  void loadComputerScp(const std::string& name, ZoneComputer& computer);
  void loadComputerData(torvic::ADObject& object, ZoneComputer& computer);
  virtual int getComputerVersion() const = 0;
  // "$TorvicZoneVersion" and the version as the zone's displayName.
  virtual void setDisplayName();

  // Clears the map and reads the attribute (null: nothing) into it; a
  // repeated key is joined with "," when multi-valued, else the last wins.
  void DivaDict(const torvic::ADAttribute* attr, DictMap& map, const torvic::ADObject& object) const;
  // Replaces the attribute's values by the map's pairs. The local group
  // member list is written in values of at most 256 characters, cut at
  // commas; a member too long for one value, or an empty member of a list
  // that must be cut, is refused (BadDataException) with the attribute
  // left as it was.
  static void DivaAttrs(torvic::ADAttribute& attr, const DictMap& map);
  // Sets the key, or erases it when the value is empty.
  static void DivaSet(const std::string& key, const std::string& value, DictMap& map);
  void SetDivaAttr(torvic::ADObject& object, const std::string& name, const std::string& key,
                   const std::string& value) const;

  // Zone properties: the zone object's "description" dictionary (in memory).
  std::string getZoneProp(const std::string& key) const;
  void setZoneProp(const std::string& key, const std::string& value);
  std::string getNisDomain() const;
  void setNisDomain(const std::string& domain);

  const torvic::ADObject& getZoneObject() const { return zoneObject; }
  const std::shared_ptr<MyBinding>& getBinding() const { return binding; }

 protected:
  torvic::ADObject zoneObject;
  std::shared_ptr<MyBinding> binding;
  int zoneVersion;
};

// The part shared by the two profile-object layouts: profile objects
// (serviceConnectionPoint) below the zone's containers, found through their
// link to the directory account; the layouts supply where the fields sit.
class SchemaScp : public SchemaBase {
 public:
  using SchemaBase::SchemaBase;
  void loadZUser(const std::string& name, std::shared_ptr<NssZoneUser> user, bool byUnixName) override;
  void loadLocalUser(const std::string& name, std::shared_ptr<NssLocalUser> user) override;
  void saveZUser(std::shared_ptr<NssZoneUser> user) override;
  void saveLocalUser(std::shared_ptr<NssLocalUser> user) override;
  void deleteUser(NssUser& user) override;
  void getZoneUsers(const std::string& filter, std::vector<std::shared_ptr<NssZoneUser>>& out) override;
  void getLocalUsers(const std::string& filter, std::vector<std::shared_ptr<NssLocalUser>>& out) override;

  virtual torvic::ADObject FindUserScpByUnixName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone,
                                                 const std::string& name) = 0;
  virtual void loadUserData(torvic::ADObject& object, NssUser& user, DictMap& dict) = 0;
  virtual void loadZUserData(torvic::ADObject& object, NssZoneUser& user);
  virtual void loadLocalUserData(torvic::ADObject& object, NssLocalUser& user);
  // Resolves the directory user of a profile just read (empty upn): sets
  // userName, upn and adUser; a user that is gone leaves "*" and the link.
  virtual void findParentUser(NssZoneUser& user, torvic::ADObject& object);
  // The profile object of that cn below the container; null when none is
  // found or the search fails.
  virtual torvic::ADObject findScpByCN(const std::string& cn, const std::string& container);
  // Completes the profile object (the layout's fields, the dictionary
  // packed into "keywords"), adds or updates it and reads it back.
  virtual void saveUser(NssUser& user, DictMap& dict, torvic::ADObject& object) = 0;
  void loadGroup(const std::string& name, std::shared_ptr<NssGroup>& group, bool byUnixName) override;
  void saveGroup(std::shared_ptr<NssGroup>& group) override;
  void deleteGroup(std::shared_ptr<NssGroup>& group) override;
  void getGroups(const std::string& filter, std::vector<std::shared_ptr<NssGroup>>& out,
                 const std::function<std::shared_ptr<NssGroup>()>& factory, bool local) override;
  torvic::ADObject findUnixGroup(const std::string& name, bool local) override;
  // Fills a group profile (the common part, then the layout's GID).
  virtual void loadGroupData(torvic::ADObject& object, NssGroup& group);
  // The object to write for a zone group; its keys go into the dictionary.
  virtual torvic::ADObject saveZGroup(NssGroup& group, DictMap& dict) = 0;

  void loadGroupScp(const std::string& name, NssGroup& group, bool byUnixName);
  void loadZGroupScp(const std::string& name, NssGroup& group, bool byUnixName);
  void loadLocalGroupScp(const std::string& name, NssGroup& group);
  void commonZGroupLoad(torvic::ADObject& object, NssGroup& group);
  void commonLocalGroupLoad(torvic::ADObject& object, NssGroup& group);
  // The object to write for a local group (the container made for a new
  // one, then stamped); its keys go into the dictionary.
  torvic::ADObject saveLocalGroup(NssGroup& group, DictMap& dict);

  // The profile object of a zone user; null when none is found.
  torvic::ADObject findZUserScp(torvic::ADObject adUser, const std::string& name, int altIndex, bool byUnixName);
  void loadZUserScp(const std::string& name, NssZoneUser& user, bool byUnixName);
  void loadLocalUserScp(const std::string& name, NssLocalUser& user);
  // Creates the container below the zone when no object below the zone
  // bears its name.
  void checkAndCreateContainer(const std::string& name);
  // Writes the current time ("lastupdatetime", a Windows file time) as the
  // container's only "description" value; NotFoundException when the zone
  // has no such container.
  void updateContainerTimestamp(const std::string& name);

 protected:
  // The family whose profile versions this layout writes.
  virtual SchemaType family() const = 0;
  virtual const char* localUserMarker() const = 0;
  // The GECOS text of a version 6 profile, read again after its directory
  // user is known.
  virtual TextField storedGecos(torvic::ADObject& object, DictMap& dict) = 0;
  // The RFC 2307 layout finds the profile to update through the directory
  // user named by the profile, the dynamic one through the user it holds.
  virtual bool saveFindsUserByName() const = 0;
  // The GID to store: up to version 5 the "same as the uid" mark 0x80000000
  // becomes the uid, in the profile too.
  unsigned int storedGid(NssUser& user) const;
  // Packs the dictionary, adds or updates the object, reads it back.
  void writeProfile(NssUser& user, DictMap& dict, torvic::ADObject& object);
  // The layout's part of a group save: object classes and marker of a
  // local group, the GID.
  virtual void saveGroupFields(NssGroup& group, DictMap& dict, torvic::ADObject& object) = 0;
  virtual IdField storedGroupGid(torvic::ADObject& object, NssGroup& group) = 0;
  // The profile name of a zone group in a zone of version 6 or later: the
  // layout's name of the group, or its GUID when too long in a tree zone.
  std::string zoneGroupName(NssGroup& group, const std::string& name) const;
};

class SchemaScpDynamic : public SchemaScp {
 public:
  using SchemaScp::SchemaScp;
  int getSchemaType() const override { return DynamicSchemaType; }
  bool isTreeZone() const override { return false; }
  int getComputerVersion() const override;
  torvic::ADObject findUnixUser(const std::string& name, bool localUser) override;
  torvic::ADObject FindUserScpByUnixName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone,
                                         const std::string& name) override;
  void loadUserData(torvic::ADObject& object, NssUser& user, DictMap& dict) override;
  void saveUser(NssUser& user, DictMap& dict, torvic::ADObject& object) override;

 protected:
  SchemaType family() const override { return DynamicSchemaType; }
  const char* localUserMarker() const override;
  TextField storedGecos(torvic::ADObject& object, DictMap& dict) override;
  bool saveFindsUserByName() const override { return false; }
  void saveGroupFields(NssGroup& group, DictMap& dict, torvic::ADObject& object) override;
  IdField storedGroupGid(torvic::ADObject& object, NssGroup& group) override;

 public:
  torvic::ADObject saveZGroup(NssGroup& group, DictMap& dict) override;
};

class NGSchemaScpDynamic : public SchemaScpDynamic {
 public:
  using SchemaScpDynamic::SchemaScpDynamic;
  bool isTreeZone() const override { return true; }
};

class MachineDynamic : public SchemaScpDynamic {
 public:
  using SchemaScpDynamic::SchemaScpDynamic;
  bool isTreeZone() const override { return true; }
  bool isMachineZone() const override { return true; }
  void setDisplayName() override;
};

class SchemaScpRfc : public SchemaScp {
 public:
  using SchemaScp::SchemaScp;
  int getSchemaType() const override { return RfcSchemaType; }
  bool isTreeZone() const override { return false; }
  int getComputerVersion() const override;
  torvic::ADObject findUnixUser(const std::string& name, bool localUser) override;
  torvic::ADObject FindUserScpByUnixName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone,
                                         const std::string& name) override;
  void loadUserData(torvic::ADObject& object, NssUser& user, DictMap& dict) override;
  void saveUser(NssUser& user, DictMap& dict, torvic::ADObject& object) override;

 protected:
  SchemaType family() const override { return RfcSchemaType; }
  const char* localUserMarker() const override;
  TextField storedGecos(torvic::ADObject& object, DictMap& dict) override;
  bool saveFindsUserByName() const override { return true; }
  void saveGroupFields(NssGroup& group, DictMap& dict, torvic::ADObject& object) override;
  IdField storedGroupGid(torvic::ADObject& object, NssGroup& group) override;

 public:
  torvic::ADObject saveZGroup(NssGroup& group, DictMap& dict) override;
};

class NGSchemaScpRfc : public SchemaScpRfc {
 public:
  using SchemaScpRfc::SchemaScpRfc;
  bool isTreeZone() const override { return true; }
};

class MachineRfc : public SchemaScpRfc {
 public:
  using SchemaScpRfc::SchemaScpRfc;
  bool isTreeZone() const override { return true; }
  bool isMachineZone() const override { return true; }
  void setDisplayName() override;
};

// The Services-for-UNIX layout: Unix data in the attributes of the
// directory users and groups of the zone's SFU domain; an account belongs
// to the zone when its "msSFU30NisDomain" is the zone's NIS domain. No
// local accounts. Loads read the "msSFU30" set when the account has any of
// it, else the RFC 2307 set; saves write the RFC 2307 set.
class SchemaSfu : public SchemaBase {
 public:
  SchemaSfu(torvic::ADObject zoneObject, std::shared_ptr<MyBinding> binding, int zoneVersion);
  int getSchemaType() const override { return SfuSchemaType; }
  bool isTreeZone() const override { return zoneVersion == 9; }
  int getComputerVersion() const override;
  void loadZUser(const std::string& name, std::shared_ptr<NssZoneUser> user, bool byUnixName) override;
  void loadLocalUser(const std::string& name, std::shared_ptr<NssLocalUser> user) override;
  void saveZUser(std::shared_ptr<NssZoneUser> user) override;
  void saveLocalUser(std::shared_ptr<NssLocalUser> user) override;
  void deleteUser(NssUser& user) override;
  void getZoneUsers(const std::string& filter, std::vector<std::shared_ptr<NssZoneUser>>& out) override;
  void getLocalUsers(const std::string& filter, std::vector<std::shared_ptr<NssLocalUser>>& out) override;
  torvic::ADObject findUnixUser(const std::string& name, bool localUser) override;
  void loadGroup(const std::string& name, std::shared_ptr<NssGroup>& group, bool byUnixName) override;
  void saveGroup(std::shared_ptr<NssGroup>& group) override;
  void deleteGroup(std::shared_ptr<NssGroup>& group) override;
  void getGroups(const std::string& filter, std::vector<std::shared_ptr<NssGroup>>& out,
                 const std::function<std::shared_ptr<NssGroup>()>& factory, bool local) override;
  torvic::ADObject findUnixGroup(const std::string& name, bool local) override;

  void loadZUserData(torvic::ADObject& object, NssZoneUser& user);
  void loadGroupData(torvic::ADObject& object, NssGroup& group);
  std::string getSfuDomain() const;
  void setSfuDomain(const std::string& domain);
  // Refuses a "name@domain" whose domain is not the SFU domain.
  void checkUserGroupName(const std::string& name) const;

 private:
  std::shared_ptr<MyBinding> sfuBinding() const;
  std::string nisDomain;
};

// ---- profile lookups: the first object in the subtree of the zone's child
// container `container` that matches; NotFoundException "could not find
// zone entry" when none does. Values are escaped for the filter. ----
// The profile linked to the account by "parentLink" (its SID) or managedBy
// (its DN): the main profile (no "altIndex" key) for altIndex 0, else the
// alias profile with that index.
torvic::ADObject FindAltScpBySid(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, torvic::SID sid,
                                 const std::string& container, const std::string& dn, int altIndex);
torvic::ADObject FindScpByUid(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string uid,
                              const std::string& container);
// The profile whose "keywords" hold exactly "login:<name>".
torvic::ADObject FindScpByLoginName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string name,
                                    const std::string& container);
torvic::ADObject FindScpByName(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string name,
                               const std::string& container);
torvic::ADObject FindScpByCN(std::shared_ptr<MyBinding> binding, torvic::ADObject zone, std::string cn,
                             const std::string& container);

// The schema object an existing zone needs, by its displayName marker and
// its "schema" property, bound through `binding` (null: the editor's
// binding of the zone's domain). BadDataException "<dn> is not a zone" when
// the marker holds no version, "Schema type is not supported for zone
// version" for a schema name or version no class serves.
std::shared_ptr<IZoneSchema> GetSchema(torvic::ADObject zone, std::shared_ptr<MyBinding> binding = nullptr);
// Whether the forest of the domain can hold RFC 2307 zones: its schema has
// the posixAccount class and its functional level is above 1.
bool IsRfcSchemaThere(const std::string& domain);


#endif
