// The message-type table shared by the auditing programs (87 types).
#ifndef OSTREL_MIRX_QVM_PRIV_MSG_TABLE_H
#define OSTREL_MIRX_QVM_PRIV_MSG_TABLE_H

#include "mirx/msg_table.h"

const MsgDefinitionTable* QVMPrivGetMsgTable();

#endif
