#include "ulmo/torvic_dn.h"

#include <ctype.h>
#include <strings.h>

namespace torvic {

std::string DN::dnFromExtendedDN(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && text[pos] == '<') {
    size_t close = text.find('>', pos);
    if (close == std::string::npos) break;
    pos = close + 1;
    if (pos < text.size() && text[pos] == ';') ++pos;
  }
  return text.substr(pos);
}

std::string DN::dnFromDomain(const std::string& domain) {
  std::string dn;
  size_t start = 0;
  while (start <= domain.size()) {
    size_t dot = domain.find('.', start);
    if (dot == std::string::npos) dot = domain.size();
    if (dot > start) dn += (dn.empty() ? "DC=" : ",DC=") + domain.substr(start, dot - start);
    start = dot + 1;
  }
  return dn;
}

std::string DN::domainFromDn(const std::string& dn) {
  std::string out;
  size_t pos = 0;
  while (pos < dn.size()) {
    size_t comma = dn.find(',', pos);
    if (comma == std::string::npos) comma = dn.size();
    size_t b = pos;
    while (b < comma && dn[b] == ' ') ++b;
    if (comma - b > 3 && strncasecmp(dn.c_str() + b, "DC=", 3) == 0) {
      if (!out.empty()) out += '.';
      for (size_t i = b + 3; i < comma; ++i)
        out += static_cast<char>(tolower(static_cast<unsigned char>(dn[i])));
    }
    pos = comma + 1;
  }
  return out;
}

bool DN::isDN(const std::string& text) {
  if (text.empty()) return false;
  size_t start = 0;
  for (;;) {
    size_t comma = text.find(',', start);
    std::string part = text.substr(start, comma == std::string::npos ? std::string::npos
                                                                      : comma - start);
    size_t eq = part.find('=');
    if (eq == std::string::npos || eq + 1 >= part.size()) return false;
    size_t b = part.find_first_not_of(' ');
    size_t e = part.find_last_not_of(' ', eq - 1);
    if (b >= eq || e == std::string::npos || e < b) return false;
    if (part.substr(b, e - b + 1).find(' ') != std::string::npos) return false;
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

}  // namespace torvic
