// Process-wide objects of the NIS server that its store and maps use: the
// logger "ypbridged" and the configuration "/etc/ostrel/ostrel.conf".
//
// NIS_LOG(level, source, format, ...) tests the level before formatting and
// passes the source path ("niscache", "CacheSnapshot", ...), line and
// function. A log sink (SetLogSink) sees every line at every level; tests
// use it to watch what the store reports.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_NIS_GLOBALS_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_NIS_GLOBALS_H

#include <functional>
#include <memory>
#include <string>

#include "platform/libmirx/logger.h"
#include "platform/libmirx/props.h"

namespace nis {

// The daemon's logger; when empty, "ypbridged" is looked up at each line.
extern torvic::LoggerPtr logger;

// The configuration; replaced as a whole (SIGHUP), so readers take a share
// with GetConfig(). Null reads as "every setting at its default".
extern std::shared_ptr<torvic::Properties> gConfig;
std::shared_ptr<torvic::Properties> GetConfig();
void SetConfig(std::shared_ptr<torvic::Properties> config);

// The program's exit codes (nis::terminate).
enum ExitCode {
  EXIT_SUCCESS_CODE = 0,
  EXIT_USAGE = 1,          // usage error, not root, another instance runs
  EXIT_FILE_SYSTEM = 2,
  EXIT_OS = 3,
  EXIT_NETWORK = 4,
  EXIT_IDLINKD_CONFIG = 5,  // "idlinkd config problem"
  EXIT_RPC_CONFIG = 6,
  EXIT_MISSING_ARGUMENT = 7,
};
// Logs `format` at ERROR (from `source`), writes it and a newline to
// stderr, and ends the program with `code`.
[[noreturn]] void Fail(ExitCode code, const char* source, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Names the calling thread the main one. terminate() on another thread
// runs `exitHook` and ends the process without static destruction.
void SetMainThread(void (*exitHook)());

// The text of an exit code ("usage error", ...).
const char* ExitCodeText(int code);
// Ends the program with `code`: 0 quietly, any other with the line
// "Terminating ypbridged with exit(N): TEXT" in the log and on stderr.
[[noreturn]] void terminate(ExitCode code);

// True when a line at `level` reaches the logger or a sink (so a caller
// formats its arguments only then).
bool LogEnabled(int level);

typedef std::function<void(int level, const std::string& line)> LogSink;
void SetLogSink(LogSink sink);

void Log(int level, const char* source, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 5, 6)));
void LogTo(const char* loggerName, int level, const char* source, int line, const char* function,
           const char* format, ...) __attribute__((format(printf, 6, 7)));

}  // namespace nis

#define NIS_LOG(LEVEL, SOURCE, ...) \
  ::nis::Log(::torvic::Logger::LEVEL, SOURCE, __LINE__, __func__, __VA_ARGS__)
// The same on another logger of the program ("ypbridged.netgroup.syntax").
#define NIS_LOG_TO(LOGGER, LEVEL, SOURCE, ...) \
  ::nis::LogTo(LOGGER, ::torvic::Logger::LEVEL, SOURCE, __LINE__, __func__, __VA_ARGS__)

#endif
