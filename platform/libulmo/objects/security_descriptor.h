// Security descriptors in the self-relative form of the directory's
// nTSecurityDescriptor value ([MS-DTYP] 2.4.6), with their access lists.
//
// Layout, all little-endian:
//   descriptor  revision(1) sbz(1) control(2) owner(4) group(4) sacl(4) dacl(4)
//               (offsets from the descriptor's start; 0 = absent)
//   ACL         revision(1) sbz(1) size(2) count(2) sbz(2), then count ACEs
//   ACE         type(1) flags(1) size(2), then by type:
//     0 allowed, 1 denied, 2 audit            mask(4) SID
//     5, 6, 7, 8 (the object forms)           mask(4) objflags(4)
//                                             [object type GUID(16) when objflags & 1]
//                                             [inherited type GUID(16) when objflags & 2] SID
//     any other type: its body is kept as it stands
//   SID         revision(1) count(1) authority(6) count x sub-authority(4)
//
// The encoder writes owner, group, SACL and DACL in that order after the
// header (the order Samba's NDR uses), the DACL's entries in canonical order
// (direct deny, direct allow, inherited deny, inherited allow), the ACL's
// revision (raised to 4 when it holds object entries), and a
// control word whose DACL- and SACL-present bits say what it wrote. The
// SACL is not interpreted: a decoded one is written back unchanged.
//
// unmarshal checks every offset and length against the bytes; a descriptor
// that does not fit is refused whole (torvic::BadDataException).
#ifndef OSTREL_PLATFORM_LIBULMO_OBJECTS_SECURITY_DESCRIPTOR_H
#define OSTREL_PLATFORM_LIBULMO_OBJECTS_SECURITY_DESCRIPTOR_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <string>

#include "platform/libulmo/dns/net_buf.h"
#include "ulmo/ad_guid.h"
#include "ulmo/sid.h"

namespace torvic {

// The parts of a descriptor that changed (setModified) or that a directory
// read or write covers (the SD-flags control's values).
namespace SECDESC {
constexpr uint32_t owner = 1, group = 2, dacl = 4, sacl = 8, revision = 16, type = 32, all = 7, sall = 15;
}

class ACEntry {
 public:
  ACEntry() = default;
  ACEntry(const ACEntry&) = default;
  ACEntry& operator=(const ACEntry&) = default;
  virtual ~ACEntry();

  uint8_t getType() const { return type_; }
  void setType(uint8_t t) { type_ = t; }
  uint8_t getFlags() const { return flags_; }
  void setFlags(uint8_t f) { flags_ = f; }
  uint32_t getMask() const { return mask_; }
  void setMask(uint32_t m) { mask_ = m; }
  uint32_t getObjFlags() const { return objFlags_; }
  void setObjFlags(uint8_t f) { objFlags_ = f; }
  const Guid& getObjGuid() const { return objGuid_; }
  void setObjGuid(const Guid& g) { objGuid_ = g; }
  const Guid& getInhObjGuid() const { return inhObjGuid_; }
  void setInhObjGuid(const Guid& g) { inhObjGuid_ = g; }
  const SID& getSID() const { return sid_; }
  void setSID(const SID& s) { sid_ = s; }
  // The body (after the four header bytes) of an entry whose type has no
  // layout here; written back as it stands.
  const std::string& getOpaqueBody() const { return opaque_; }
  void setOpaqueBody(const std::string& body) { opaque_ = body; }

  // Object type, trustee, type, flags and mask; the inherited object type
  // and the object flags take no part.
  bool operator==(const ACEntry& other) const;
  bool operator!=(const ACEntry& other) const { return !(*this == other); }
  // Every field equal, the inherited object type included.
  bool sameAs(const ACEntry& other) const;

  // The object forms (5 to 8) carry object flags and GUIDs.
  bool isObjectType() const { return type_ >= 5 && type_ <= 8; }
  // A layout this code reads and writes field by field.
  bool hasKnownLayout() const { return type_ <= 2 || isObjectType(); }
  bool isDeny() const { return type_ == 1 || type_ == 6 || type_ == 0x0A || type_ == 0x0C; }
  bool isInherited() const { return (flags_ & 0x10) != 0; }

 private:
  uint8_t type_ = 0;
  uint8_t flags_ = 0;
  uint32_t mask_ = 0;
  uint32_t objFlags_ = 0;
  Guid objGuid_;
  Guid inhObjGuid_;
  SID sid_;
  std::string opaque_;
};

class ACEListImpl {
 public:
  std::list<ACEntry> entries;
};

// A shared handle to an ordered list of entries: copies share the list.
class ACEList {
 public:
  typedef std::list<ACEntry>::iterator iterator;
  typedef std::list<ACEntry>::const_iterator const_iterator;

