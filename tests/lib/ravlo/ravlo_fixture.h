// Shared set-up of the audit host utility tests: an isolated namespace whose
// /etc and /usr/bin are writable overlays (so fixture files replace the
// host's only inside the namespace) and whose data directories are empty.
#ifndef OSTREL_TESTS_LIB_RAVLO_RAVLO_FIXTURE_H
#define OSTREL_TESTS_LIB_RAVLO_RAVLO_FIXTURE_H

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "harness/isolated.h"
#include "harness/tempdir.h"

namespace ravlotest {

// A file that the harness binds to a missing path below each directory
// makes it an overlay; files written there afterwards stay in the namespace.
inline const std::string& OverlayMarker() {
  static harness::TempDir dir;
  static std::string path = dir.write("marker", "");
  return path;
}

inline harness::Isolated Host() {
  harness::Isolated iso;
  iso.systemDirs();
  iso.tmpfs("/var/log");
  iso.tmpfs("/usr/share/ostrel");
  iso.tmpfs("/opt/quorvane");
  iso.bind("/etc/.ravlo-test-overlay", OverlayMarker());
  iso.bind("/usr/bin/.ravlo-test-overlay", OverlayMarker());
  iso.bind("/usr/sbin/.ravlo-test-overlay", OverlayMarker());
  return iso;
}

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void Spit(const std::string& path, const std::string& text, int mode = 0644) {
  std::ofstream(path) << text;
  ::chmod(path.c_str(), mode);
}

}  // namespace ravlotest

#endif
