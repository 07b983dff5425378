// The logon information of a PAC (buffer type 1, KERB_VALIDATION_INFO in
// NDR, after its 16-byte type header): the account's domain and the groups
// the domain computed at logon.
#ifndef OSTREL_PLATFORM_LIBULMO_PAC_INFO_H
#define OSTREL_PLATFORM_LIBULMO_PAC_INFO_H

#include <stdint.h>

#include <string>
#include <vector>

namespace torvic {

struct PacInfo {
  std::string logonDomainSid;  // binary; empty when the buffer had none
  uint32_t userId = 0;
  uint32_t primaryGroupId = 0;
  // Binary SIDs of every group: the domain's groups (its SID and each
  // RID), the extra SIDs and the resource groups, in that order.
  std::vector<std::string> groupSids;
};

// Decodes the logon-information buffer. BadDataException when it is
// truncated or malformed; nothing is read past its end.
void ParsePacLogonInfo(const std::string& buffer, PacInfo* info);

}  // namespace torvic

#endif
