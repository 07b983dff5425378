#include "zgroup_func.h"

#include <iostream>
#include <vector>

#include "command_support.h"
#include "context.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"
#include "zolt/zolt_string.h"
#include "zone/ngzone.h"

namespace {

constexpr char kSource[] = "zgroup_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)

const char kZoneGroupFilter[] = "(&(objectClass=serviceConnectionPoint)(displayName=$TorvicGroupVersion*))";
const char kPendingGroupFilter[] =
    "(&(objectClass=serviceConnectionPoint)(displayName=$TorvicPendingGroupVersion*))";
const char kLocalGroupFilter[] = "(&(objectClass=serviceConnectionPoint)(displayName=$TorvicLocalGroupVersion*))";

std::string Gid(const NssGroup& g) { return g.gid.first ? zolt::uitoa(g.gid.second) : "-"; }
std::string Name(const NssGroup& g) { return g.unixName.first ? g.unixName.second : "-"; }

// One row per way of walking: the filter, what a visit prints and what it
// adds to a get command's list.
struct GroupWalk {
  const char* filter;
  bool local;
  void (*show)(NssGroup& g);
  std::string (*text)(NssGroup& g);
};

const GroupWalk kZoneGroups{kZoneGroupFilter, false, [](NssGroup& g) { DisplayZGroup(g, false); },
                            [](NssGroup& g) { return g.groupName; }};
const GroupWalk kPendingGroups{kPendingGroupFilter, false, [](NssGroup& g) { DisplayZGroup(g, true); },
                               [](NssGroup& g) { return g.profileObject.dn() + ":" + Name(g) + ":" + Gid(g); }};
const GroupWalk kLocalGroups{kLocalGroupFilter, true, DisplayLocalGroup,
                             [](NssGroup& g) { return g.unixName.second; }};

void CollectGroups(const GroupWalk& walk, Tcl::object* result) {
  IZoneSupportNssGroup* zone = walk.local ? static_cast<IZoneSupportNssGroup*>(GetCurrentZone<IZoneSupportNssLocalGroup>())
                                          : GetCurrentZone<IZoneSupportNssZoneGroup>();
  std::vector<std::string> names;
  zone->getGroups(walk.filter, [&](std::shared_ptr<NssGroup> g) {
    if (result == nullptr)
      walk.show(*g);
    else
      names.push_back(walk.text(*g));
    return false;
  });
  std::cout.flush();
  if (result == nullptr) return;
  Tcl::interpreter& interp = *GetContext()->interp;
  for (const std::string& n : names) result->append(interp, Tcl::object(n));
}

Tcl::object GroupList(const GroupWalk& walk) {
  Tcl::object list;
  CollectGroups(walk, &list);
  return list;
}

void SetGroupField(NssGroup& group, const std::string& field, const std::string& value) {
  if (field != "gid") REFUSE("Unknown field");
  group.gid = value == "-" ? IdField{false, 0} : IdField{true, ParseDecimal32(value, field)};
}

std::string GetGroupField(NssGroup& group, const std::string& field) {
  IZone* zone = GetCurrentZone<IZone>();
  bool sfu = zone->getSchemaType() == SfuSchemaType;
  if (field == "gid") return Gid(group);
  if (field == "name") return Name(group);
  if (field == "dn") return group.profileObject.dn();
  if (field == "createTime") return (sfu ? group.adGroup : group.profileObject).getString("whenCreated", "");
  if (field == "modifyTime") return (sfu ? group.adGroup : group.profileObject).getString("whenChanged", "");
  REFUSE("Unknown field");
}

void CheckLocalGroupZone() {
  if (!TestCurrentZone<NGZone>()) REFUSE("Current zone does not support local group");
}

}  // namespace

void DisplayZGroup(NssGroup& group, bool pending) {
  std::cout << (pending ? group.profileObject.dn() : group.groupName) << ":" << Name(group) << ":" << Gid(group)
            << (group.required ? " required" : "") << "\n";
}

void DisplayLocalGroup(NssGroup& group) {
  std::cout << group.unixName.second << ":" << Gid(group) << ":" << (group.members.first ? group.members.second : "-")
            << ":" << (group.profileFlag.first ? group.profileFlag.second.get() : "-") << "\n";
}

