// The in-memory profiles that zones and their schemas hand to the editor's
// commands: Unix profiles of directory users in a zone, local users, group
// profiles and computer profiles. They hold data only; the zone schema
// reads and writes them. Optional fields are (is-set, value) pairs.
#ifndef OSTREL_EDITOR_ZONE_ZONE_PROFILES_H
#define OSTREL_EDITOR_ZONE_ZONE_PROFILES_H

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "ulmo/ad_object.h"


typedef std::pair<bool, unsigned int> IdField;
typedef std::pair<bool, std::string> TextField;

// The state code of a local account profile ("1", "2", "3"; stored as the
// code, never the word).
class LocalAccountState {
 public:
  explicit LocalAccountState(const std::string& value = "") : value(value) {}
  const std::string& get() const { return value; }
  // A code of the table or "-"; anything else: BadDataException (code 2)
  // "Invalid value. Accepted value are 1 (for "enable"),...", value kept.
  void set(const std::string& text);

 protected:
  std::string value;
  std::map<std::string, std::string> codes;
};

class LocalUserState : public LocalAccountState {
 public:
  explicit LocalUserState(const std::string& value = "");
};

class LocalGroupState : public LocalAccountState {
 public:
  explicit LocalGroupState(const std::string& value = "");
};

class NssUser {
 public:
  virtual ~NssUser() = default;
  virtual torvic::ADObject& getADUObject() = 0;
  virtual std::string getUserName() const = 0;
  virtual std::string getDescription() const { return getUserName(); }

  TextField getExtAttr(const std::string& name) const;
  void setExtAttr(const std::string& name, const TextField& value);

  torvic::ADObject profileObject;
  IdField uid{false, 0};
  IdField gid{false, 0};
  TextField unixName{false, ""};
  TextField shell{false, ""};
  TextField home{false, ""};
  TextField gecos{false, ""};
  std::map<std::string, std::string> extAttrs;
  bool isNew = false;
  // Services-for-UNIX zones: whether the directory account carried Unix
  // attributes when this profile was loaded (a save writes them only then).
  bool hasUnixData = true;
};

class NssZoneUser : public NssUser {
 public:
  torvic::ADObject& getADUObject() override { return adUser; }
  std::string getUserName() const override { return userName; }
  // upn (true) or userName, then "+N" for an alias profile.
  std::string getQualifiedName(bool useUpn) const;
  bool isForeign() const { return foreign; }
  std::string getForeignName() const { return foreign ? foreignName : std::string(); }

  int altIndex = 0;
  std::string altGuid;
  torvic::ADObject adUser;
  std::string userName;
  std::string upn;
  std::string foreignName;
  std::string parentLink;
  bool enabled = false;
  bool foreign = false;
};

class NssLocalUser : public NssUser {
 public:
  // A local user has no directory user: BadDataException.
  torvic::ADObject& getADUObject() override;
  std::string getUserName() const override { return unixName.second; }

  std::pair<bool, LocalUserState> profileFlag{false, LocalUserState()};
};

enum GroupType { ZoneGroupType = 0, LocalGroupType = 1 };

class NssGroup {
 public:
  explicit NssGroup(GroupType type = ZoneGroupType) : groupType(type) {}
  TextField getExtAttr(const std::string& name) const;
  void setExtAttr(const std::string& name, const TextField& value);

  IdField gid{false, 0};
  TextField unixName{false, ""};
  TextField members{false, ""};
  std::pair<bool, LocalGroupState> profileFlag{false, LocalGroupState()};
  std::map<std::string, std::string> extAttrs;
  torvic::ADObject profileObject;
  std::string groupName;
  torvic::ADObject adGroup;
  std::map<std::string, std::string> dictionary;
  bool required = false;
  bool isNew = false;
  bool hasUnixData = true;  // as for NssUser
  GroupType groupType;
};

class ZoneComputer {
 public:
  torvic::ADObject adComputer;
  std::string computerName;
  torvic::ADObject profileObject;
  std::string profileName;
  std::map<std::string, std::string> dictionary;
  bool isNew = false;
};

// A NIS map of a zone: its container object below "NisMaps".
class NisMap {
 public:
  const std::string& getName() const { return name; }
  std::string dn() const { return mapObject.dn(); }
  std::string getCreateTime() const { return mapObject.getString("whenCreated", ""); }
  std::string getModifyTime() const { return mapObject.getString("whenChanged", ""); }

  torvic::ADObject mapObject;
  std::string wbemPath;
  std::string name;
  bool isNew = false;
};

// "name+N" as (N, name); a name without `separator` is (0, name). A
// separator at the end, or a suffix whose number is 0: BadDataException
// "Invalid alias suffix".
std::pair<int, std::string> ParseUpn(const std::string& name, char separator);


#endif
