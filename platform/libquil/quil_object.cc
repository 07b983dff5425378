#include "platform/libquil/quil_backend.h"

namespace quil {

const std::string* Object::first(const std::string& attr) const {
  auto it = attributes.find(attr);
  if (it == attributes.end() || it->second.empty()) return nullptr;
  return &it->second.front();
}

bool SameCategory(const std::string& a, const std::string& b) {
  auto norm = [](const std::string& c) {
    return strcasecmp(c.c_str(), "User") == 0 ? std::string("person") : c;
  };
  return strcasecmp(norm(a).c_str(), norm(b).c_str()) == 0;
}

int ListSearch::next(Object& out) {
  if (next_ >= objects_.size()) return QHN_NO_MORE;
  out = objects_[next_++];
  return QHN_OK;
}

std::string DomainOfDn(const std::string& text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t comma = text.find(',', pos);
    std::string rdn = text.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
    while (!rdn.empty() && rdn[0] == ' ') rdn.erase(0, 1);
    if (rdn.size() > 3 && strncasecmp(rdn.c_str(), "DC=", 3) == 0) {
      if (!out.empty()) out += '.';
      out += rdn.substr(3);
    }
    if (comma == std::string::npos) break;
    pos = comma + 1;
  }
  return out;
}

}  // namespace quil