void ListZGroups() { CollectGroups(kZoneGroups, nullptr); }
void ListPendingZGroups() { CollectGroups(kPendingGroups, nullptr); }
void ListLocalGroups() { CollectGroups(kLocalGroups, nullptr); }
Tcl::object GetZGroups() { return GroupList(kZoneGroups); }
Tcl::object GetPendingZGroups() { return GroupList(kPendingGroups); }
Tcl::object GetLocalGroups() { return GroupList(kLocalGroups); }

void NewZGroup(std::string const& name) {
  GetContext()->zoneGroup = GetCurrentZone<IZoneSupportNssZoneGroup>()->newZGroup(name);
}

void NewLocalGroup(std::string const& name) {
  GetContext()->localGroup = GetCurrentZone<IZoneSupportNssLocalGroup>()->newLocalGroup(name);
}

void SelectZGroup(Tcl::object const& args) {
  SwitchTable sw{{"-unix", SwitchDef("-unix")}};
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  if (pos.size() != 1) throw Tcl::tcl_syntax_error();
  IZone* zone = GetCurrentZone<IZone>();
  if (zone->getSchemaType() == SfuSchemaType) {
    auto* sfu = dynamic_cast<SchemaSfu*>(zone->getSchema());
    if (sfu != nullptr) sfu->checkUserGroupName(pos[0]);
  }
  GetContext()->zoneGroup = GetCurrentZone<IZoneSupportNssZoneGroup>()->getZGroup(pos[0], sw["-unix"].found);
}

void SelectLocalGroup(std::string const& name) {
  GetContext()->localGroup = GetCurrentZone<IZoneSupportNssLocalGroup>()->getLocalGroup(name);
}

void SetZGroupField(std::string const& field, std::string const& value) {
  std::shared_ptr<NssGroup> group = GetCurrentZGroup();
  if (field == "required")
    group->required = CheckFieldEnabled(value, field);
  else if (field == "name")
    group->unixName = value == "-" ? TextField{false, ""} : TextField{true, value};
  else
    SetGroupField(*group, field, value);
}

void SetLocalGroupField(std::string const& field, std::string const& value) {
  CheckLocalGroupZone();
  std::shared_ptr<NssGroup> group = GetCurrentLocalGroup();
  if (field == "member") {
    group->members = value == "-" ? TextField{false, ""} : TextField{true, value};
  } else if (field == "profileflag") {
    LocalGroupState state;
    state.set(value);
    group->profileFlag = {value != "-", state};
  } else {
    SetGroupField(*group, field, value);
  }
}

std::string GetZGroupField(std::string const& field) {
  std::shared_ptr<NssGroup> group = GetCurrentZGroup();
  if (field == "required") return group->required ? "1" : "0";
  if (field == "addn") return group->adGroup.dn();
  return GetGroupField(*group, field);
}

std::string GetLocalGroupField(std::string const& field) {
  CheckLocalGroupZone();
  std::shared_ptr<NssGroup> group = GetCurrentLocalGroup();
  if (field == "member") return group->members.first ? group->members.second : "-";
  if (field == "profileflag") return group->profileFlag.first ? group->profileFlag.second.get() : "-";
  return GetGroupField(*group, field);
}

void SaveZGroup() {
  std::shared_ptr<NssGroup> group = GetCurrentZGroup();
  GetCurrentZone<IZoneSupportNssZoneGroup>()->saveGroup(group);
}

void SaveLocalGroup() {
  std::shared_ptr<NssGroup> group = GetCurrentLocalGroup();
  GetCurrentZone<IZoneSupportNssLocalGroup>()->saveGroup(group);
}

void DeleteZGroup() {
  std::shared_ptr<NssGroup> group = GetCurrentZGroup();
  GetCurrentZone<IZoneSupportNssZoneGroup>()->deleteGroup(group);
  ClearZGroup();
}

void DeleteLocalGroup() {
  std::shared_ptr<NssGroup> group = GetCurrentLocalGroup();
  GetCurrentZone<IZoneSupportNssLocalGroup>()->deleteGroup(group);
  ClearLocalGroup();
}
