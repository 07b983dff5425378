#include "zolt/crammed_attribute.h"

#include "zolt/error_util.h"
#include "zolt/zolt_string.h"

namespace zolt {

const std::string CrammedAttribute::EscapedCharacters = {
    CrammedAttribute::AttributeSeparator, CrammedAttribute::AttributeValueSeparator,
    CrammedAttribute::EscapeCharacter};

namespace {

// Reads attributes from `packed`; with `several` a "," ends an attribute.
void DecodeInto(const std::string& packed, bool several, CrammedAttributeList& out) {
  std::string name, value;
  bool inName = true, escaped = false;
  auto finish = [&]() {
    if (inName) {
      ZOLT_THROW(InvalidArgumentException, 0,
                 "Missing attribute value for attribute with name '%s'", name.c_str());
    }
    out.push_back(std::make_shared<CrammedAttribute>(name, value));
    name.clear();
    value.clear();
    inName = true;
  };
  for (char c : packed) {
    std::string& current = inName ? name : value;
    if (escaped) {
      current += c;
      escaped = false;
    } else if (c == CrammedAttribute::EscapeCharacter) {
      escaped = true;
    } else if (c == CrammedAttribute::AttributeValueSeparator) {
      if (!inName) {
        ZOLT_THROW(InvalidArgumentException, 0,
                   "Extra attribute value for attribute with name '%s'", name.c_str());
      }
      inName = false;
    } else if (several && c == CrammedAttribute::AttributeSeparator) {
      finish();
    } else {
      current += c;
    }
  }
  finish();
}

}  // namespace

std::string CrammedAttribute::ToString() const {
  return name_ + AttributeValueSeparator + value_;
}

std::string CrammedAttribute::Encode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (EscapedCharacters.find(c) != std::string::npos) out += EscapeCharacter;
    out += c;
  }
  return out;
}

std::string CrammedAttribute::Encode(const CrammedAttributeList& list) {
  std::string out;
  bool first = true;
  for (const auto& a : list) {
    if (!first) out += AttributeSeparator;
    first = false;
    out += Encode(a->GetName()) + AttributeValueSeparator + Encode(a->GetValue());
  }
  return out;
}

std::shared_ptr<CrammedAttributeList> CrammedAttribute::Decode(const std::string& packed) {
  auto list = std::make_shared<CrammedAttributeList>();
  DecodeInto(packed, true, *list);
  return list;
}

std::shared_ptr<CrammedAttribute> CrammedAttribute::DecodeAttribute(const std::string& packed) {
  CrammedAttributeList one;
  DecodeInto(packed, false, one);
  return one.front();
}

std::shared_ptr<CrammedAttributeList> CrammedAttribute::DecodeAttributes(
    const char* const* values) {
  auto list = std::make_shared<CrammedAttributeList>();
  for (; values != nullptr && *values != nullptr; ++values) {
    list->push_back(DecodeAttribute(*values));
  }
  return list;
}

std::string CrammedAttributeList::GetValue(const std::string& name) const {
  for (const auto& a : *this) {
    if (a->GetName() == name) return a->GetValue();
  }
  return std::string();
}

std::string CrammedAttributeList::ToString() const {
  std::list<std::string> texts;
  for (const auto& a : *this) texts.push_back(a->ToString());
  return StringListToFormattedString(texts);
}

}  // namespace zolt
