// The directory-client daemon's message-type table of the current protocol
// and the categories its dispatcher sorts requests by.
#ifndef OSTREL_IDLINKD_DAEMON_MSG_TABLE_H
#define OSTREL_IDLINKD_DAEMON_MSG_TABLE_H

#include <stdint.h>

#include "mirx/msg_table.h"

enum MsgCategory : uint32_t {
  MSGCAT_NONE = 0,
  MSGCAT_SESSION = 0x100000,
  MSGCAT_AT = 0x100002,
  MSGCAT_QUIL = 0x100003,
  MSGCAT_CLI = 0x100004,
  MSGCAT_CONTROL = 0x100005,
  MSGCAT_VNI = 0x100006,
  MSGCAT_KRB5 = 0x100007,
  MSGCAT_NSS = 0x100008,
  MSGCAT_PAM = 0x100009,
  MSGCAT_PAM_CLOUD = 0x10000a,
  MSGCAT_ZONE = 0x10000b,
};

// The flag values a row of the table holds, built from the bits of
// mirx/msg_table.h (MSG_FLAG_SENSITIVE, 1, is taken from there as it is).
constexpr uint32_t MSG_FLAG_NONE = 0;
// An authenticated peer is required; the messages are sensitive too.
constexpr uint32_t MSG_FLAG_AUTH = MSG_FLAG_SENSITIVE | MSG_FLAG_AUTH_REQUIRED;
// No reply is sent.
constexpr uint32_t MSG_FLAG_ONEWAY = MSG_FLAG_ONE_WAY;

// Control types the daemon answers already.
constexpr uint32_t MSG_CONTROL_PING = 100;

// The process-wide constant table, sorted by type.
const MsgDefinitionTable* GetMsgTable();
// Stores the category of the type's number range (MSGCAT_NONE outside them);
// nothing when `category` is null.
extern "C" void GetMsgTypeCategory(uint32_t type, uint32_t* category);
// The type's name in the table, or "<unknown>" for a type it does not list
// (for thread names and log lines, which must not be handed a null name).
const char* MsgTypeNameOrUnknown(uint32_t type);

#endif
