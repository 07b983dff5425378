// A private /tmp for a daemon test, where the daemon keeps users' default
// Kerberos caches, so tests running at once never share or remove each
// other's (nor the host's). A source tree, build tree or DC run directory
// under /tmp stays visible over it.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_DC_PRIVATE_TMP_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_DC_PRIVATE_TMP_H

#include <string>

#include "dc/test_dc.h"
#include "harness/isolated.h"

namespace daemonrun {

inline void PrivateTmp(harness::Isolated& iso) {
  iso.tmpfs("/tmp");
  iso.bind(OSTREL_SOURCE_DIR, OSTREL_SOURCE_DIR);
  iso.bind(OSTREL_BINARY_DIR, OSTREL_BINARY_DIR);
  const std::string run = harness::TestDc::defaultRunDir();
  if (!run.empty()) iso.bind(run, run);
}

}  // namespace daemonrun

#endif
