// One-line texts of local RPC messages for trace logs, and the escapes of a
// Common Event Format value.
#ifndef OSTREL_LIB_CLIENT_COMMON_MSG_DUMP_H
#define OSTREL_LIB_CLIENT_COMMON_MSG_DUMP_H

#include "lib/client_common/client_build.h"
#include <stddef.h>

#include "mirx/msg.h"

CLIENT_BUILD_BEGIN

// The message as "TypeName[item,item,...]" in a malloc'd text (the caller
// frees it): "Msg=0" for null, "" for a failed message. Passwords show as
// "(password)", protected blobs as their length and "(protected)"; damage
// shows as "<msg-type-missing>", "<incomplete>" or "<unknown MsgType>".
// Null only when memory runs out.
char* Msg2String(MsgData* msg);

// Copies `text` to `buffer` with a backslash before each "\", "|" and "=";
// null (and the copy cut to size - 1) when it does not fit, or for a null
// text. `size` must be at least 1.
char* EscapeCefString(char* buffer, size_t size, const char* text);

CLIENT_BUILD_END

#endif
