#include "daemons/idlinkd/requests/user_names.h"

namespace torvic {

namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

}  // namespace

std::string Printable(const std::string& name) {
  std::string out = name.substr(0, kMaxUserName);
  for (char& c : out) {
    if (IsControl(c)) c = '?';
  }
  return out;
}

bool UsableName(const std::string& name) {
  if (name.empty() || name.size() > kMaxUserName) return false;
  for (char c : name) {
    if (IsControl(c)) return false;
  }
  return true;
}

}  // namespace torvic
