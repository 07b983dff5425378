// Runs a body in a private namespace whose "/etc/pellum/pellum.conf" holds the
// given text, so that the framework's process-wide settings never come from
// the host.
#ifndef OSTREL_TESTS_LIB_ZOLT_CORE_FIXTURE_H
#define OSTREL_TESTS_LIB_ZOLT_CORE_FIXTURE_H

#include <functional>
#include <string>

#include "harness/isolated.h"

namespace coretest {

inline bool WithConf(const std::string& conf, const std::function<void()>& body) {
  harness::Isolated iso;
  iso.systemDirs().file("/etc/pellum/pellum.conf", conf, 0644);
  return iso.run(body);
}

}  // namespace coretest

#endif
