// What an SMB server answers: one message's header, the body of each answer
// kind this client reads, and the SPNEGO token of a session setup answer.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "platform/libulmo/smb2/smb2_message.h"
#include "platform/libulmo/smb2/smb2_spnego.h"
#include "ulmo/torvic_exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string message(reinterpret_cast<const char*>(data), size);
  try {
    torvic::ReadSpnegoAnswer(message);
  } catch (const torvic::BadDataException&) {
  }
  try {
    torvic::Smb2Header h = torvic::ReadSmb2Header(message);
    switch (h.command) {
      case torvic::SMB2_NEGOTIATE:
        torvic::ReadSmb2NegotiateResponse(message);
        break;
      case torvic::SMB2_SESSION_SETUP:
        torvic::ReadSpnegoAnswer(torvic::ReadSmb2SessionSetupResponse(message).securityBuffer);
        break;
      case torvic::SMB2_TREE_CONNECT:
        torvic::ReadSmb2TreeConnectResponse(message);
        break;
      case torvic::SMB2_CREATE:
        torvic::ReadSmb2CreateResponse(message);
        break;
      case torvic::SMB2_READ:
        torvic::ReadSmb2ReadResponse(message);
        break;
      case torvic::SMB2_WRITE:
        torvic::ReadSmb2WriteResponse(message);
        break;
      case torvic::SMB2_IOCTL:
        torvic::ReadSmb2IoctlResponse(message);
        break;
      default:
        torvic::ReadSmb2FixedResponse(message, 4);
        break;
    }
  } catch (const torvic::BadDataException&) {
  }
  return 0;
}
