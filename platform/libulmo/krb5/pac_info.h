// The logon information of a PAC (buffer type 1, KERB_VALIDATION_INFO in
// NDR, after its 16-byte type header): the account's domain and the groups
// the domain computed at logon.
//
// The PAC itself, as a client hands it over: int32 buffer count, int32
// version 0, then per buffer int32 type, int32 size and int64 offset from
// the PAC's start (a multiple of 8, past the buffer table); all
// little-endian.
#ifndef OSTREL_PLATFORM_LIBULMO_PAC_INFO_H
#define OSTREL_PLATFORM_LIBULMO_PAC_INFO_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

namespace torvic {

struct PacInfo {
  std::string logonDomainSid;  // binary; empty when the buffer had none
  uint32_t userId = 0;
  uint32_t primaryGroupId = 0;
  std::string userSid;  // binary: the domain's SID and userId; empty without one
  // Binary SIDs of every group: the domain's groups (its SID and each
  // RID), the extra SIDs and the resource groups, in that order.
  std::vector<std::string> groupSids;
};

// Decodes the logon-information buffer. BadDataException when it is
// truncated or malformed; nothing is read past its end.
void ParsePacLogonInfo(const std::string& buffer, PacInfo* info);

// Decodes a whole PAC into `info`: the buffer table checked (count, every
// offset and size within the PAC) and its one logon-information buffer.
// False, with `info` empty, for a PAC cut short, a table that lies, no or
// two logon-information buffers, or a malformed one; nothing is read past
// `length` bytes.
bool ParseADWin2KPAC(const unsigned char* blob, size_t length, PacInfo* info);

}  // namespace torvic

#endif
