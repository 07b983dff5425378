// The password prompt of the directory-client tools: the prompt is written
// to the controlling terminal and the answer read from it without echo.
#ifndef OSTREL_PLATFORM_LIBULMO_PASSWORD_PROMPT_H
#define OSTREL_PLATFORM_LIBULMO_PASSWORD_PROMPT_H

#include "ulmo/torvic_shredder.h"

// Writes `prompt` to "/dev/tty", reads one line with echo off and returns it
// without its line end; the read buffer is wiped. Without a terminal (or
// when reading fails) throws torvic::IOException at once, never waiting.
torvic::Shredder2 qhn_getpass(const char* prompt);

#endif
