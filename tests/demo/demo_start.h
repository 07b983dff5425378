// The start every demonstration program of the main job shares: root for
// the mount namespaces and the test domain controller's description.
#ifndef OSTREL_TESTS_DEMO_DEMO_START_H
#define OSTREL_TESTS_DEMO_DEMO_START_H

#include <cstdio>
#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"

namespace demo {

// Loads `dc`; false, with the reason on stderr under the name `program`,
// without root or controller. Standard output is line-buffered after it.
inline bool Start(const char* program, harness::TestDc& dc) {
  if (!harness::CanIsolate()) {
    std::fprintf(stderr, "%s: needs root (mount namespaces)\n", program);
    return false;
  }
  std::string why;
  if (!dc.load(&why)) {
    std::fprintf(stderr, "%s: no test DC: %s\n", program, why.c_str());
    return false;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

}  // namespace demo

#endif
