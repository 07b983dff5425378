// Reading client-API replies in tests: the error bundle and the objects
// (int32 attribute count, then name, int32 value count and value set per
// attribute).
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_API_REPLIES_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_API_REPLIES_H

#include <map>
#include <string>
#include <vector>

#include "harness/mirx2_client.h"

namespace apireplies {

typedef std::map<std::string, std::vector<std::string>> Attrs;

// The three bundle values of a reply (fewer when it is shorter).
inline std::vector<int64_t> Bundle(const harness::Mirx2Outcome& o) {
  std::vector<int64_t> out;
  for (size_t i = 0; i < 3 && i < o.items.size(); ++i) out.push_back(o.items[i].number);
  return out;
}

// The object whose attribute count is item `at`: attribute name to values.
inline Attrs ObjectAt(const harness::Mirx2Outcome& o, size_t at) {
  Attrs out;
  if (o.items.size() <= at) return out;
  int64_t count = o.items[at].number;
  size_t i = at + 1;
  for (int64_t n = 0; n < count && i + 2 < o.items.size() + 1; ++n, i += 3) {
    std::vector<std::string>& values = out[o.items[i].text.value_or("")];
    for (const auto& v : o.items.at(i + 2).entries) values.push_back(v.value_or(""));
  }
  return out;
}

// The attribute names of that object in the order of the reply.
inline std::vector<std::string> NamesAt(const harness::Mirx2Outcome& o, size_t at) {
  std::vector<std::string> out;
  if (o.items.size() <= at) return out;
  int64_t count = o.items[at].number;
  for (size_t i = at + 1, n = 0; static_cast<int64_t>(n) < count && i < o.items.size(); ++n, i += 3)
    out.push_back(o.items[i].text.value_or(""));
  return out;
}

}  // namespace apireplies

#endif
