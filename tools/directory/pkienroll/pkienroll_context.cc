#include "pkienroll_context.h"

#include <cstdarg>
#include <cstdio>

#include "platform/libmirx/logger.h"

// Zero-initialised before main; the option parser sets the defaults.
Context gContext{};

void PkiLog(int level, const char* format, ...) {
  char line[2048];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof(line), format, ap);
  va_end(ap);
  TORVIC_LOG(torvic::getLogger("cli.pkienroll"), level, "%s",
             line);
  if (level == torvic::Logger::DEBUG && gContext.verbose) fprintf(stderr, "%s\n", line);
}
