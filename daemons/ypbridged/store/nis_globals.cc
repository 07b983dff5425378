#include "daemons/ypbridged/store/nis_globals.h"

#include "platform/libmirx/torvic_thread.h"

#include <stdarg.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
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

bool LogEnabled(int level) {
  if (gHaveSink.load()) return true;
  torvic::LoggerPtr lg = logger ? logger : torvic::getLogger("ypbridged");
  return lg && lg->isLevelEnabled(level);
}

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

namespace {
std::thread::id gMainThread;
void (*gExitHook)() = nullptr;
}  // namespace

void Fail(ExitCode code, const char* source, const char* format, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  Log(torvic::Logger::ERROR, source, __LINE__, __func__, "%s", buf);
  fprintf(stderr, "%s\n", buf);
  terminate(code);
}

const char* ExitCodeText(int code) {
  switch (code) {
    case EXIT_USAGE: return "usage error";
    case EXIT_FILE_SYSTEM: return "file system error";
    case EXIT_OS: return "operating system error";
    case EXIT_NETWORK: return "network config problem";
    case EXIT_IDLINKD_CONFIG: return "idlinkd config problem";
    case EXIT_RPC_CONFIG: return "RPC config problem";
    case EXIT_MISSING_ARGUMENT: return "missing argument";
    default: return "unknown status code";
  }
}

void terminate(ExitCode code) {
  torvic::Thread::SetThreadsActive(false);
  if (code == EXIT_SUCCESS_CODE) {
    NIS_LOG(DEBUG, "ypbridged", "exit(0)");
  } else {
    NIS_LOG(ERROR, "ypbridged", "Terminating ypbridged with exit(%d): %s", static_cast<int>(code),
            ExitCodeText(code));
    fprintf(stderr, "Terminating ypbridged with exit(%d): %s\n", static_cast<int>(code),
            ExitCodeText(code));
  }
  fflush(nullptr);
  // Static destructors running under the feet of the main thread can hang:
  // another thread ends the process at once, after the exit hook.
  if (gMainThread != std::thread::id() && std::this_thread::get_id() != gMainThread) {
    if (gExitHook) gExitHook();
    _exit(code);
  }
  std::exit(code);
}

void SetMainThread(void (*exitHook)()) {
  gMainThread = std::this_thread::get_id();
  gExitHook = exitHook;
}

}  // namespace nis
