// One getCollectors answer gathered for comparison, and the memory log's
// lines counted, for the tests of ravlo::SCP over the table library and
// against the test domain controller.
#ifndef OSTREL_TESTS_LIB_RAVLO_SCP_ANSWER_H
#define OSTREL_TESTS_LIB_RAVLO_SCP_ANSWER_H

#include <algorithm>
#include <string>
#include <vector>

#include "ravlo/scp.h"
#include "zolt/log_output.h"

namespace scptest {

struct Answer {
  int state = -1;
  std::string message, installation, store;
  bool groupPolicy = false, siteAffinity = false;
  std::vector<std::string> targets;  // sorted
};

inline Answer Ask(ravlo::SCP& scp, int maxAge, const std::string& dataDir) {
  Answer a;
  brisca::ServiceEndpointList list;
  scp.getCollectors(maxAge, dataDir, a.state, a.message, a.installation, a.groupPolicy, a.store,
                    a.siteAffinity, list);
  for (const auto& e : list) a.targets.push_back(e->ToColonString());
  std::sort(a.targets.begin(), a.targets.end());
  return a;
}

// How often `text` stands in the memory log.
inline int Logged(const std::string& text) {
  auto ring = zolt::CircularBuffer::GetCircularBuffer();
  std::string lines(ring->ring(), ring->size());
  int n = 0;
  for (size_t at = lines.find(text); at != std::string::npos; at = lines.find(text, at + 1)) ++n;
  return n;
}

}  // namespace scptest

#endif
