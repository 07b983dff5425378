// The NTLM messages a peer sends: NEGOTIATE and AUTHENTICATE from a client,
// CHALLENGE from a server, and the AV pairs inside a challenge's target
// information and an NTLMv2 response.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/libulmo/ntlm/ntlm_message.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  try {
    switch (torvic::NtlmMessageType(message)) {
      case 1:
        torvic::ReadNtlmNegotiate(message);
        break;
      case 2:
        torvic::ReadNtlmAvPairs(torvic::ReadNtlmChallenge(message).targetInfo);
        break;
      case 3: {
        torvic::NtlmAuthenticateMessage m = torvic::ReadNtlmAuthenticate(message);
        // An NTLMv2 response: proof (16), then the blob whose AV pairs
        // start 28 bytes in.
        if (m.ntResponse.size() > 44) torvic::ReadNtlmAvPairs(m.ntResponse.substr(44));
        break;
      }
      default:
        torvic::ReadNtlmAvPairs(message);
    }
  } catch (const torvic::NTLMException&) {
  }
  return 0;
}
