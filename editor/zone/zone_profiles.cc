#include "zone/zone_profiles.h"

#include <stdlib.h>

#include "ulmo/torvic_exception.h"


namespace {

TextField GetExt(const std::map<std::string, std::string>& map, const std::string& name) {
  auto it = map.find(name);
  if (it == map.end()) return {false, ""};
  return {true, it->second};
}

void SetExt(std::map<std::string, std::string>& map, const std::string& name, const TextField& value) {
  if (value.first) {
    map[name] = value.second;
  } else {
    map.erase(name);
  }
}

}  // namespace

void LocalAccountState::set(const std::string& text) {
  if (text == "-" || codes.count(text) != 0) {
    value = text;
    return;
  }
  std::string msg = "Invalid value. Accepted value are ";
  bool first = true;
  for (const auto& kv : codes) {
    msg += (first ? "" : ",") + kv.first + " (for \"" + kv.second + "\")";
    first = false;
  }
  msg += ".";
  throw torvic::BadDataException(2, msg.substr(0, 511).c_str(), __FILE__, __LINE__, "torvic::BadDataException");
}

LocalUserState::LocalUserState(const std::string& v) : LocalAccountState(v) {
  codes = {{"1", "enable"}, {"2", "disable"}, {"3", "remove"}};
}

LocalGroupState::LocalGroupState(const std::string& v) : LocalAccountState(v) {
  codes = {{"1", "enable"}, {"3", "remove"}};
}

TextField NssUser::getExtAttr(const std::string& name) const { return GetExt(extAttrs, name); }
void NssUser::setExtAttr(const std::string& name, const TextField& value) { SetExt(extAttrs, name, value); }
TextField NssGroup::getExtAttr(const std::string& name) const { return GetExt(extAttrs, name); }
void NssGroup::setExtAttr(const std::string& name, const TextField& value) { SetExt(extAttrs, name, value); }

std::string NssZoneUser::getQualifiedName(bool useUpn) const {
  std::string name = useUpn ? upn : userName;
  if (altIndex != 0) name += "+" + std::to_string(altIndex);
  return name;
}

torvic::ADObject& NssLocalUser::getADUObject() {
  throw torvic::BadDataException(0, "There's no AD user object associated with managed local user profile",
                                 __FILE__, __LINE__, "torvic::BadDataException");
}

std::pair<int, std::string> ParseUpn(const std::string& name, char separator) {
  size_t at = name.find(separator);
  if (at == std::string::npos) return {0, name};
  int n = at + 1 < name.size() ? atoi(name.c_str() + at + 1) : 0;
  if (n == 0)
    throw torvic::BadDataException(0, "Invalid alias suffix", __FILE__, __LINE__, "torvic::BadDataException");
  return {n, name.substr(0, at)};
}

