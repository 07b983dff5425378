#include "daemons/ypbridged/store/nis_globals.h"

#include <stdarg.h>
#include <stdio.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace nis {

torvic::LoggerPtr logger;
std::shared_ptr<torvic::Properties> gConfig;

namespace {

std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}
LogSink& Sink() {
  static LogSink* s = new LogSink;
  return *s;
}
std::atomic<bool> gHaveSink{false};

}  // namespace

std::shared_ptr<torvic::Properties> GetConfig() { return std::atomic_load(&gConfig); }

void SetConfig(std::shared_ptr<torvic::Properties> config) {
  std::atomic_store(&gConfig, std::move(config));
}

void SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> g(SinkMutex());
  Sink() = std::move(sink);
  gHaveSink = static_cast<bool>(Sink());
}

namespace {

void VLog(const torvic::LoggerPtr& lg, int level, const char* source, int line,
          const char* function, const char* format, va_list ap) {
  bool toLogger = lg && lg->isLevelEnabled(level);
  bool toSink = gHaveSink.load();
  if (!toLogger && !toSink) return;
  va_list copy;
  va_copy(copy, ap);
  int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (n > 0) {
    std::vector<char> buf(static_cast<size_t>(n) + 1);
    vsnprintf(buf.data(), buf.size(), format, ap);
    text.assign(buf.data(), static_cast<size_t>(n));
  }
  if (toLogger) lg->log(level, source, line, function, "%s", text.c_str());
  if (toSink) {
    std::lock_guard<std::mutex> g(SinkMutex());
    if (Sink()) Sink()(level, text);
  }
}

}  // namespace

void Log(int level, const char* source, int line, const char* function, const char* format,
         ...) {
  va_list ap;
  va_start(ap, format);
  VLog(logger ? logger : torvic::getLogger("ypbridged"), level, source, line, function, format,
       ap);
  va_end(ap);
}

void LogTo(const char* loggerName, int level, const char* source, int line, const char* function,
           const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  VLog(torvic::getLogger(loggerName), level, source, line, function, format, ap);
  va_end(ap);
}

void terminate(ExitCode code) {
  fflush(nullptr);
  std::exit(code);
}

}  // namespace nis