  ACEList() : impl_(std::make_shared<ACEListImpl>()) {}
  iterator begin() { return impl_->entries.begin(); }
  iterator end() { return impl_->entries.end(); }
  const_iterator begin() const { return impl_->entries.begin(); }
  const_iterator end() const { return impl_->entries.end(); }
  size_t size() const { return impl_->entries.size(); }
  bool empty() const { return impl_->entries.empty(); }
  void push_back(const ACEntry& e) { impl_->entries.push_back(e); }
  // Removes every entry equal (operator==) to `e`.
  void remove(const ACEntry& e) { impl_->entries.remove(e); }
  // An entry with every field equal to `e` is in the list.
  bool holds(const ACEntry& e) const;

 private:
  std::shared_ptr<ACEListImpl> impl_;
};

// An access list as four lists: direct deny, direct allow, inherited deny,
// inherited allow. Copies share the lists, the revision and the presence.
class ACList {
 public:
  ACList() = default;
  ACList(const ACList&) = default;
  ACList& operator=(const ACList&) = default;
  virtual ~ACList();

  uint16_t getRevision() const { return state_->revision; }
  void setRevision(uint16_t r) { state_->revision = r; }
  // True for a list that was decoded, parsed or given entries.
  virtual bool isPresent() const { return state_->present; }
  void setPresent(bool p) { state_->present = p; }
  // Files the entry by its type (deny types into the deny lists) and its
  // inherited flag; an entry with every field equal to one already in that
  // list is stored once.
  virtual void addACE(const ACEntry& e);
  // Files the entry without the duplicate check (the decoder keeps what the
  // directory stored).
  void appendACE(const ACEntry& e);

  ACEList getDirectDenyList() const { return directDeny_; }
  ACEList getDirectAllowList() const { return directAllow_; }
  ACEList getInheritedDenyList() const { return inheritedDeny_; }
  ACEList getInheritedAllowList() const { return inheritedAllow_; }
  size_t size() const;

 private:
  ACEList& listFor(const ACEntry& e);

  struct State {
    uint16_t revision = 4;
    bool present = false;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
  ACEList directDeny_, directAllow_, inheritedDeny_, inheritedAllow_;
};

class SecurityDescriptor {
 public:
  // An empty descriptor with that revision and control word.
  SecurityDescriptor(uint8_t revision, uint16_t control);
  // Decodes `bytes` (see unmarshal).
  explicit SecurityDescriptor(const std::string& bytes);
  SecurityDescriptor(const SecurityDescriptor&) = default;
  SecurityDescriptor& operator=(const SecurityDescriptor&) = default;
  virtual ~SecurityDescriptor();

  uint16_t getType() const { return type_; }
  void setType(uint16_t t) {
    type_ = t;
    setModified(SECDESC::type);
  }
  uint32_t getModified() const { return modified_; }
  void setModified(uint32_t bits) { modified_ |= bits; }

  virtual SID getOwner() const { return owner_; }
  virtual void setOwner(const SID& s);
  virtual SID getGroup() const { return group_; }
  virtual void setGroup(const SID& s);
  virtual ACList getDacl() const { return dacl_; }
  virtual void setDacl(const ACList& l);
  // The SACL's bytes as decoded ("" when there is none).
  const std::string& getRawSacl() const { return sacl_; }

  // Appends the self-relative form to `out`.
  virtual void marshal(NetBuf& out) const;
  std::string marshal() const;
  // Replaces the contents by the descriptor in `data`; throws
  // torvic::BadDataException, leaving the descriptor as it was, when an
  // offset, a length or a count does not fit.
  virtual void unmarshal(const unsigned char* data, size_t size);

  // An entry that applies to this object (inherit-only entries do not)
  // allows, or denies, `sid` the control-access right `right` (16 bytes in
  // the order the directory stores GUIDs): an object entry for that right or
  // for all rights, or a plain entry, with the control-access bit or full
  // control in its mask.
  bool allows(const SID& sid, const std::string& right) const;
  bool denies(const SID& sid, const std::string& right) const;

  static constexpr uint8_t ACCESS_ALLOWED = 0, ACCESS_DENIED = 1, ACCESS_ALLOWED_OBJECT = 5,
                           ACCESS_DENIED_OBJECT = 6;
  static constexpr uint8_t INHERIT_ONLY = 0x08, INHERITED = 0x10;
  static constexpr uint32_t CONTROL_ACCESS = 0x100, GENERIC_ALL = 0x10000000;
  static constexpr uint32_t OBJECT_TYPE_PRESENT = 1, INHERITED_OBJECT_TYPE_PRESENT = 2;
  static constexpr uint16_t DACL_PRESENT = 0x0004, SACL_PRESENT = 0x0010, DACL_AUTO_INHERIT_REQ = 0x0100,
                            DACL_AUTO_INHERITED = 0x0400, DACL_PROTECTED = 0x1000, SELF_RELATIVE = 0x8000;

 private:
  bool matches(bool allow, const SID& sid, const std::string& right) const;

  uint8_t revision_ = 1;
  uint16_t type_ = SELF_RELATIVE;
  uint32_t modified_ = 0;
  SID owner_, group_;
  ACList dacl_;
  std::string sacl_;
};

}  // namespace torvic

#endif
