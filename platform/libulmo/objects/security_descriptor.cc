#include "platform/libulmo/objects/security_descriptor.h"

#include <algorithm>

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kHeaderSize = 20;
constexpr size_t kOwnerOffset = 4, kGroupOffset = 8, kSaclOffset = 12, kDaclOffset = 16;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;
constexpr size_t kGuidSize = 16;
constexpr size_t kSidFixed = 8;
constexpr size_t kMaxAceSize = 0xffff;

[[noreturn]] void Malformed(const char* what) {
  TORVIC_THROW(torvic::BadDataException, 0, "malformed security descriptor: %s", what);
}

uint16_t Get16(const unsigned char* b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

uint32_t Get32(const unsigned char* b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}

// The SID at `at`, which must end at or before `end`.
SID ReadSid(const unsigned char* b, size_t at, size_t end) {
  if (at > end || end - at < kSidFixed) Malformed("SID cut short");
  const size_t count = b[at + 1];
  if (count > 15) Malformed("SID with too many sub-authorities");
  const size_t size = kSidFixed + 4 * count;
  if (end - at < size) Malformed("SID cut short");
  return SID(std::string(reinterpret_cast<const char*>(b + at), size));
}

// The SID stored at the header offset `field`, null for offset 0.
SID ReadHeaderSid(const unsigned char* b, size_t size, size_t field) {
  const size_t at = Get32(b, field);
  if (at == 0) return SID();
  if (at < kHeaderSize || at >= size) Malformed("SID outside the descriptor");
  return ReadSid(b, at, size);
}

// One entry of `size` bytes at `at`.
ACEntry ReadAce(const unsigned char* b, size_t at, size_t size) {
  const size_t end = at + size;
  ACEntry e;
  e.setType(b[at]);
  e.setFlags(b[at + 1]);
  size_t p = at + kAceHeaderSize;
  if (!e.hasKnownLayout()) {
    e.setOpaqueBody(std::string(reinterpret_cast<const char*>(b + p), end - p));
    return e;
  }
  if (end - p < 4) Malformed("entry cut short");
  e.setMask(Get32(b, p));
  p += 4;
  if (e.isObjectType()) {
    if (end - p < 4) Malformed("object entry cut short");
    const uint32_t objectFlags = Get32(b, p);
    if (objectFlags & ~3u) Malformed("unknown object entry flags");
    e.setObjFlags(static_cast<uint8_t>(objectFlags));
    p += 4;
    if (objectFlags & SecurityDescriptor::OBJECT_TYPE_PRESENT) {
      if (end - p < kGuidSize) Malformed("object entry cut short");
      e.setObjGuid(Guid(b + p));
      p += kGuidSize;
    }
    if (objectFlags & SecurityDescriptor::INHERITED_OBJECT_TYPE_PRESENT) {
      if (end - p < kGuidSize) Malformed("object entry cut short");
      e.setInhObjGuid(Guid(b + p));
      p += kGuidSize;
    }
  }
  e.setSID(ReadSid(b, p, end));
  return e;
}

// An ACL at `at` whose header and entries must lie inside `size` bytes;
// sets `aclSize` to the size its header gives.
ACList ReadAcl(const unsigned char* b, size_t size, size_t at, size_t* aclSize) {
  if (at < kHeaderSize || at >= size || size - at < kAclHeaderSize) Malformed("access list outside the descriptor");
  *aclSize = Get16(b, at + 2);
  const size_t count = Get16(b, at + 4);
  if (*aclSize < kAclHeaderSize || *aclSize > size - at) Malformed("access list size outside the descriptor");
  ACList acl;
  acl.setRevision(b[at]);
  acl.setPresent(true);
  const size_t aclEnd = at + *aclSize;
  size_t p = at + kAclHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    if (aclEnd - p < kAceHeaderSize) Malformed("entry header outside the access list");
    const size_t aceSize = Get16(b, p + 2);
    if (aceSize < kAceHeaderSize || aceSize > aclEnd - p) Malformed("entry size outside the list");
    acl.appendACE(ReadAce(b, p, aceSize));
    p += aceSize;
  }
  return acl;
}

void WriteSid(NetBuf& out, const SID& s) {
  s.toMSString();  // checks the binary form
  out.append(s.binary().data(), s.binary().size());
}

