// A builder of self-relative security descriptors for tests: a header, a
// discretionary access list and its entries, byte for byte.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_SD_BUILDER_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_SD_BUILDER_H

#include <cstdint>
#include <string>
#include <vector>

#include "ulmo/sid.h"

namespace sdtest {

using torvic::SID;

inline std::string Le16(uint16_t v) {
  return std::string{static_cast<char>(v & 0xff), static_cast<char>(v >> 8)};
}
inline std::string Le32(uint32_t v) { return Le16(v & 0xffff) + Le16(v >> 16); }

// "Apply Group Policy", edacfd8f-ffb3-11d1-b41d-00a0c968f939, as stored.
inline const std::string kApply(
    "\x8f\xfd\xac\xed\xb3\xff\xd1\x11\xb4\x1d\x00\xa0\xc9\x68\xf9\x39", 16);
inline const std::string kOther(16, '\x11');
inline const SID kEveryone = SID::fromMSString("S-1-1-0");
inline const SID kAuthenticated = SID::fromMSString("S-1-5-11");
inline const SID kHost = SID::fromMSString("S-1-5-21-1-2-3-1105");

// One entry; for the object types 5 and 6 `objectType` is the right (empty:
// all rights).
struct Ace {
  uint8_t type;
  uint8_t flags;
  uint32_t mask;
  std::string objectType;
  SID sid;
};

inline std::string AceBytes(const Ace& a) {
  std::string body = Le32(a.mask);
  if (a.type == 5 || a.type == 6) {
    body += Le32(a.objectType.empty() ? 0 : 1);
    body += a.objectType;
  }
  body += a.sid.binary();
  return std::string{static_cast<char>(a.type), static_cast<char>(a.flags)} +
         Le16(static_cast<uint16_t>(4 + body.size())) + body;
}

inline std::string Descriptor(const std::vector<Ace>& aces) {
  std::string list;
  for (const Ace& a : aces) list += AceBytes(a);
  std::string acl = std::string{2, 0} + Le16(static_cast<uint16_t>(8 + list.size())) +
                    Le16(static_cast<uint16_t>(aces.size())) + Le16(0) + list;
  return std::string{1, 0} + Le16(0x8004) + Le32(0) + Le32(0) + Le32(0) + Le32(20) + acl;
}

}  // namespace sdtest

#endif
