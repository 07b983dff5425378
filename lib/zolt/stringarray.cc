#include "zolt/stringarray.h"

namespace zolt {

StringArray::StringArray()
    : map_(new std::unordered_map<std::string, int, murhash>),
      strings_(new std::vector<std::string>),
      count_(0) {}

StringArray::StringArray(const std::vector<std::string>& names) : StringArray() {
  for (const auto& n : names) add(n);
}

StringArray::~StringArray() = default;

int StringArray::add(const std::string& name) {
  auto found = map_->find(name);
  if (found != map_->end()) return found->second;
  strings_->push_back(name);
  (*map_)[name] = count_;
  return count_++;
}

int StringArray::operator[](const std::string& name) const {
  auto found = map_->find(name);
  return found == map_->end() ? -1 : found->second;
}

const std::string& StringArray::operator[](int index) const {
  static const std::string empty;
  if (index < 0 || index >= count_) return empty;
  return (*strings_)[static_cast<size_t>(index)];
}

}  // namespace zolt
