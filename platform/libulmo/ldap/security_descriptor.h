// The discretionary access list of a self-relative security descriptor (the
// directory's nTSecurityDescriptor value), read for control-access rights.
//
// Layout, all little-endian:
//   descriptor  revision(1) sbz(1) control(2) owner(4) group(4) sacl(4) dacl(4)
//               (offsets from the descriptor's start; 0 = absent)
//   ACL         revision(1) sbz(1) size(2) count(2) sbz(2), then count ACEs
//   ACE         type(1) flags(1) size(2), then by type:
//     0 allowed, 1 denied               mask(4) SID
//     5 allowed object, 6 denied object mask(4) objflags(4)
//                                       [object type GUID(16) when objflags & 1]
//                                       [inherited type GUID(16) when objflags & 2] SID
//   SID         revision(1) count(1) authority(6) count x sub-authority(4)
// Every offset and length is checked against the bytes; a descriptor that
// does not fit is refused whole.
#ifndef OSTREL_PLATFORM_LIBULMO_SECURITY_DESCRIPTOR_H
#define OSTREL_PLATFORM_LIBULMO_SECURITY_DESCRIPTOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "ulmo/sid.h"

namespace torvic {

class SecurityDescriptor {
 public:
  // Parses `bytes`; throws torvic::BadDataException when it is malformed.
  explicit SecurityDescriptor(const std::string& bytes);

  // An entry that applies to this object (inherit-only entries do not)
  // allows, or denies, `sid` the control-access right `right` (16 bytes in
  // the order the directory stores GUIDs): an object entry for that right or
  // for all rights, or a plain entry, with the control-access bit or full
  // control in its mask.
  bool allows(const SID& sid, const std::string& right) const;
  bool denies(const SID& sid, const std::string& right) const;

  // ACE types and flags that matter here.
  static constexpr uint8_t ACCESS_ALLOWED = 0, ACCESS_DENIED = 1, ACCESS_ALLOWED_OBJECT = 5,
                           ACCESS_DENIED_OBJECT = 6;
  static constexpr uint8_t INHERIT_ONLY = 0x08;
  static constexpr uint32_t CONTROL_ACCESS = 0x100, GENERIC_ALL = 0x10000000;
  static constexpr uint32_t OBJECT_TYPE_PRESENT = 1, INHERITED_OBJECT_TYPE_PRESENT = 2;

 private:
  struct Entry {
    bool allow;
    uint32_t mask;
    std::string objectType;  // empty: all rights
    SID sid;
  };
  bool matches(bool allow, const SID& sid, const std::string& right) const;

  std::vector<Entry> entries_;
};

}  // namespace torvic

#endif
