#include "tools/directory/settingsmigrate/rules.h"

namespace settingsmigrate {

namespace {

void Split(const std::string& entry, std::string& name, std::string& rest) {
  size_t slash = entry.find('/');
  name = entry.substr(0, slash);
  rest = slash == std::string::npos ? std::string() : entry.substr(slash + 1);
}

std::list<std::string> List(const torvic::Properties& p, const char* key) {
  return *p.getValueList(key, "");
}

}  // namespace

std::set<std::string> makeKeySet(const std::list<std::string>& entries) {
  std::set<std::string> out;
  std::string name, rest;
  for (const std::string& e : entries) {
    Split(e, name, rest);
    out.insert(name);
  }
  return out;
}

std::map<std::string, std::string> makePairMap(const std::list<std::string>& entries) {
  std::map<std::string, std::string> out;
  std::string name, rest;
  for (const std::string& e : entries) {
    Split(e, name, rest);
    out.emplace(name, rest);
  }
  return out;
}

std::map<std::string, std::string> makeReversePairMap(const std::list<std::string>& entries) {
  std::map<std::string, std::string> out;
  std::string name, rest;
  for (const std::string& e : entries) {
    Split(e, name, rest);
    out.emplace(rest, name);
  }
  return out;
}

void Rules::load(const torvic::Properties& ruleFile) {
  std::list<std::string> lists = List(ruleFile, "properties.list");
  listNames = makeKeySet(lists);
  for (const std::string& e : lists) {
    size_t star = e.find('*');
    if (star != std::string::npos) listPrefixes.insert(e.substr(0, star));
  }
  obsolete = makePairMap(List(ruleFile, "properties.obsolete"));
  ignore = makeKeySet(List(ruleFile, "properties.ignore"));
  std::list<std::string> pairs = List(ruleFile, "properties.pairs.map");
  newToOld = makePairMap(pairs);
  oldToNew = makeReversePairMap(pairs);
  idToRange = makePairMap(List(ruleFile, "properties.id2range.map"));
}

void Rules::loadReferenceMap(const torvic::Properties& map) {
  restore = makeReversePairMap(List(map, kReferenceMapKey));
}

bool Rules::isListProperty(const std::string& name) const {
  if (listNames.count(name)) return true;
  for (const std::string& prefix : listPrefixes)
    if (name.compare(0, prefix.size(), prefix) == 0) return true;
  return false;
}

}  // namespace settingsmigrate
