#include "platform/libulmo/zone/ext_schema.h"

#include "platform/libulmo/objects/ignore_list.h"

namespace torvic {

bool ExtSchema::ignoreUnixName(const std::string& name, DSObjectType type) {
  if (name.empty() || name.size() >= kMaxUnixName) return true;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return IsIgnoredUnixName(name, type);
}

}  // namespace torvic
