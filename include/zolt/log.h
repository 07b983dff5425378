// Named loggers in a dotted hierarchy.
//
// A logger has a destination level, a memory-log level, a syslog facility and
// show-more flags (bit 1 source file, 2 line, 4 function); -1 means "inherit
// from the parent". Loggers live in one process-wide table (the root, named "",
// is not in it) and are handed out as shared handles that stay valid for as
// long as they are held, also after Logger::close (they then log nothing).
// Inherited values are looked up through the parents on every test, never
// cached, so a reconfiguration cannot leave a stale level behind.
//
// The logging pattern at every site:
//   zolt::LoggerPtr lg = zolt::getLogger("util.thread", false);
//   if (lg && lg->isLevelEnabled(zolt::Logger::DEBUG))
//     lg->log(zolt::Logger::DEBUG, __FILE__, __LINE__, __func__, "fmt", ...);
// or the ZOLT_LOG macro below, which does exactly that.
#ifndef OSTREL_ZOLT_LOG_H
#define OSTREL_ZOLT_LOG_H

#include <stddef.h>
#include <stdarg.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <string>
#include <unordered_map>

namespace zolt {

class Properties;
class Logger;
typedef std::shared_ptr<Logger> LoggerPtr;
typedef std::unordered_map<std::string, LoggerPtr> NamedLoggers;

constexpr int LOG_LEVEL_MIN = 0;
constexpr int LOG_LEVEL_MAX = 7;
constexpr int LOG_LEVEL_COUNT = 8;
constexpr size_t LEVEL_NAME_MAX_LEN = 5;
extern const char* const LEVEL_NAMES[LOG_LEVEL_COUNT];
extern const int SYSLOG_PRIORITIES[LOG_LEVEL_COUNT];

struct SyslogFacility {
  const char* name;
  int value;
};
// 19 named facilities ended by a null name. "audit" maps to LOG_AUTH: Linux
// has no audit facility.
extern const SyslogFacility SYSLOG_FACILITIES[];

// The logging system's own logger.
extern const char* const MY_LOG_NAME;  // "com.quorvane.logger"

// Builds one line in a fixed buffer; appends stop silently at N - 1 characters.
template <size_t N>
class CharAccumulator {
 public:
  CharAccumulator() : cur_(buf_), limit_(buf_ + N - 1) { buf_[0] = '\0'; }
  void append(char c) {
    if (cur_ < limit_) *cur_++ = c;
  }
  void append(const char* s) {
    if (!s) return;
    while (*s && cur_ < limit_) *cur_++ = *s++;
  }
  void append(const std::string& s) { append(s.c_str()); }
  // At most `width` characters of `s`, padded with blanks to `width`.
  void append(const char* s, size_t width) {
    size_t n = 0;
    if (s)
      for (; s[n] && n < width && cur_ < limit_; ++n) *cur_++ = s[n];
    for (; n < width && cur_ < limit_; ++n) *cur_++ = ' ';
  }
  const char* text() {
    *cur_ = '\0';
    return buf_;
  }
  size_t length() const { return static_cast<size_t>(cur_ - buf_); }

 private:
  char buf_[N];
  char* cur_;
  char* limit_;
};
typedef CharAccumulator<1024> LineAccumulator;

class Logger {
 public:
  typedef int LogLevel;
  enum : int {
    TRACE = 0,
    DEBUG = 1,
    DIAG = 2,
    INFO = 3,
    WARN = 4,
    ERROR = 5,
    FATAL = 6,
    DISABLED = 7
  };
  // Show-more bits.
  enum : int { SHOW_FILE = 1, SHOW_LINE = 2, SHOW_FUNCTION = 4 };

  Logger(const std::string& name, const LoggerPtr& parent);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Process-wide lookup; "" gives the root; empty after close().
  static LoggerPtr GetLogger(const std::string& name);
  // The same logger, found through the calling thread's own table copy.
  static LoggerPtr GetThreadPrivateLogger(const std::string& name);

  const std::string& getName() const { return name_; }
  const std::string& getDisplayName() const { return displayName_; }
  const LoggerPtr& getParent() const { return parent_; }

