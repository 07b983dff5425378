// The YP program's dispatcher: one row per procedure (argument and result
// routines, service and description functions). With `execute` the call
// runs and its answer is sent; without, its arguments are only decoded and
// described into `description` (a caller outside the secure nets).
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_YP_SVC_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_YP_SVC_H

#include "daemons/ypbridged/rpc/rpc_call.h"

extern "C" void ypprog_2(nis::RpcCall* call, int execute, char* description, int size);

#endif
