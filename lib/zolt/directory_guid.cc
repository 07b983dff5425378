#include "zolt/directory_guid.h"

#include "zolt/error_util.h"
#include "zolt/zolt_string.h"

namespace zolt {

const AdGuid NULL_ADGUID;

AdGuid::AdGuid(const std::string& text) {
  std::list<std::string> pieces;
  split(text, "@", pieces);
  if (pieces.empty() || pieces.size() > 2) {
    ZOLT_THROW(BadDataException, 0, "Expecting guid@domain, not %s", text.c_str());
  }
  guid_.fromString(pieces.front());
  if (pieces.size() == 2) domain_ = pieces.back();
}

std::string AdGuid::ToString() const {
  std::string out = guid_.toMSString();
  if (!domain_.empty()) out += " in domain " + domain_;
  return out;
}

bool AdGuid::operator==(const AdGuid& other) const {
  return guid_ == other.guid_ && strcaseequal(domain_, other.domain_);
}

std::string AdGuidList::ToString() const {
  std::list<std::string> texts;
  for (const auto& g : *this) texts.push_back(g->ToString());
  return StringListToFormattedString(texts);
}

}  // namespace zolt
