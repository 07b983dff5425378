#include "pkienroll_context.h"

#include <cstdarg>
#include <cstdio>

#include "platform/libmirx/logger.h"

// Zero-initialised before main; the option parser sets the defaults.
Context gContext{};

namespace {

void Emit(const char* logger, int level, bool echo, const char* format, va_list ap) {
  char line[2048];
  vsnprintf(line, sizeof(line), format, ap);
  TORVIC_LOG(torvic::getLogger(logger), level, "%s", line);
  if (echo) fprintf(stderr, "%s\n", line);
}

}  // namespace

void PkiLogTo(const char* logger, int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit(logger, level, false, format, ap);
  va_end(ap);
}

void PkiLog(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit("cli.pkienroll", level, level == torvic::Logger::DEBUG && gContext.verbose, format, ap);
  va_end(ap);
}

void PkiConsole(int level, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Emit("cli.pkienroll", level, true, format, ap);
  va_end(ap);
}
