// Small builders of policy values and registry-policy bytes for the group
// policy tests.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_GP_GP_FIXTURES_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_GP_GP_FIXTURES_H

#include <cstdint>
#include <memory>
#include <string>

#include "daemons/idlinkd/gp/policy_value.h"
#include "harness/tempdir.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"

namespace gptest {

// Applied-policy trees below `dir` ("machine/", "users/") and no free-space
// floor, for the runs of a test.
inline void UseScratchRegistry(const harness::TempDir& dir) {
  torvic::Props().setProperty(torvic::PN::GP_MACHINE_REGISTRY, dir.sub("machine") + "/");
  torvic::Props().setProperty(torvic::PN::GP_USER_REGISTRY, dir.sub("users") + "/");
  torvic::Props().setProperty(torvic::PN::GP_DISK_SPACE_MIN, "0");
}

// UTF-16LE bytes of an ASCII or Latin-1 text (each byte one code unit).
inline std::string U16(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    out += static_cast<char>(c);
    out += '\0';
  }
  return out;
}

inline std::string Le32(uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// One Registry.pol record with a declared size of the data's length.
inline std::string Record(const std::string& key, const std::string& name, uint32_t type,
                          const std::string& data) {
  const std::string semi = U16(";");
  return U16("[") + U16(key) + std::string(2, '\0') + semi + U16(name) + std::string(2, '\0') +
         semi + Le32(type) + semi + Le32(static_cast<uint32_t>(data.size())) + semi + data +
         U16("]");
}

inline std::string Sz(const std::string& text) { return U16(text) + std::string(2, '\0'); }

inline std::shared_ptr<torvic::GP::RegistryValue> Value(const std::string& key,
                                                        const std::string& name, uint16_t type,
                                                        const std::string& data,
                                                        const std::string& policy = "gpo",
                                                        uint32_t linkFlags = 0) {
  torvic::GP::PolicyPath path(policy, key);
  path.linkflags(linkFlags);
  return std::make_shared<torvic::GP::RegistryValue>(path, name, type,
                                                     static_cast<uint32_t>(data.size()), data);
}

}  // namespace gptest

#endif
