// Security identifiers: binary and text forms.
#include "ulmo/sid.h"

#include <errno.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>

#include "mirx/hex_codec.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kHeader = 8;
constexpr unsigned kMaxSubAuthorities = 15;

[[noreturn]] void Malformed(const char* what, const std::string& text) {
  TORVIC_THROW(torvic::BadDataException, 0, "%s: %s", what, text.c_str());
}

// One unsigned decimal (or "0x" hexadecimal) number of the text form.
uint64_t ReadNumber(const std::string& text, size_t& pos, uint64_t max) {
  const char* start = text.c_str() + pos;
  if (*start < '0' || *start > '9') Malformed("Malformed SID", text);
  int base = (start[0] == '0' && (start[1] == 'x' || start[1] == 'X')) ? 16 : 10;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(start, &end, base);
  if (errno != 0 || end == start || v > max) Malformed("Malformed SID", text);
  pos += static_cast<size_t>(end - start);
  return v;
}

}  // namespace

SID SID::fromMSString(const std::string& text) {
  if (text.size() < 2 || (text[0] != 'S' && text[0] != 's') || text[1] != '-')
    Malformed("Malformed SID", text);
  size_t pos = 2;
  uint64_t revision = ReadNumber(text, pos, 255);
  if (pos >= text.size() || text[pos] != '-') Malformed("Malformed SID", text);
  ++pos;
  uint64_t authority = ReadNumber(text, pos, 0xffffffffffffULL);
  std::string bin(kHeader, '\0');
  bin[0] = static_cast<char>(revision);
  for (int i = 0; i < 6; ++i) bin[2 + i] = static_cast<char>((authority >> (8 * (5 - i))) & 0xff);
  unsigned count = 0;
  while (pos < text.size()) {
    if (text[pos] != '-' || ++count > kMaxSubAuthorities) Malformed("Malformed SID", text);
    ++pos;
    uint32_t sub = static_cast<uint32_t>(ReadNumber(text, pos, 0xffffffffULL));
    for (int i = 0; i < 4; ++i) bin.push_back(static_cast<char>((sub >> (8 * i)) & 0xff));
  }
  bin[1] = static_cast<char>(count);
  return SID(bin);
}

std::string SID::toMSString() const {
  if (binary_.empty()) return std::string();
  const unsigned char* b = reinterpret_cast<const unsigned char*>(binary_.data());
  if (binary_.size() < kHeader || b[1] > kMaxSubAuthorities ||
      binary_.size() != kHeader + 4u * b[1]) {
    TORVIC_THROW(torvic::BadDataException, 0, "Malformed binary SID of %zu bytes",
                 binary_.size());
  }
  uint64_t authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | b[i];
  char buf[32];
  std::string out = "S-" + std::to_string(b[0]) + "-";
  if (authority > 0xffffffffULL) {
    snprintf(buf, sizeof buf, "0x%012llX", static_cast<unsigned long long>(authority));
    out += buf;
  } else {
    out += std::to_string(authority);
  }
  for (unsigned i = 0; i < b[1]; ++i) {
    const unsigned char* s = b + kHeader + 4 * i;
    uint32_t sub = static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 |
                   static_cast<uint32_t>(s[2]) << 16 | static_cast<uint32_t>(s[3]) << 24;
    out += "-" + std::to_string(sub);
  }
  return out;
}

namespace {

// The number of sub-authorities of a well-formed binary SID.
unsigned SubCount(const std::string& b) {
  if (b.size() < kHeader || static_cast<unsigned char>(b[1]) > kMaxSubAuthorities ||
      b.size() != kHeader + 4u * static_cast<unsigned char>(b[1]))
    TORVIC_THROW(torvic::BadDataException, 0, "Malformed binary SID of %zu bytes", b.size());
  return static_cast<unsigned char>(b[1]);
}

// A bare domain SID: S-1-5-21 followed by three sub-authorities.
bool IsBareDomain(const std::string& b, unsigned count) {
  static const char kNtAuthority[6] = {0, 0, 0, 0, 0, 5};
  return count == 4 && b.compare(2, 6, kNtAuthority, 6) == 0 && static_cast<unsigned char>(b[8]) == 21 &&
         b[9] == 0 && b[10] == 0 && b[11] == 0;
}

}  // namespace

uint32_t SID::getObjectRid() const {
  if (binary_.empty()) return 0;
  unsigned count = SubCount(binary_);
  if (count == 0) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(binary_.data()) + kHeader + 4 * (count - 1);
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

uint32_t SID::getSubAuthority(uint64_t index) const {
  if (binary_.empty() || index >= SubCount(binary_)) return 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(binary_.data()) + kHeader + 4 * index;
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

void SID::setObjectRid(uint32_t rid) {
  unsigned count = SubCount(binary_);
  std::string sub(4, '\0');
  for (int i = 0; i < 4; ++i) sub[i] = static_cast<char>((rid >> (8 * i)) & 0xff);
  if (count == 0 || IsBareDomain(binary_, count)) {
    if (count == kMaxSubAuthorities) Malformed("SID has no room for a RID", toMSString());
    binary_ += sub;
    binary_[1] = static_cast<char>(count + 1);
  } else {
    binary_.replace(kHeader + 4 * (count - 1), 4, sub);
  }
}

SID SID::domainSID() const {
  unsigned count = binary_.empty() ? 0 : SubCount(binary_);
  if (count == 0) return *this;
  std::string b = binary_.substr(0, binary_.size() - 4);
  b[1] = static_cast<char>(count - 1);
  return SID(b);
}

SID::operator std::string() const { return printable(binary_); }

std::string printable(const std::string& binary) { return HexEncode(binary); }

}  // namespace torvic
