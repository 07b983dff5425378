// Named loggers, the logger table, level tables and the text of one line.
#include "zolt/log.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "mirx/hex_codec.h"
#include "zolt/log_output.h"
#include "zolt/mutex.h"
#include "zolt/properties.h"
#include "zolt/thread.h"

namespace zolt {

const char* const LEVEL_NAMES[LOG_LEVEL_COUNT] = {
    "TRACE", "DEBUG", "DIAG", "INFO", "WARN", "ERROR", "FATAL", "DISABLED"};

const int SYSLOG_PRIORITIES[LOG_LEVEL_COUNT] = {
    LOG_DEBUG, LOG_DEBUG, LOG_DEBUG, LOG_INFO, LOG_WARNING, LOG_ERR, LOG_EMERG, LOG_EMERG};

const SyslogFacility SYSLOG_FACILITIES[] = {
    {"audit", LOG_AUTH},  // no audit facility on this platform
    {"auth", LOG_AUTH},     {"cron", LOG_CRON},     {"daemon", LOG_DAEMON},
    {"kern", LOG_KERN},     {"lpr", LOG_LPR},       {"mail", LOG_MAIL},
    {"news", LOG_NEWS},     {"syslog", LOG_SYSLOG}, {"user", LOG_USER},
    {"uucp", LOG_UUCP},     {"local0", LOG_LOCAL0}, {"local1", LOG_LOCAL1},
    {"local2", LOG_LOCAL2}, {"local3", LOG_LOCAL3}, {"local4", LOG_LOCAL4},
    {"local5", LOG_LOCAL5}, {"local6", LOG_LOCAL6}, {"local7", LOG_LOCAL7},
    {nullptr, 0}};

const char* const MY_LOG_NAME = "com.quorvane.logger";

namespace {

const int DEFAULT_FACILITY = LOG_AUTH;

// Process-wide state. Made on first use and never destroyed, so that code
// running in static destructors or on late threads never meets a freed table.
struct LoggerState {
  Mutex protect;  // gNamedLoggersProtect: the table and initialisation
  NamedLoggers* table = nullptr;
  LoggerPtr root;
};

LoggerState& State() {
  static LoggerState* s = new LoggerState();
  return *s;
}

std::atomic<bool> gIsLogShutdown{false};

// The calling thread's copy of the table, freed when the thread ends. After
// that (code run by later thread-exit or static destructors) lookups go to
// the process-wide table.
thread_local NamedLoggers* tThreadTable = nullptr;
thread_local bool tThreadTableGone = false;
struct ThreadTableOwner {
  ~ThreadTableOwner() {
    delete tThreadTable;
    tThreadTable = nullptr;
    tThreadTableGone = true;
  }
};
thread_local ThreadTableOwner tThreadTableOwner;
thread_local std::string tThreadName;
thread_local bool tHasThreadName = false;

LoggerPtr LookupLocked(LoggerState& s, const std::string& name) {
  if (name.empty()) return s.root;
  LoggerPtr& slot = (*s.table)[name];
  if (slot) return slot;
  LoggerPtr parent = LookupLocked(s, MakeParentName(name));
  // The recursive call may have rehashed the table: look the slot up again.
  LoggerPtr& again = (*s.table)[name];
  if (!again) again = std::make_shared<Logger>(name, parent);
  return again;
}

}  // namespace

Logger::Logger(const std::string& name, const LoggerPtr& parent)
    : name_(name),
      displayName_(name.compare(0, 5, "diag.") == 0 ? name.substr(5) : name),
      parent_(parent) {}

void Logger::init() {
  LoggerState& s = State();
  if (gIsLogShutdown.load() || s.table) return;
  s.table = new NamedLoggers();
  s.root = std::make_shared<Logger>("", LoggerPtr());
  s.root->setLevel(INFO);
  s.root->setMemoryLevel(INFO);
  s.root->setFacility(DEFAULT_FACILITY);
  s.root->setShowMore(0);
  CircularBuffer::GetCircularBuffer();
}

LoggerPtr Logger::GetLogger(const std::string& name) {
  if (gIsLogShutdown.load()) return LoggerPtr();
  LoggerState& s = State();
  Lock lock(s.protect);
  init();
  if (!s.table) return LoggerPtr();
  return LookupLocked(s, name);
}

LoggerPtr Logger::GetThreadPrivateLogger(const std::string& name) {
  if (!Thread::ThreadsActive() || tThreadTableGone) return GetLogger(name);
  if (!tThreadTable) {
    NamedLoggers* copy = getCopyOfGlobalNamedLoggers();
    if (!copy) return LoggerPtr();
    (void)&tThreadTableOwner;  // constructed here, so it frees the copy at thread end
    tThreadTable = copy;
  }
  auto it = tThreadTable->find(name);
  if (it != tThreadTable->end() && it->second) return it->second;
  LoggerPtr lg = GetLogger(name);
  if (lg) (*tThreadTable)[name] = lg;
  return lg;
}

NamedLoggers* getCopyOfGlobalNamedLoggers() {
  if (gIsLogShutdown.load()) return nullptr;
  LoggerState& s = State();
  Lock lock(s.protect);
  Logger::init();
  if (!s.table) return nullptr;
  return new NamedLoggers(*s.table);
}

LoggerPtr getLogger(const std::string& name, bool diagnostic) {
  return Logger::GetThreadPrivateLogger(diagnostic ? "diag." + name : name);
}

LoggerPtr getLogger(const char* name, bool diagnostic) {
  return getLogger(std::string(name ? name : ""), diagnostic);
}

LoggerPtr getLogger(const LoggerPtr& logger) { return logger; }

std::string MakeParentName(const std::string& name) {
  size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Inherited values are found through the parents on every call and never
// stored in the child: a level seen while a reconfiguration runs on another
// thread cannot stick.
#define ZOLT_EFFECTIVE(FIELD, FALLBACK)                              \
  for (const Logger* l = this; l; l = l->parent_.get()) {            \
    int v = l->FIELD.load(std::memory_order_relaxed);                \
    if (v != -1) return v;                                           \
  }                                                                  \
  return FALLBACK;

int Logger::getEffectiveLevel() const { ZOLT_EFFECTIVE(level_, INFO) }
int Logger::getEffectiveMemoryLevel() const { ZOLT_EFFECTIVE(memoryLevel_, INFO) }
int Logger::getEffectiveFacility() const { ZOLT_EFFECTIVE(facility_, DEFAULT_FACILITY) }
int Logger::getShowMore() const { ZOLT_EFFECTIVE(showMore_, 0) }
#undef ZOLT_EFFECTIVE

bool Logger::isLevelEnabled(LogLevel level) const {
  if (gIsLogShutdown.load(std::memory_order_relaxed)) return false;
  if (level >= getEffectiveLevel()) return true;
  // The memory level counts only while a memory log exists to receive lines.
  return CircularBuffer::memoryLogEnabled() && level >= getEffectiveMemoryLevel();
}

bool Logger::isShutdown() { return gIsLogShutdown.load(); }

void Logger::closeInForkedChild() { gIsLogShutdown.store(true); }

const char* LevelToText(int level) {
  if (level < LOG_LEVEL_MIN || level > LOG_LEVEL_MAX) return "";
  return LEVEL_NAMES[level];
}

int TextToLevel(const std::string& text) {
  if (text.empty()) return Logger::INFO;
  for (int i = 0; i < LOG_LEVEL_COUNT; ++i)
    if (strcasecmp(text.c_str(), LEVEL_NAMES[i]) == 0) return i;
  return -1;
}

int LogLevelToSyslogPriority(int level) {
  if (level < LOG_LEVEL_MIN || level > LOG_LEVEL_MAX) return LOG_EMERG;
  return SYSLOG_PRIORITIES[level];
}

int TextToFacility(const std::string& text) {
  for (const SyslogFacility* f = SYSLOG_FACILITIES; f->name; ++f)
    if (strcasecmp(text.c_str(), f->name) == 0) return f->value;
  return -1;
}

std::string Logger::SetThreadName(const char* name) {
  std::string previous = tHasThreadName ? tThreadName : std::string();
  tHasThreadName = name != nullptr;
  tThreadName = name ? name : "";
  return previous;
}

const char* GetThreadName() { return tHasThreadName ? tThreadName.c_str() : nullptr; }

void GenerateMsg(LineAccumulator& acc, int level, const std::string& name,
                 int showMore, const char* file, int line, const char* function,
                 const char* format, va_list args) {
  acc.append(LevelToText(level), LEVEL_NAME_MAX_LEN);
  acc.append(' ');
  const char* thread = GetThreadName();
  if (thread) {
    acc.append('<');
    acc.append(thread);
    acc.append('>');
    acc.append(' ');
  }
  if (name.compare(0, 7, "client.") != 0 && name != "client") {
    acc.append(name);
    acc.append(' ');
  }
  bool showFile = (showMore & Logger::SHOW_FILE) && file && *file;
  bool showFunction = (showMore & Logger::SHOW_FUNCTION) && function && *function;
  if (showFile || showFunction) {
    acc.append('"');
    if (showFile) {
      const char* base = strrchr(file, '/');
      acc.append(base ? base + 1 : file);
      if ((showMore & Logger::SHOW_LINE) && line > 0) {
        char num[16];
        snprintf(num, sizeof num, ":%d", line);
        acc.append(num);
      }
      if (showFunction) acc.append(':');
    }
    if (showFunction) {
      acc.append(function);
      acc.append("()");
    }
    acc.append('"');
    acc.append(' ');
  }
  char message[1024];
  vsnprintf(message, sizeof message, format ? format : "", args);
  acc.append(message);
}

void Logger::vlog(LogLevel level, const char* file, int line, const char* function,
                  const char* format, va_list args) {
  if (!isLevelEnabled(level)) return;
  LineAccumulator acc;
  GenerateMsg(acc, level, displayName_, getShowMore(), file, line, function, format,
              args);
  if (CircularBuffer::memoryLogEnabled() && level >= getEffectiveMemoryLevel()) {
    std::shared_ptr<CircularBuffer> cb = CircularBuffer::GetCircularBuffer();
    if (cb) cb->log(acc.text());
  }
  if (level >= getEffectiveLevel()) WriteMessage(getEffectiveFacility(), level, acc);
}

void Logger::log(LogLevel level, const char* file, int line, const char* function,
                 const char* format, ...) {
  va_list args;
  va_start(args, format);
  vlog(level, file, line, function, format, args);
  va_end(args);
}

void Logger::logSysErr(LogLevel level, int error, const char* file, int line,
                       const char* function, const char* format, ...) {
  if (!isLevelEnabled(level)) return;
  LineAccumulator acc;
  va_list args;
  va_start(args, format);
  GenerateMsg(acc, level, name_, getShowMore(), file, line, function, format, args);
  va_end(args);
  char buf[256];
  acc.append(": ");
  acc.append(strerror_r(error, buf, sizeof buf));
  WriteMessage(getEffectiveFacility(), level, acc);
}

void Logger::hexData(LogLevel level, const char* title, const void* data,
                     unsigned long length) {
  if (!isLevelEnabled(level)) return;
  LoggerPtr self = getLogger(name_, false);
  Logger* lg = self ? self.get() : this;
  lg->log(level, __FILE__, __LINE__, __func__, "%s", title ? title : "");
  const unsigned char* bytes = static_cast<const unsigned char*>(data);
  for (unsigned long off = 0; off < length; off += 16) {
    char buf[81];
    memset(buf, ' ', 80);
    buf[80] = '\0';
    unsigned long n = length - off < 16 ? length - off : 16;
    size_t end = 0;
    for (unsigned long i = 0; i < n; ++i) {
      unsigned char b = bytes[off + i];
      HexEncode(&b, 1, buf + 3 * i);
      buf[50 + i] = (b < 0x20 || b >= 0x80) ? '.' : static_cast<char>(b);
      end = 50 + i + 2;
    }
    buf[end] = '\0';
    lg->log(level, __FILE__, __LINE__, __func__, "%s", buf);
  }
}

namespace {

struct Staged {
  std::vector<std::string> warnings;
  void warn(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    warnings.push_back(buf);
  }
};

// Entries of `props` whose key begins with `prefix` (any case), in key order.
std::vector<std::pair<std::string, std::string>> Entries(Properties& props,
                                                         const std::string& prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  std::unique_ptr<PropertyMap> m(props.getMap(prefix));
  if (m)
    for (const auto& kv : *m) out.emplace_back(kv.first, kv.second);
  return out;
}

void FlushWarnings(const LoggerPtr& own, Staged& staged) {
  for (const std::string& w : staged.warnings)
    ZOLT_LOG(own, Logger::WARN, "%s", w.c_str());
  staged.warnings.clear();
}

int FacilityOf(Properties& props, const std::string& key, Staged& staged) {
  std::string value = props.getProperty(key, "");
  if (value.empty()) return -1;
  int f = TextToFacility(value);
  if (f == -1) {
    staged.warn("Illegal value facility name: '%s' for '%s'. Using '%s'.", value.c_str(),
                key.c_str(), "auth");
    f = DEFAULT_FACILITY;
  }
  return f;
}

// The facilities that logger.facility.<program> and logger.facility.<name>
// give; the root's is stored into *root unless the key was absent.
void StageFacilities(Properties& props, const char* program, int* root,
                     std::map<std::string, int>* named, Staged& staged) {
  int f = FacilityOf(props, std::string("logger.facility.") + (program ? program : ""),
                     staged);
  if (f != -1) *root = f;
  const std::string prefix = "logger.facility.";
  for (const auto& kv : Entries(props, prefix)) {
    std::string name = kv.first.substr(prefix.size());
    if (name.empty()) {
      staged.warn("Illegal facility name: '%s'", kv.first.c_str());
      continue;
    }
    int v = TextToFacility(kv.second);
    if (v == -1) {
      staged.warn("Illegal log facility. Property: '%s', value: '%s'", kv.first.c_str(),
                  kv.second.c_str());
      continue;
    }
    (*named)[name] = v;
  }
}

void StageShowMore(Properties& props, int* root, std::map<std::string, int>* named,
                   Staged& staged) {
  int v = props.getInt("logger.showmore", 0);
  *root = v == -1 ? 0 : v;
  const std::string prefix = "logger.showmore.";
  for (const auto& kv : Entries(props, prefix)) {
    std::string name = kv.first.substr(prefix.size());
    if (name.empty()) {
      staged.warn("Illegal log name: '%s'", kv.first.c_str());
      continue;
    }
    (*named)[name] = kv.second.empty() ? -1 : ::atoi(kv.second.c_str());
  }
}

}  // namespace

int Logger::getFacility(Properties& props, const std::string& key, const LoggerPtr& warn) {
  Staged staged;
  int f = FacilityOf(props, key, staged);
  FlushWarnings(warn, staged);
  return f;
}

void Logger::reconfigureFacilities(Properties& props, const char* program,
                                   const LoggerPtr& warn) {
  Staged staged;
  LoggerPtr root = GetLogger("");
  if (!root) return;
  int rootFacility = root->getFacility();
  std::map<std::string, int> named;
  StageFacilities(props, program, &rootFacility, &named, staged);
  root->setFacility(rootFacility);
  for (const auto& kv : named) {
    LoggerPtr lg = GetLogger(kv.first);
    if (lg) lg->setFacility(kv.second);
  }
  FlushWarnings(warn, staged);
}

void Logger::reconfigureShowMore(Properties& props, const LoggerPtr& warn) {
  Staged staged;
  LoggerPtr root = GetLogger("");
  if (!root) return;
  int rootFlags = 0;
  std::map<std::string, int> named;
  StageShowMore(props, &rootFlags, &named, staged);
  root->setShowMore(rootFlags);
  for (const auto& kv : named) {
    LoggerPtr lg = GetLogger(kv.first);
    if (lg) lg->setShowMore(kv.second);
  }
  FlushWarnings(warn, staged);
}

// The new settings are worked out first and then stored once per logger, so
// that a level test on another thread sees either the old or the new value of
// a logger, never a transient one.
void Logger::ReconfigureLevels(Properties& props) {
  if (gIsLogShutdown.load()) return;
  LoggerState& s = State();
  Lock tableLock(s.protect);
  Lock messageLock(LogMessageProtect());
  init();
  if (!s.table) return;
  Staged staged;

  openLog(true);

  int rootLevel = INFO;
  std::string value = props.getProperty("log", "INFO");
  int v = TextToLevel(value);
  if (v == -1)
    staged.warn("Illegal value for property 'log': '%s'. Using 'INFO'.", value.c_str());
  else
    rootLevel = v;

  std::map<std::string, int> levels;
  for (const auto& kv : Entries(props, "log.")) {
    std::string name = kv.first.substr(4);
    if (name.empty()) {
      staged.warn("Illegal log name: '%s'", kv.first.c_str());
      continue;
    }
    int lv = TextToLevel(kv.second);
    if (lv == -1) {
      staged.warn("Illegal log level. Property: '%s', value: '%s'", kv.first.c_str(),
                  kv.second.c_str());
      continue;
    }
    levels[name] = lv;
  }
  if (!levels.count(MY_LOG_NAME)) levels[MY_LOG_NAME] = WARN;
  levels["client"] = TRACE;

  int rootFacility = -1;
  std::map<std::string, int> facilities;
  StageFacilities(props, "*", &rootFacility, &facilities, staged);
  StageFacilities(props, getpname(), &rootFacility, &facilities, staged);
  if (rootFacility == -1) rootFacility = DEFAULT_FACILITY;
  if (!facilities.count(MY_LOG_NAME)) facilities[MY_LOG_NAME] = DEFAULT_FACILITY;

  int rootShowMore = 0;
  std::map<std::string, int> showMore;
  StageShowMore(props, &rootShowMore, &showMore, staged);

  // Create every logger that a key names, then store each value once.
  for (const auto* m : {&levels, &facilities, &showMore})
    for (const auto& kv : *m) LookupLocked(s, kv.first);
  auto pick = [](const std::map<std::string, int>& m, const std::string& name) {
    auto it = m.find(name);
    return it == m.end() ? -1 : it->second;
  };
  for (const auto& kv : *s.table) {
    kv.second->setLevel(pick(levels, kv.first));
    kv.second->setFacility(pick(facilities, kv.first));
    kv.second->setShowMore(pick(showMore, kv.first));
  }
  s.root->setLevel(rootLevel);
  s.root->setFacility(rootFacility);
  s.root->setShowMore(rootShowMore);

  LoggerPtr own = LookupLocked(s, MY_LOG_NAME);
  own->setMemoryLevel(WARN);

  std::shared_ptr<CircularBuffer> cb = CircularBuffer::GetCircularBuffer();
  if (cb && cb->isActive()) {
    std::string memValue = props.getProperty("logger.memory.log", "INFO");
    int mv = TextToLevel(memValue);
    if (mv == -1) {
      staged.warn("Circular buffer log level cannot be NONE. Using 'INFO'.");
      mv = INFO;
    }
    s.root->setMemoryLevel(mv);
    const std::string prefix = "logger.memory.log.";
    for (const auto& kv : Entries(props, prefix)) {
      std::string name = kv.first.substr(prefix.size());
      if (name.empty()) {
        staged.warn("Illegal log.memory name: '%s'", kv.first.c_str());
        continue;
      }
      LookupLocked(s, name)->setMemoryLevel(TextToLevel(kv.second));
    }
    FlushWarnings(own, staged);
    if (props.getBool("logger.memory.enabled", false)) {
      cb->init(own);
      if (!cb->isEnabled())
        ZOLT_LOG(own, WARN, "circular buffer is not enabled\n");
      else
        ZOLT_LOG(own, INFO, "circular buffer has been enabled\n");
    }
  }
  FlushWarnings(own, staged);
}

bool Logger::ignoreProgram(const char* program, const std::string& key) {
  if (!program) return false;
  auto list = Props().getValueList(key, "");
  for (const std::string& item : *list)
    if (item == program) return true;
  return false;
}

void Logger::close() {
  LoggerState& s = State();
  Lock lock(s.protect);
  // Handles that callers or thread tables still hold keep their loggers (and
  // through the parents the root) alive; the flag makes them log nothing.
  gIsLogShutdown.store(true);
  s.root.reset();
  delete s.table;
  s.table = nullptr;
  closelog();
}

}  // namespace zolt
