#include "zolt/guid.h"

#include <ctype.h>
#include <string.h>
#include <uuid/uuid.h>

#include "mirx/hex_codec.h"
#include "zolt/error_util.h"
#include "zolt/hex.h"

namespace zolt {

const int MSGuidByteOrder[xGUID_SIZE] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};

namespace {
const char kDNPrefix[] = "<GUID=";
const size_t kDNPrefixLen = 6;
}  // namespace

Guid::Guid() { memset(data_, 0, sizeof data_); }

Guid::Guid(const unsigned char* bytes) { set(bytes); }

Guid Guid::generate() {
  uuid_t u;
  uuid_generate(u);
  return Guid(u);
}

bool Guid::isNull() const {
  for (unsigned char b : data_) {
    if (b != 0) return false;
  }
  return true;
}

void Guid::setNull() { memset(data_, 0, sizeof data_); }

void Guid::set(const unsigned char* bytes) {
  if (bytes == nullptr) setNull();
  else memcpy(data_, bytes, sizeof data_);
}

bool Guid::operator==(const Guid& other) const {
  return memcmp(data_, other.data_, sizeof data_) == 0;
}

void Guid::getMSValue(unsigned char* out) const {
  for (int i = 0; i < xGUID_SIZE; ++i) out[i] = data_[MSGuidByteOrder[i]];
}

void Guid::fromMSValue(const unsigned char* in) {
  for (int i = 0; i < xGUID_SIZE; ++i) data_[i] = in[MSGuidByteOrder[i]];
}

void Guid::fromHexValue(const std::string& raw) {
  if (raw.size() < static_cast<size_t>(xGUID_SIZE)) {
    ZOLT_THROW(BadDataException, 0, "%s", "GUID value is shorter than 16 bytes");
  }
  memcpy(data_, raw.data(), sizeof data_);
}

std::string Guid::digits(bool swapped, bool hyphens) const {
  std::string out;
  out.reserve(36);
  for (int i = 0; i < xGUID_SIZE; ++i) {
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out += '-';
    char hex[2];
    HexEncode(&data_[swapped ? MSGuidByteOrder[i] : i], 1, hex);
    out.append(hex, 2);
  }
  return out;
}

std::string Guid::toString() const { return digits(false, false); }
std::string Guid::toMSString() const { return digits(false, true); }
std::string Guid::toSwappedString() const { return digits(true, false); }
std::string Guid::toSwappedMSString() const { return digits(true, true); }
std::string Guid::toDN() const { return kDNPrefix + toString() + ">"; }
std::string Guid::toSwappedDN() const { return kDNPrefix + toSwappedString() + ">"; }

std::string Guid::toEscapedString() const {
  std::string out;
  out.reserve(48);
  for (unsigned char b : data_) {
    char hex[2];
    HexEncode(&b, 1, hex);
    out += '\\';
    out.append(hex, 2);
  }
  return out;
}

void Guid::parse(const std::string& text, bool swapped) {
  if (text == "NULL") {
    setNull();
    return;
  }
  const size_t len = text.size();
  size_t skipped = 0;
  for (int i = 0; i < xGUID_SIZE; ++i) {
    unsigned char b = 0;
    if (2 * static_cast<size_t>(i) + skipped + 1 < len) {
      size_t pos = 2 * static_cast<size_t>(i) + skipped;
      while (pos < len && (text[pos] == '{' || text[pos] == '-' || text[pos] == '}')) {
        ++pos;
        ++skipped;
      }
      char hi = pos < len ? text[pos] : '0';
      char lo = pos + 1 < len ? text[pos + 1] : '0';
      b = static_cast<unsigned char>((HexToUint8(hi) << 4) | HexToUint8(lo));
    }
    data_[swapped ? MSGuidByteOrder[i] : i] = b;
  }
}

void Guid::fromString(const std::string& text) { parse(text, false); }
void Guid::fromSwappedString(const std::string& text) { parse(text, true); }

void Guid::parseDN(const std::string& text, bool swapped) {
  // The prefix and all 32 digits must be there: nothing beyond the text is read.
  if (text.compare(0, kDNPrefixLen, kDNPrefix) != 0 || text.size() < kDNPrefixLen + 32) {
    ZOLT_THROW(BadDataException, 0, "%s is not an extended distinguished name", text.c_str());
  }
  unsigned char bytes[xGUID_SIZE];
  for (int i = 0; i < xGUID_SIZE; ++i) {
    size_t pos = kDNPrefixLen + 2 * static_cast<size_t>(i);
    bytes[i] = static_cast<unsigned char>((HexToUint8(text[pos]) << 4) | HexToUint8(text[pos + 1]));
  }
  for (int i = 0; i < xGUID_SIZE; ++i) data_[swapped ? MSGuidByteOrder[i] : i] = bytes[i];
}

void Guid::fromExtendedDN(const std::string& text) { parseDN(text, false); }
void Guid::fromExtendedSwappedDN(const std::string& text) { parseDN(text, true); }

std::string Guid::swapBytesMSGuid(const std::string& text) {
  static const int first[8] = {6, 7, 4, 5, 2, 3, 0, 1};
  std::string out(text);
  for (int i = 0; i < 8; ++i) out.at(static_cast<size_t>(i)) = text.at(static_cast<size_t>(first[i]));
  static const int second[4] = {11, 12, 9, 10};
  for (int i = 0; i < 4; ++i) out.at(9 + static_cast<size_t>(i)) = text.at(static_cast<size_t>(second[i]));
  static const int third[4] = {16, 17, 14, 15};
  for (int i = 0; i < 4; ++i) out.at(14 + static_cast<size_t>(i)) = text.at(static_cast<size_t>(third[i]));
  return out;
}

bool Guid::isValidGuidStringFormat(const char* text) {
  if (text == nullptr || strlen(text) != 36) return false;
  for (int i = 0; i < 36; ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return false;
    } else if (!isxdigit(static_cast<unsigned char>(text[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace zolt
