#include "ulmo/dn.h"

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

}  // namespace torvic
