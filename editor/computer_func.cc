#include "computer_func.h"

#include <iostream>
#include <vector>

#include "command_support.h"
#include "context.h"
#include "selection.h"
#include "tcl/tcl_interpreter.h"
#include "zolt/zolt_string.h"
#include "zone/ngzone.h"

namespace {

constexpr char kSource[] = "computer_func";
#define REFUSE(msg) Refuse(kSource, __LINE__, msg)

std::string Value(const ZoneComputer& c, const std::string& key) {
  auto it = c.dictionary.find(key);
  return it == c.dictionary.end() ? "-" : it->second;
}

std::vector<std::shared_ptr<ZoneComputer>> Computers() {
  std::vector<std::shared_ptr<ZoneComputer>> out;
  GetCurrentZone<IZoneSupportComputer>()->getZoneComputers("", out);
  return out;
}

}  // namespace

void DisplayComputer(ZoneComputer& computer) {
  std::cout << computer.computerName << ":"
            << " cpus(" << Value(computer, "cpus") << ")"
            << " agentVersion(" << Value(computer, "agentVersion") << ")"
            << ": " << computer.profileName << "\n";
}

void ListZoneComputers() {
  for (const auto& c : Computers()) DisplayComputer(*c);
  std::cout.flush();
}

Tcl::object GetZoneComputers() {
  std::vector<std::shared_ptr<ZoneComputer>> computers = Computers();
  Tcl::interpreter& interp = *GetContext()->interp;
  Tcl::object list;
  for (const auto& c : computers) list.append(interp, Tcl::object(c->computerName));
  return list;
}

void NewZoneComputer(std::string const& name) {
  GetContext()->zoneComputer = GetCurrentZone<IZoneSupportComputer>()->newZoneComputer(name);
}

void SelectZoneComputer(std::string const& name) {
  GetContext()->zoneComputer = GetCurrentZone<IZoneSupportComputer>()->getZoneComputer(name);
}

void SaveZoneComputer() {
  std::shared_ptr<ZoneComputer> computer = GetCurrentZoneComputer();
  GetCurrentZone<IZoneSupportComputer>()->saveZoneComputer(computer);
}

void DeleteZoneComputer(Tcl::object const& args) {
  SwitchTable sw{{"-all", SwitchDef("-all")}};
  std::vector<std::string> pos;
  ParseArgs(sw, args, pos);
  if (!pos.empty()) throw Tcl::tcl_syntax_error();
  std::shared_ptr<ZoneComputer> computer = GetCurrentZoneComputer();
  auto* zone = GetCurrentZone<IZoneSupportComputer>();
  std::string dnsName = computer->profileName;
  zone->deleteZoneComputer(computer);
  ClearZoneComputer();
  if (!sw["-all"].found) return;
  std::shared_ptr<IZone> current = GetContext()->zone;
  std::string key = dnsName + "@" + current->getPath();
  MachineZone::Open(current, dnsName)->remove();
  GetContext()->openZones.erase(zolt::lower(key));
}

void SetZoneComputerField(std::string const& field, std::string const& value) {
  std::shared_ptr<ZoneComputer> computer = GetCurrentZoneComputer();
  if (field == "cpus") {
    if (value == "-")
      computer->dictionary.erase("cpus");
    else
      computer->dictionary["cpus"] = zolt::uitoa(ParseDecimal32(value, field));
  } else if (field == "enabled") {
    if (value == "-")
      computer->dictionary.erase("unix_enabled");
    else
      computer->dictionary["unix_enabled"] = CheckFieldEnabled(value, field) ? "true" : "false";
  } else if (field == "agentVersion") {
    REFUSE("Can not set agentVersion manually");
  } else {
    REFUSE("Unknown field");
  }
}

std::string GetZoneComputerField(std::string const& field) {
  std::shared_ptr<ZoneComputer> computer = GetCurrentZoneComputer();
  if (field == "cpus") return Value(*computer, "cpus");
  if (field == "agentVersion") return Value(*computer, "agentVersion");
  if (field == "enabled") {
    auto it = computer->dictionary.find("unix_enabled");
    if (it == computer->dictionary.end()) return "-";
    return zolt::lower(it->second) == "true" ? "1" : "0";
  }
  if (field == "dnsname") return computer->profileObject.getString("cn", "");
  if (field == "dn") return computer->profileObject.dn();
  if (field == "addn") return computer->adComputer.dn();
  if (field == "createTime") return computer->profileObject.getString("whenCreated", "");
  if (field == "modifyTime") return computer->profileObject.getString("whenChanged", "");
  REFUSE("Unknown field");
}
