// Builds PACs for tests and seed corpora: a logon-information buffer in
// NDR with a domain SID, a user RID and group RIDs (every other pointer
// null), and the PAC's buffer table around any buffers.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_PAC_BUILDER_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_PAC_BUILDER_H

#include <stdint.h>

#include <string>
#include <vector>

namespace pacbuilder {

inline void Put32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

inline void Put64(std::string& out, uint64_t v) {
  Put32(out, static_cast<uint32_t>(v));
  Put32(out, static_cast<uint32_t>(v >> 32));
}

// Overwrites the little-endian int32 at `at`.
inline void Set32(std::string& data, size_t at, uint32_t v) {
  std::string le;
  Put32(le, v);
  data.replace(at, 4, le);
}

// The binary SID S-1-5-<subs...>.
inline std::string Sid(const std::vector<uint32_t>& subs) {
  std::string out{1, static_cast<char>(subs.size()), 0, 0, 0, 0, 0, 5};
  for (uint32_t s : subs) Put32(out, s);
  return out;
}

// Where LogonInfo puts the group count (the int32 before the groups'
// pointer) and the conformance count of the group array.
constexpr size_t kGroupCountAt = 16 + 4 + 48 + 48 + 4 + 8;
constexpr size_t kGroupArrayAt = 16 + 4 + 48 + 48 + 4 + 20 + 16 + 16 + 4 + 16 + 16 + 8 + 20;

inline std::string LogonInfo(const std::vector<uint32_t>& domain, uint32_t userRid,
                             const std::vector<uint32_t>& groupRids) {
  std::string out;
  // Type headers: version 1, little-endian, header length 8, filler; then
  // the object's length (filled in below) and a filler.
  out += std::string{1, 0x10, 8, 0};
  Put32(out, 0xcccccccc);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0x20000);                  // the structure's referent
  out += std::string(48, '\0');         // six times
  out += std::string(48, '\0');         // six null strings
  Put32(out, 0);                        // logon and bad password counts
  Put32(out, userRid);
  Put32(out, 513);                      // primary group
  Put32(out, static_cast<uint32_t>(groupRids.size()));
  Put32(out, groupRids.empty() ? 0 : 0x20004);
  Put32(out, 0);                        // user flags
  out += std::string(16, '\0');         // session key
  out += std::string(16, '\0');         // null logon server and domain name
  Put32(out, 0x20008);                  // logon domain SID
  out += std::string(16, '\0');         // reserved, account control, status
  out += std::string(16, '\0');         // last logon times
  out += std::string(8, '\0');          // failed count, reserved
  out += std::string(20, '\0');         // no extra SIDs, no resource groups
  if (!groupRids.empty()) {
    Put32(out, static_cast<uint32_t>(groupRids.size()));
    for (uint32_t rid : groupRids) {
      Put32(out, rid);
      Put32(out, 7);                    // attributes
    }
  }
  Put32(out, static_cast<uint32_t>(domain.size()));
  out += Sid(domain);
  while (out.size() % 8 != 0) out += '\0';
  Set32(out, 8, static_cast<uint32_t>(out.size() - 16));
  return out;
}

struct Buffer {
  uint32_t type;
  std::string data;
};

// Where Pac puts the offset of buffer `i`, and its size.
inline size_t OffsetAt(size_t i) { return 8 + 16 * i + 8; }
inline size_t SizeAt(size_t i) { return 8 + 16 * i + 4; }

// The PAC of `buffers`, each at the next multiple of 8 after the table.
inline std::string Pac(const std::vector<Buffer>& buffers) {
  std::string table, body;
  Put32(table, static_cast<uint32_t>(buffers.size()));
  Put32(table, 0);
  size_t at = 8 + 16 * buffers.size();
  for (const Buffer& b : buffers) {
    Put32(table, b.type);
    Put32(table, static_cast<uint32_t>(b.data.size()));
    Put64(table, at + body.size());
    body += b.data;
    while (body.size() % 8 != 0) body += '\0';
  }
  return table + body;
}

}  // namespace pacbuilder

#endif
