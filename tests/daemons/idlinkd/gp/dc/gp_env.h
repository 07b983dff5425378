// What the gp fixture left in the test DC's run directory (gp.env), and the
// SYSVOL fetch helper of the build tree.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_GP_DC_GP_ENV_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_GP_DC_GP_ENV_H

#include <fstream>
#include <map>
#include <string>

namespace gptest {

inline const std::string kHelper =
    std::string(OSTREL_BINARY_DIR) + "/daemons/idlinkd/gp/gpfetch/gpfetch";

// KEY='value' lines of gp.env; empty when the fixture did not run.
inline std::map<std::string, std::string> ReadGpEnv(const std::string& runDir) {
  std::map<std::string, std::string> vars;
  std::ifstream in(runDir + "/gp.env");
  for (std::string line; std::getline(in, line);) {
    size_t eq = line.find("='");
    if (eq != std::string::npos && line.size() > eq + 2)
      vars[line.substr(0, eq)] = line.substr(eq + 2, line.size() - eq - 3);
  }
  return vars;
}

}  // namespace gptest

#endif
