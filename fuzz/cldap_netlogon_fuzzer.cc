// The decoder of a domain controller's CLDAP netlogon answer
// (NETLOGON_SAM_LOGON_RESPONSE_EX with compressed names), as it arrives in
// the Netlogon attribute of the answer datagram.
#include "platform/libulmo/domain_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  torvic::DCInfo info;
  torvic::ParseNetlogonResponse(data, size, &info);
  return 0;
}
