#include "platform/libulmo/krb5/pac_info.h"

#include "ulmo/ndr_reader.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

constexpr size_t kTypeHeaders = 16;  // common and private type headers
constexpr int kTimes = 6;            // logon, logoff, kick-off, three password times
constexpr int kHeadStrings = 6;      // effective name ... home directory drive
constexpr size_t kSessionKey = 16;
constexpr size_t kGroupEntry = 8;    // RID, attributes
constexpr size_t kMaxSubAuthorities = 15;
constexpr uint64_t kPacHeader = 8;     // buffer count, version
constexpr uint64_t kPacEntry = 16;     // type, size, offset
constexpr uint64_t kPacAlignment = 8;
constexpr uint32_t kLogonInfoType = 1;

[[noreturn]] void Bad(const char* what) {
  throw BadDataException(0, what, __FILE__, __LINE__, "BadDataException");
}

// An RPC_UNICODE_STRING's header: lengths, then the buffer's referent.
uint32_t StringHeader(NdrReader& r) {
  r.u16();
  r.u16();
  return r.pointer();
}

void StringBody(NdrReader& r, uint32_t referent) {
  if (referent != 0) r.unicodeStringBody();
}

// The SID of `rid` in the domain `domain` (binary forms).
std::string SidOfRid(const std::string& domain, uint32_t rid) {
  if (domain.size() < 8 || static_cast<unsigned char>(domain[1]) >= kMaxSubAuthorities) {
    Bad("PAC group of a domain without a valid SID");
  }
  std::string sid = domain;
  sid[1] = static_cast<char>(sid[1] + 1);
  for (int i = 0; i < 4; ++i) sid += static_cast<char>((rid >> (8 * i)) & 0xff);
  return sid;
}

std::vector<uint32_t> GroupRids(NdrReader& r, uint32_t declared) {
  uint32_t n = r.count(kGroupEntry);
  if (n != declared) Bad("PAC group count differs from its array");
  std::vector<uint32_t> rids;
  for (uint32_t i = 0; i < n; ++i) {
    rids.push_back(r.u32());
    r.u32();  // attributes
  }
  return rids;
}

}  // namespace

void ParsePacLogonInfo(const std::string& buffer, PacInfo* info) {
  NdrReader r(buffer.data(), buffer.size());
  r.skip(kTypeHeaders);
  if (r.pointer() == 0) Bad("PAC logon information is null");
  for (int i = 0; i < 2 * kTimes; ++i) r.u32();
  uint32_t strings[kHeadStrings];
  for (uint32_t& s : strings) s = StringHeader(r);
  r.u16();  // logon count
  r.u16();  // bad password count
  info->userId = r.u32();
  info->primaryGroupId = r.u32();
  uint32_t groupCount = r.u32();
  uint32_t groupIds = r.pointer();
  r.u32();  // user flags
  r.skip(kSessionKey);
  uint32_t logonServer = StringHeader(r);
  uint32_t logonDomainName = StringHeader(r);
  uint32_t logonDomainId = r.pointer();
  r.u32();
  r.u32();  // reserved
  r.u32();  // user account control
  r.u32();  // sub-authentication status
  for (int i = 0; i < 4; ++i) r.u32();  // last successful and failed logon
  r.u32();  // failed logon count
  r.u32();  // reserved
  uint32_t sidCount = r.u32();
  uint32_t extraSids = r.pointer();
  uint32_t resourceDomain = r.pointer();
  uint32_t resourceCount = r.u32();
  uint32_t resourceIds = r.pointer();

  // The pointed-to data, in the order of the pointers.
  for (uint32_t s : strings) StringBody(r, s);
  std::vector<uint32_t> rids;
  if (groupIds != 0) rids = GroupRids(r, groupCount);
  StringBody(r, logonServer);
  StringBody(r, logonDomainName);
  if (logonDomainId != 0) {
    info->logonDomainSid = r.sid();
    info->userSid = SidOfRid(info->logonDomainSid, info->userId);
  }
  info->groupSids.clear();
  for (uint32_t rid : rids) info->groupSids.push_back(SidOfRid(info->logonDomainSid, rid));
  if (extraSids != 0) {
    uint32_t n = r.count(kGroupEntry);
    if (n != sidCount) Bad("PAC extra SID count differs from its array");
    std::vector<uint32_t> referents;
    for (uint32_t i = 0; i < n; ++i) {
      referents.push_back(r.pointer());
      r.u32();  // attributes
    }
    for (uint32_t ref : referents) {
      if (ref != 0) info->groupSids.push_back(r.sid());
    }
  }
  std::string resourceSid;
  if (resourceDomain != 0) resourceSid = r.sid();
  if (resourceIds != 0) {
    for (uint32_t rid : GroupRids(r, resourceCount)) {
      info->groupSids.push_back(SidOfRid(resourceSid, rid));
    }
  }
}

bool ParseADWin2KPAC(const unsigned char* blob, size_t length, PacInfo* info) {
  *info = PacInfo();
  if (blob == nullptr) return false;
  try {
    NdrReader r(blob, length);
    uint32_t count = r.u32();
    if (r.u32() != 0) Bad("PAC of another version");
    // In 64 bits: the table must fit before any entry is read.
    uint64_t tableEnd = kPacHeader + kPacEntry * count;
    if (tableEnd > length) Bad("PAC buffer table longer than the PAC");
    const unsigned char* logon = nullptr;
    uint32_t logonSize = 0;
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t type = r.u32();
      uint32_t size = r.u32();
      uint64_t offset = r.u64();
      if (offset < tableEnd || offset % kPacAlignment != 0 || offset > length ||
          size > length - offset) {
        Bad("PAC buffer outside the PAC");
      }
      if (type != kLogonInfoType) continue;
      if (logon != nullptr) Bad("PAC with two logon-information buffers");
      logon = blob + offset;
      logonSize = size;
    }
    if (logon == nullptr) Bad("PAC without logon information");
    ParsePacLogonInfo(std::string(reinterpret_cast<const char*>(logon), logonSize), info);
    return true;
  } catch (const BadDataException&) {
    *info = PacInfo();
    return false;
  }
}

}  // namespace torvic
