#include "mirx/session/session_status.h"

namespace {

const char* const kTexts[] = {
    "Socket path does not exist",
    "Cannot open socket",
    "Wrong protocol in handshake",
    "Message table version mismatch",
    "Socket closed",
    "Socket error",
    "Invalid message handle or operation",
    "Out of memory",
    "Timeout during operation",
    "Process authentication failed",
    "Process identity is not known at this point",
    "Bad or invalid session handle",
    "A timeout value is required",
    "Bad magic number in communication, potential network or byte order issue",
    "Temporary storage is running out of space",
    "Cannot open file",
    "File operation error",
    "Bad message length",
    "Timeout while connecting",
    "Bad or invalid message header",
    "Bad or invalid message length",
    "Message version mismatch",
    "Message sequence number mismatch",
    "Module is not implemented",
    "Access denied",
    "Signing is disabled",
    "Parameter is invalid",
    "Will retry",
};

}  // namespace

const char* SessionErr2Str(MsgStatus status) {
  if (status < SESS_BAD_PATH || status > SESS_WILL_RETRY) return nullptr;
  return kTexts[status - SESS_BAD_PATH];
}
