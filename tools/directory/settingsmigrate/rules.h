// The merge rules of settingsmigrate, read from its rule file: which settings
// are lists, obsolete, ignored, renamed or turned into id ranges; and the
// restore table of a reference map.
#ifndef OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_RULES_H
#define OSTREL_TOOLS_DIRECTORY_SETTINGSMIGRATE_RULES_H

#include <list>
#include <map>
#include <set>
#include <string>

#include "platform/libmirx/props.h"
#include "tools/directory/settingsmigrate/file_ops.h"

namespace settingsmigrate {

// Entries split at their first "/" (an entry without one is all name):
// the names; name to the rest; the rest to the name. Case-sensitive, the
// first entry for a name kept.
std::set<std::string> makeKeySet(const std::list<std::string>& entries);
std::map<std::string, std::string> makePairMap(const std::list<std::string>& entries);
std::map<std::string, std::string> makeReversePairMap(const std::list<std::string>& entries);

struct Rules {
  std::set<std::string> listNames;
  std::set<std::string> listPrefixes;  // the text before a pattern's "*"
  std::map<std::string, std::string> obsolete;  // name to remark
  std::set<std::string> ignore;
  std::map<std::string, std::string> newToOld, oldToNew;
  std::map<std::string, std::string> idToRange;  // name to range file path
  RestoreTable restore;

  void load(const torvic::Properties& ruleFile);
  void loadReferenceMap(const torvic::Properties& map);
  bool isListProperty(const std::string& name) const;
};

}  // namespace settingsmigrate

#endif
