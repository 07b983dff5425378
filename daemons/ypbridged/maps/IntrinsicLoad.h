// What the passwd and group maps share: one load over an enumeration of the
// directory-client daemon into a data horde, and their two derived forms
// (by ID on layer 1, by name on layer 0).
#ifndef OSTREL_DAEMONS_YPBRIDGED_MAPS_INTRINSICLOAD_H
#define OSTREL_DAEMONS_YPBRIDGED_MAPS_INTRINSICLOAD_H

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/IntrinsicADNisMap.h"

namespace nis {

// The calls of one enumeration: `next` adds the next object's records to the
// horde and returns how many; the end of the list is
// torvic::EndOfListException.
struct IntrinsicEnumeration {
  const char* source;    // log source ("PasswdMap")
  const char* nextName;  // "nextUser()" in the completion message
  std::function<void()> start;
  std::function<int(IntrinsicADNisMap::DataHorde&)> next;
  std::function<void()> end;
};

// The load: enumerates, completes the horde (which keeps or replaces the
// cache), stores the USN and the update time. A torvic::NotFoundException
// or any other failure ends the enumeration and passes on; the map keeps
// its cache and USN.
void LoadIntrinsic(IntrinsicADNisMap& map, const IntrinsicEnumeration& e, Int64 highestUSN);

// The derived maps "byId" (layer 1) and "byName" (layer 0) that may be served.
std::list<std::shared_ptr<NisMap>> IntrinsicForms(IntrinsicADNisMap& map, const char* byId,
                                                  const char* byName);
// `mapName` is the map's own name and one of its forms may be served.
bool IntrinsicMustCache(const std::string& mapName, const char* own, const char* byId,
                        const char* byName);

}  // namespace nis

#endif
