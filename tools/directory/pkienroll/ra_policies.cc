#include "ra_policies.h"

#include <vector>

#include "platform/libmirx/logger.h"

bool RaApplicationPolicies::load(int format, const std::string& text) {
  if (format != 2) return false;
  // Every backquote ends a field, so empty fields (and an empty last one
  // after a trailing backquote) count.
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t q = text.find('`', start);
    fields.push_back(text.substr(start, q == std::string::npos ? std::string::npos : q - start));
    if (q == std::string::npos) break;
    start = q + 1;
  }
  size_t i = 0;
  while (i < fields.size()) {
    if (i + 2 >= fields.size()) return false;
    const std::string& name = fields[i];
    const std::string& type = fields[i + 1];
    const std::string& value = fields[i + 2];
    i += 3;
    if (type != "DWORD" && type != "PZPWSTR") return false;
    values[name] = value;
    types[name] = type;
    TORVIC_LOG(torvic::getLogger("cli.pkienroll"), torvic::Logger::TRACE, "%s(%s) = %s",
               name.c_str(), type.c_str(), value.c_str());
  }
  return true;
}