  bool isLevelEnabled(LogLevel level) const;
  int getEffectiveLevel() const;
  int getEffectiveMemoryLevel() const;
  int getEffectiveFacility() const;
  int getShowMore() const;
  int getLevel() const { return level_.load(std::memory_order_relaxed); }
  int getMemoryLevel() const { return memoryLevel_.load(std::memory_order_relaxed); }
  int getFacility() const { return facility_.load(std::memory_order_relaxed); }
  void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
  void setMemoryLevel(int level) { memoryLevel_.store(level, std::memory_order_relaxed); }
  void setFacility(int facility) { facility_.store(facility, std::memory_order_relaxed); }
  void setShowMore(int flags) { showMore_.store(flags, std::memory_order_relaxed); }

  void log(LogLevel level, const char* file, int line, const char* function,
           const char* format, ...) __attribute__((format(printf, 6, 7)));
  void vlog(LogLevel level, const char* file, int line, const char* function,
            const char* format, va_list args);
  // The message followed by ": " and strerror(error).
  void logSysErr(LogLevel level, int error, const char* file, int line,
                 const char* function, const char* format, ...)
      __attribute__((format(printf, 7, 8)));
  // A title line, then 16 bytes per line as hex and characters.
  void hexData(LogLevel level, const char* title, const void* data,
               unsigned long length);

  // Applies "log", "log.<name>", "logger.facility.*", "logger.facility.<name>",
  // "logger.showmore[.<name>]" and the memory-log keys. Bad values are logged
  // at WARN on "com.quorvane.logger" and skipped or defaulted.
  static void ReconfigureLevels(Properties& props);
  static void reconfigureFacilities(Properties& props, const char* program,
                                    const LoggerPtr& warn);
  static void reconfigureShowMore(Properties& props, const LoggerPtr& warn);
  static int getFacility(Properties& props, const std::string& key,
                         const LoggerPtr& warn);
  // True when the list value of `key` in zolt::Props() holds `program`.
  static bool ignoreProgram(const char* program, const std::string& key);

  // Gives the calling thread its log name (null clears it); returns the
  // previous one ("" when none).
  static std::string SetThreadName(const char* name);

  // Ends the logging system: later lookups give empty handles and held
  // handles log nothing. Does not stop the writer thread.
  static void close();
  // The same for a child forked from a threaded process: only sets the flag,
  // so it never waits for a lock that another thread held at the fork.
  static void closeInForkedChild();
  static bool isShutdown();

  // Writer thread of the output side (see log_output.h).
  static void startThread(const LoggerPtr& own);
  static void stopThread(const LoggerPtr& own);
  // Memory log control.
  static void ReconfigureBuffer(bool allocateNow, const std::string& level);
  static void SetBufferActive(bool active);

  static void init();

 private:
  std::string name_;
  std::string displayName_;
  LoggerPtr parent_;
  std::atomic<int> level_{-1};
  std::atomic<int> memoryLevel_{-1};
  std::atomic<int> facility_{-1};
  std::atomic<int> showMore_{-1};
};

// The lookup that all code uses; with `diagnostic` the logger "diag.<name>".
LoggerPtr getLogger(const std::string& name, bool diagnostic = false);
LoggerPtr getLogger(const char* name, bool diagnostic = false);
LoggerPtr getLogger(const LoggerPtr& logger);

std::string MakeParentName(const std::string& name);
// A heap copy of the table; the caller owns it.
NamedLoggers* getCopyOfGlobalNamedLoggers();

// The calling thread's log name, or null.
const char* GetThreadName();

// "" outside 0..7.
const char* LevelToText(int level);
// INFO for "", the level of the same text in any case, else -1.
int TextToLevel(const std::string& text);
int LogLevelToSyslogPriority(int level);
// The facility of that name in any case, or -1.
int TextToFacility(const std::string& text);

// Builds the text of one line (level, thread name, logger name, location,
// message) into `acc`.
void GenerateMsg(LineAccumulator& acc, int level, const std::string& name,
                 int showMore, const char* file, int line, const char* function,
                 const char* format, va_list args);

}  // namespace zolt

// The logging pattern: level test, then log with this source location.
#define ZOLT_LOG(LOGGER, LEVEL, ...)                                       \
  do {                                                                     \
    const ::zolt::LoggerPtr& zolt_lg_ = (LOGGER);                          \
    if (zolt_lg_ && zolt_lg_->isLevelEnabled(LEVEL))                       \
      zolt_lg_->log((LEVEL), __FILE__, __LINE__, __func__, __VA_ARGS__);   \
  } while (0)

// The same on a logger found by name.
#define ZOLT_LOGN(NAME, LEVEL, ...) \
  ZOLT_LOG(::zolt::getLogger(NAME, false), LEVEL, __VA_ARGS__)

#endif
