// The name of the running program as the system reports it (the short name of
// the executed file, at most 15 characters on Linux).
#ifndef OSTREL_LIB_CLIENT_COMMON_PROGRAM_NAME_H
#define OSTREL_LIB_CLIENT_COMMON_PROGRAM_NAME_H

#include "lib/client_common/client_build.h"
#include <stddef.h>

CLIENT_BUILD_BEGIN

// Fills `buffer` with the program name cut to size-1 characters, or with
// "unknown" (cut likewise) when the system does not tell. Returns `buffer`.
char* GetProgramName(char* buffer, size_t size);

CLIENT_BUILD_END

#endif
