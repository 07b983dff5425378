#include "nis_funcs.h"

#include <iostream>
#include <list>
#include <map>
#include <vector>

#include "command_support.h"
#include "context.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"

namespace {

typedef std::map<std::string, std::pair<std::string, std::string>> MapEntries;

IZoneSupportNisMaps* Zone() { return GetCurrentZone<IZoneSupportNisMaps>(); }

// The current map's entries by indexed key (the map is read again first).
MapEntries Entries() {
  IZoneSupportNisMaps* zone = Zone();
  std::string name = GetCurrentNisMap()->getName();
  zone->getMap(name);
  MapEntries entries;
  zone->getMapEntries(name, entries);
  return entries;
}

void PrintEntries(bool comment) {
  for (const auto& e : Entries()) {
    std::cout << e.first << ": " << e.second.first;
    if (comment) std::cout << ": " << e.second.second;
    std::cout << "\n";
  }
  std::cout.flush();
}

Tcl::object ListEntries(bool comment) {
  MapEntries entries = Entries();
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const auto& e : entries) {
    Tcl::object item;
    item.append(interp, Tcl::object(e.first));
    item.append(interp, Tcl::object(e.second.first));
    if (comment) item.append(interp, Tcl::object(e.second.second));
    list.append(interp, item);
  }
  return list;
}

std::list<std::string> MapNames() {
  std::list<std::string> names;
  Zone()->getMaps(names);
  return names;
}

}  // namespace

void ListNisMaps() {
  for (const std::string& n : MapNames()) std::cout << n << "\n";
  std::cout.flush();
}

Tcl::object GetNisMaps() {
  std::list<std::string> names = MapNames();
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const std::string& n : names) list.append(interp, Tcl::object(n));
  return list;
}

void ListNisMap() { PrintEntries(false); }
void ListNisMapWithComment() { PrintEntries(true); }
Tcl::object GetNisMap() { return ListEntries(false); }
Tcl::object GetNisMapWithComment() { return ListEntries(true); }

void NewNisMap(Tcl::object const& args) {
  SwitchTable sw{{"-automount", SwitchDef("-automount")}};
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  if (pos.empty()) throw Tcl::tcl_syntax_error();
  GetContext()->nisMap = Zone()->newMap(pos[0], sw["-automount"].found);
}

void DeleteNisMap() {
  IZoneSupportNisMaps* zone = Zone();
  zone->deleteMap(GetCurrentNisMap()->getName());
  ClearNisMap();
}

void AddMapEntry(std::string const& key, std::string const& value) { AddMapEntryWithComment(key, value, ""); }

void AddMapEntryWithComment(std::string const& key, std::string const& value, std::string const& comment) {
  IZoneSupportNisMaps* zone = Zone();
  zone->addMapEntry(GetCurrentNisMap()->getName(), key, value, comment);
}

void DeleteMapEntry(std::string const& key) {
  IZoneSupportNisMaps* zone = Zone();
  zone->removeMapEntry(GetCurrentNisMap()->getName(), key);
}

void SelectNisMap(std::string const& name) { GetContext()->nisMap = Zone()->getMap(name); }

void SaveNisMap() {
  IZoneSupportNisMaps* zone = Zone();
  zone->saveMap(GetCurrentNisMap());
}

std::string GetNisMapField(std::string const& field) {
  std::shared_ptr<NisMap> map = GetCurrentNisMap();
  if (field == "dn") return map->dn();
  if (field == "createTime") return map->getCreateTime();
  if (field == "modifyTime") return map->getModifyTime();
  Refuse("nis_funcs", __LINE__, "Unknown field");
}
