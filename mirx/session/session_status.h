// Status codes of session operations (client and server) and their texts.
//
// They share the MsgStatus space with the message codes 200-207: 0 is success.
#ifndef OSTREL_MIRX_SESSION_STATUS_H
#define OSTREL_MIRX_SESSION_STATUS_H

#include "mirx/msg.h"

enum : MsgStatus {
  SESS_BAD_PATH = 401,            // "Socket path does not exist"
  SESS_CANNOT_OPEN_SOCKET = 402,  // "Cannot open socket"
  SESS_WRONG_PROTOCOL = 403,      // "Wrong protocol in handshake"
  SESS_TABLE_VERSION = 404,       // "Message table version mismatch"
  SESS_CLOSED = 405,              // "Socket closed"
  SESS_SOCKET_ERROR = 406,        // "Socket error"
  SESS_INVALID_MSG = 407,         // "Invalid message handle or operation"
  SESS_NO_MEMORY = 408,           // "Out of memory"
  SESS_TIMEOUT = 409,             // "Timeout during operation"
  SESS_AUTH_FAILED = 410,         // "Process authentication failed"
  SESS_IDENTITY_UNKNOWN = 411,    // "Process identity is not known at this point"
  SESS_BAD_SESSION = 412,         // "Bad or invalid session handle"
  SESS_TIMEOUT_REQUIRED = 413,    // "A timeout value is required"
  SESS_BAD_MAGIC = 414,           // "Bad magic number in communication, ..."
  SESS_NO_SPACE = 415,            // "Temporary storage is running out of space"
  SESS_CANNOT_OPEN_FILE = 416,    // "Cannot open file"
  SESS_FILE_ERROR = 417,          // "File operation error"
  SESS_BAD_LENGTH = 418,          // "Bad message length"
  SESS_CONNECT_TIMEOUT = 419,     // "Timeout while connecting"
  SESS_BAD_HEADER = 420,          // "Bad or invalid message header"
  SESS_BAD_HEADER_LENGTH = 421,   // "Bad or invalid message length"
  SESS_VERSION_MISMATCH = 422,    // "Message version mismatch" (process id)
  SESS_SEQUENCE_MISMATCH = 423,   // "Message sequence number mismatch"
  SESS_NOT_IMPLEMENTED = 424,     // "Module is not implemented"
  SESS_ACCESS_DENIED = 425,       // "Access denied"
  SESS_SIGNING_DISABLED = 426,    // "Signing is disabled"
  SESS_INVALID_PARAMETER = 427,   // "Parameter is invalid"
  SESS_WILL_RETRY = 428,          // "Will retry"
  SESS_NO_PID = 429,              // no peer process id (no text)
};

// The fixed text of a session status 401-428; null for any other value.
const char* SessionErr2Str(MsgStatus status);

#endif
