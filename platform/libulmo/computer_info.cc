#include "platform/libulmo/computer_info.h"

#include <algorithm>

namespace torvic {

const char* const TORVIC_COMPUTER_INFO = "networkAddress";

namespace {

const char kPrefix[] = "ostrel.";

// "ostrel.<key>="
std::string Head(const std::string& key) { return kPrefix + key + "="; }

bool IsItem(const std::string& value, const std::string& key) {
  return value.compare(0, Head(key).size(), Head(key)) == 0;
}

}  // namespace

bool MergeComputerInfo(const std::vector<std::string>& current, const std::string* dc,
                       const std::string* connector, std::vector<std::string>* next) {
  const std::pair<const char*, const std::string*> items[] = {{"dc", dc},
                                                               {"connector", connector}};
  std::vector<std::string> out;
  for (const std::string& v : current) {
    bool replaced = false;
    for (const auto& it : items) replaced = replaced || (it.second != nullptr && IsItem(v, it.first));
    if (!replaced) out.push_back(v);
  }
  for (const auto& it : items)
    if (it.second != nullptr && !it.second->empty()) out.push_back(Head(it.first) + *it.second);
  std::vector<std::string> a = current, b = out;
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  if (a == b) return false;
  *next = std::move(out);
  return true;
}

std::string ComputerInfoItem(const std::vector<std::string>& values, const std::string& key) {
  for (const std::string& v : values)
    if (IsItem(v, key)) return v.substr(Head(key).size());
  return std::string();
}

}  // namespace torvic