void WriteAce(NetBuf& out, const ACEntry& e) {
  const size_t start = out.getSize();
  out.put8(e.getType());
  out.put8(e.getFlags());
  out.put16(0);
  if (!e.hasKnownLayout()) {
    out.append(e.getOpaqueBody().data(), e.getOpaqueBody().size());
  } else {
    out.put32(e.getMask());
    if (e.isObjectType()) {
      uint32_t objectFlags = 0;
      if (!e.getObjGuid().isNull()) objectFlags |= SecurityDescriptor::OBJECT_TYPE_PRESENT;
      if (!e.getInhObjGuid().isNull()) objectFlags |= SecurityDescriptor::INHERITED_OBJECT_TYPE_PRESENT;
      out.put32(objectFlags);
      if (!e.getObjGuid().isNull()) out.append(e.getObjGuid().value(), kGuidSize);
      if (!e.getInhObjGuid().isNull()) out.append(e.getInhObjGuid().value(), kGuidSize);
    }
    if (e.getSID().isNull()) TORVIC_THROW(torvic::BadDataException, 0, "access entry without a trustee");
    WriteSid(out, e.getSID());
  }
  const size_t size = out.getSize() - start;
  if (size > kMaxAceSize) TORVIC_THROW(torvic::BadDataException, 0, "access entry too large");
  out.set16(start + 2, static_cast<uint16_t>(size));
}

// The list's revision, raised to 4 when it holds a type that revision 2
// (types 0 to 3 and 0x11 to 0x13) does not allow.
uint8_t NeededRevision(const ACList& acl) {
  const uint8_t own = static_cast<uint8_t>(acl.getRevision());
  for (const ACEList& l : {acl.getDirectDenyList(), acl.getDirectAllowList(), acl.getInheritedDenyList(),
                           acl.getInheritedAllowList()}) {
    for (const ACEntry& e : l) {
      const uint8_t t = e.getType();
      if (!(t <= 3 || (t >= 0x11 && t <= 0x13))) return own < 4 ? 4 : own;
    }
  }
  return own;
}

void WriteAcl(NetBuf& out, const ACList& acl) {
  const size_t start = out.getSize();
  out.put8(NeededRevision(acl));
  out.put8(0);
  out.put16(0);
  out.put16(0);
  out.put16(0);
  size_t count = 0;
  for (const ACEList& l : {acl.getDirectDenyList(), acl.getDirectAllowList(), acl.getInheritedDenyList(),
                           acl.getInheritedAllowList()}) {
    for (const ACEntry& e : l) {
      WriteAce(out, e);
      ++count;
    }
  }
  const size_t size = out.getSize() - start;
  if (size > 0xffff || count > 0xffff) TORVIC_THROW(torvic::BadDataException, 0, "access list too large");
  out.set16(start + 2, static_cast<uint16_t>(size));
  out.set16(start + 4, static_cast<uint16_t>(count));
}

}  // namespace

ACEntry::~ACEntry() = default;

bool ACEntry::operator==(const ACEntry& o) const {
  return objGuid_ == o.objGuid_ && sid_ == o.sid_ && type_ == o.type_ && flags_ == o.flags_ && mask_ == o.mask_;
}

bool ACEntry::sameAs(const ACEntry& o) const {
  return *this == o && inhObjGuid_ == o.inhObjGuid_ && objFlags_ == o.objFlags_ && opaque_ == o.opaque_;
}

bool ACEList::holds(const ACEntry& e) const {
  return std::any_of(begin(), end(), [&](const ACEntry& x) { return x.sameAs(e); });
}

ACList::~ACList() = default;

ACEList& ACList::listFor(const ACEntry& e) {
  if (e.isInherited()) return e.isDeny() ? inheritedDeny_ : inheritedAllow_;
  return e.isDeny() ? directDeny_ : directAllow_;
}

void ACList::addACE(const ACEntry& e) {
  ACEList& l = listFor(e);
  state_->present = true;
  if (!l.holds(e)) l.push_back(e);
}

void ACList::appendACE(const ACEntry& e) {
  state_->present = true;
  listFor(e).push_back(e);
}

size_t ACList::size() const {
  return directDeny_.size() + directAllow_.size() + inheritedDeny_.size() + inheritedAllow_.size();
}

SecurityDescriptor::SecurityDescriptor(uint8_t revision, uint16_t control) : revision_(revision), type_(control) {}

