#include "zolt/dn.h"

#include <strings.h>

#include "zolt/error_util.h"

namespace zolt {

std::string DN::domainFromDN(const std::string& dn) {
  std::string domain;
  size_t start = 0;
  while (start <= dn.size()) {
    size_t end = dn.find(',', start);
    if (end == std::string::npos) end = dn.size();
    std::string part = dn.substr(start, end - start);
    size_t b = part.find_first_not_of(' ');
    if (b != std::string::npos) part = part.substr(b);
    if (part.size() >= 3 && strncasecmp(part.c_str(), "DC=", 3) == 0) {
      std::string value = part.substr(3);
      if (value.empty()) ZOLT_THROW(BadDataException, 0, "Malformed distinguished name %s", dn.c_str());
      if (!domain.empty()) domain += ".";
      domain += value;
    }
    start = end + 1;
  }
  if (domain.empty()) ZOLT_THROW(BadDataException, 0, "No domain in distinguished name %s", dn.c_str());
  return domain;
}

}  // namespace zolt
