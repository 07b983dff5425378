#include "platform/libulmo/ldap/security_descriptor.h"

#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kHeaderSize = 20;
constexpr size_t kDaclOffset = 16;
constexpr size_t kAclHeaderSize = 8;
constexpr size_t kAceHeaderSize = 4;
constexpr size_t kGuidSize = 16;
constexpr size_t kSidFixed = 8;

[[noreturn]] void Malformed(const char* what) {
  TORVIC_THROW(torvic::BadDataException, 0, "malformed security descriptor: %s", what);
}

uint16_t Get16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) |
                               (static_cast<uint8_t>(b[at + 1]) << 8));
}

uint32_t Get32(const std::string& b, size_t at) {
  return static_cast<uint32_t>(Get16(b, at)) | (static_cast<uint32_t>(Get16(b, at + 2)) << 16);
}

// The SID at `at`, which must end at or before `end`.
SID ReadSid(const std::string& b, size_t at, size_t end) {
  if (at + kSidFixed > end) Malformed("SID cut short");
  const size_t count = static_cast<uint8_t>(b[at + 1]);
  if (count > 15) Malformed("SID with too many sub-authorities");
  const size_t size = kSidFixed + 4 * count;
  if (at + size > end) Malformed("SID cut short");
  return SID(b.substr(at, size));
}

}  // namespace

SecurityDescriptor::SecurityDescriptor(const std::string& bytes) {
  if (bytes.size() < kHeaderSize) Malformed("header cut short");
  const size_t dacl = Get32(bytes, kDaclOffset);
  if (dacl == 0) return;  // no access list
  if (dacl < kHeaderSize || dacl > bytes.size() || bytes.size() - dacl < kAclHeaderSize)
    Malformed("access list outside the descriptor");
  const size_t aclSize = Get16(bytes, dacl + 2);
  const size_t count = Get16(bytes, dacl + 4);
  if (aclSize < kAclHeaderSize || aclSize > bytes.size() - dacl)
    Malformed("access list size outside the descriptor");
  const size_t aclEnd = dacl + aclSize;
  size_t at = dacl + kAclHeaderSize;
  for (size_t i = 0; i < count; ++i) {
    if (aclEnd - at < kAceHeaderSize) Malformed("entry header outside the access list");
    const uint8_t type = static_cast<uint8_t>(bytes[at]);
    const uint8_t flags = static_cast<uint8_t>(bytes[at + 1]);
    const size_t size = Get16(bytes, at + 2);
    if (size < kAceHeaderSize + 4 || size > aclEnd - at) Malformed("entry size outside the list");
    const size_t end = at + size;
    size_t p = at + kAceHeaderSize;
    const uint32_t mask = Get32(bytes, p);
    p += 4;
    const bool object = type == ACCESS_ALLOWED_OBJECT || type == ACCESS_DENIED_OBJECT;
    if (type == ACCESS_ALLOWED || type == ACCESS_DENIED || object) {
      std::string objectType;
      if (object) {
        if (end - p < 4) Malformed("object entry cut short");
        const uint32_t objectFlags = Get32(bytes, p);
        p += 4;
        if (objectFlags & OBJECT_TYPE_PRESENT) {
          if (end - p < kGuidSize) Malformed("object entry cut short");
          objectType = bytes.substr(p, kGuidSize);
          p += kGuidSize;
        }
        if (objectFlags & INHERITED_OBJECT_TYPE_PRESENT) {
          if (end - p < kGuidSize) Malformed("object entry cut short");
          p += kGuidSize;
        }
      }
      SID sid = ReadSid(bytes, p, end);
      if ((flags & INHERIT_ONLY) == 0)
        entries_.push_back(
            Entry{type == ACCESS_ALLOWED || type == ACCESS_ALLOWED_OBJECT, mask, objectType, sid});
    }
    at = end;
  }
}

bool SecurityDescriptor::matches(bool allow, const SID& sid, const std::string& right) const {
  for (const Entry& e : entries_) {
    if (e.allow != allow || e.sid != sid) continue;
    if ((e.mask & (CONTROL_ACCESS | GENERIC_ALL)) == 0) continue;
    if (e.objectType.empty() || e.objectType == right) return true;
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