SecurityDescriptor::SecurityDescriptor(const std::string& bytes) {
  unmarshal(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

SecurityDescriptor::~SecurityDescriptor() = default;

void SecurityDescriptor::setOwner(const SID& s) {
  owner_ = s;
  setModified(SECDESC::owner);
}

void SecurityDescriptor::setGroup(const SID& s) {
  group_ = s;
  setModified(SECDESC::group);
}

void SecurityDescriptor::setDacl(const ACList& l) {
  dacl_ = l;
  setModified(SECDESC::dacl);
}

void SecurityDescriptor::unmarshal(const unsigned char* b, size_t size) {
  if (b == nullptr || size < kHeaderSize) Malformed("header cut short");
  if (b[0] != 1) Malformed("unknown revision");
  SID owner = ReadHeaderSid(b, size, kOwnerOffset);
  SID group = ReadHeaderSid(b, size, kGroupOffset);
  std::string sacl;
  if (size_t at = Get32(b, kSaclOffset)) {
    size_t aclSize = 0;
    ReadAcl(b, size, at, &aclSize);  // checked, then kept as bytes
    sacl.assign(reinterpret_cast<const char*>(b + at), aclSize);
  }
  ACList dacl;
  if (size_t at = Get32(b, kDaclOffset)) {
    size_t aclSize = 0;
    dacl = ReadAcl(b, size, at, &aclSize);
  }
  revision_ = b[0];
  type_ = Get16(b, 2);
  owner_ = owner;
  group_ = group;
  sacl_ = sacl;
  dacl_ = dacl;
  modified_ = 0;
}

void SecurityDescriptor::marshal(NetBuf& out) const {
  const size_t start = out.getSize();
  uint16_t control = static_cast<uint16_t>(type_ | SELF_RELATIVE);
  control = static_cast<uint16_t>(dacl_.isPresent() ? control | DACL_PRESENT : control & ~DACL_PRESENT);
  control = static_cast<uint16_t>(sacl_.empty() ? control & ~SACL_PRESENT : control | SACL_PRESENT);
  out.put8(revision_);
  out.put8(0);
  out.put16(control);
  for (int i = 0; i < 4; ++i) out.put32(0);
  auto offset = [&] { return static_cast<uint32_t>(out.getSize() - start); };
  if (!owner_.isNull()) {
    out.set32(start + kOwnerOffset, offset());
    WriteSid(out, owner_);
  }
  if (!group_.isNull()) {
    out.set32(start + kGroupOffset, offset());
    WriteSid(out, group_);
  }
  if (!sacl_.empty()) {
    out.set32(start + kSaclOffset, offset());
    out.append(sacl_.data(), sacl_.size());
  }
  if (dacl_.isPresent()) {
    out.set32(start + kDaclOffset, offset());
    WriteAcl(out, dacl_);
  }
}

std::string SecurityDescriptor::marshal() const {
  NetBuf out;
  marshal(out);
  return out.str();
}

bool SecurityDescriptor::matches(bool allow, const SID& sid, const std::string& right) const {
  for (const ACEList& l : {dacl_.getDirectDenyList(), dacl_.getDirectAllowList(), dacl_.getInheritedDenyList(),
                           dacl_.getInheritedAllowList()}) {
    for (const ACEntry& e : l) {
      const uint8_t t = e.getType();
      if (t != ACCESS_ALLOWED && t != ACCESS_DENIED && t != ACCESS_ALLOWED_OBJECT && t != ACCESS_DENIED_OBJECT)
        continue;
      if ((t == ACCESS_ALLOWED || t == ACCESS_ALLOWED_OBJECT) != allow || e.getSID() != sid) continue;
      if (e.getFlags() & INHERIT_ONLY) continue;
      if ((e.getMask() & (CONTROL_ACCESS | GENERIC_ALL)) == 0) continue;
      if (e.getObjGuid().isNull() ||
          std::string(reinterpret_cast<const char*>(e.getObjGuid().value()), kGuidSize) == right)
        return true;
    }
  }
  return false;
}

bool SecurityDescriptor::allows(const SID& sid, const std::string& right) const {
  return matches(true, sid, right);
}

bool SecurityDescriptor::denies(const SID& sid, const std::string& right) const {
  return matches(false, sid, right);
}

}  // namespace torvic
