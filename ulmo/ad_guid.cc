// Directory GUIDs over the framework's GUID.
#include "ulmo/ad_guid.h"

#include <ctype.h>
#include <string.h>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {
constexpr size_t kDigits = 32;
}

Guid::Guid(const std::string& text) {
  if (text.size() == kDigits) {
    fromString(text);
  } else {
    fromExtendedDN(text);
  }
}

Guid Guid::generate() { return Guid(zolt::Guid::generate().value()); }

bool Guid::operator<(const Guid& other) const {
  return memcmp(value(), other.value(), zolt::xGUID_SIZE) < 0;
}

void Guid::fromString(const std::string& text) {
  bool hex = text.size() == kDigits;
  for (size_t i = 0; hex && i < text.size(); ++i)
    hex = isxdigit(static_cast<unsigned char>(text[i])) != 0;
  if (!hex) TORVIC_THROW(torvic::BadDataException, 0, "Malformed GUID text: %s", text.c_str());
  g_.fromString(text);
}

void Guid::fromRealMSString(const std::string& text) {
  bool ok = text.size() == 36;
  for (size_t i = 0; ok && i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    ok = dash ? text[i] == '-' : isxdigit(static_cast<unsigned char>(text[i])) != 0;
  }
  if (!ok) TORVIC_THROW(torvic::BadDataException, 0, "Malformed GUID text: %s", text.c_str());
  g_.fromSwappedString(text);
}

void Guid::fromExtendedDN(const std::string& text) {
  try {
    g_.fromExtendedDN(text);
  } catch (const zolt::Base_Exception& e) {
    TORVIC_THROW(torvic::BadDataException, e.rc(), "%s", e.what());
  }
}

}  // namespace torvic
