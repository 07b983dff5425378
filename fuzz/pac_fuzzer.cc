// The PAC a client hands over with a user's name (client-API request 943).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/libulmo/krb5/pac_info.h"
#include "ulmo/sid.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  torvic::PacInfo info;
  if (!torvic::ParseADWin2KPAC(data, size, &info)) return 0;
  // What the daemon makes of a parsed PAC: the SIDs' text forms.
  try {
    torvic::SID(info.userSid).toMSString();
    for (const std::string& sid : info.groupSids) torvic::SID(sid).toMSString();
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
