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

// Control types the daemon answers already.
constexpr uint32_t MSG_CONTROL_PING = 100;

// The process-wide constant table, sorted by type.
const MsgDefinitionTable* GetMsgTable();
// Stores the category of the type's number range (MSGCAT_NONE outside them);
// nothing when `category` is null.
extern "C" void GetMsgTypeCategory(uint32_t type, uint32_t* category);

#endif
