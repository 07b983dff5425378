// Log output: syslog, the log file with rotation and a write-behind buffer,
// the optional writer thread, and the memory log.
//
// A finished line (zolt/log.h) is handed to WriteMessage, which either posts it
// to the writer's queue or writes it at once under the output mutex. A root
// process whose "logger.destination" is a path writes to that file (mode 0600,
// never through a symbolic link), rotated at "logger.file.maxsize" MiB into
// "logger.file.maxcount" numbered backups; every other process uses syslog.
#ifndef OSTREL_ZOLT_LOG_OUTPUT_H
#define OSTREL_ZOLT_LOG_OUTPUT_H

#include <stdio.h>

#include <atomic>
#include <memory>
#include <string>

#include "zolt/log.h"
#include "zolt/mutex.h"
#include "zolt/runqueue.h"

// The program's name as log lines and syslog show it.
const char* getpname();

namespace zolt {

constexpr int DEFAULT_QUEUE_SIZE = 256;
constexpr int DEFAULT_MEMORY_SIZE = 128;     // KiB
constexpr long long DEFAULT_FILE_MAXSIZE = 512;  // MiB
constexpr int DEFAULT_FILE_MAXCOUNT = 5;
constexpr int DEFAULT_FLUSH_FREQUENCY = 10;
constexpr int MAX_FLUSH_FREQUENCY = 512;
// Mode of the log file and its backups.
constexpr unsigned int LOG_FILE_MODE = 0600;

// gLogMessageProtect: serialises direct writing, the memory log, the writer's
// start and stop and the reconfiguration of loggers.
Mutex& LogMessageProtect();

void WriteMessage(int facility, int level, LineAccumulator& line);
void FinalRendering(int priority, const char* text);
void openLog(bool reopen);
// "<marker><time> <host> <program>[<pid>]: "; returns its length (at most size).
int BuildMessagePrefix(char* buf, size_t size, const char* marker);

// One queued line of the writer.
class QueuedMessage : public QueueAble {
 public:
  QueuedMessage(int priority, const char* text);
  void run() override;

 private:
  int priority_;
  char text_[1024];
};

// Write-behind buffer of the log file.
class LogCache {
 public:
  explicit LogCache(unsigned long size);
  LogCache(unsigned long size, FILE* file);
  virtual ~LogCache();
  LogCache(const LogCache&) = delete;
  LogCache& operator=(const LogCache&) = delete;

  int initBuf(unsigned long size);
  bool isActive() const { return buf_ != nullptr; }
  void setFileFP(FILE* file) { file_ = file; }
  void append(char c);
  void append(const char* text);
  // At most 1023 characters of the text.
  void snappend(const char* text);
  void reconfigure(unsigned long size, FILE* file);
  void flush();
  void destroyBuf();

 private:
  FILE* file_ = nullptr;
  char* buf_ = nullptr;
  char* cur_ = nullptr;
  char* limit_ = nullptr;
  unsigned long size_ = 0;
};

class FileLogging {
 public:
  FileLogging() = default;
  explicit FileLogging(const std::string& path);
  virtual ~FileLogging();
  FileLogging(const FileLogging&) = delete;
  FileLogging& operator=(const FileLogging&) = delete;

  // Opens the file and reads the file settings; 0 or an errno value.
  int init(const std::string& path);
  void open(bool reopen);
  void close();
  void destroy();
  // Writes one line; false when no file is open (the caller uses syslog).
  bool log(const char* text);
  bool isOpened();
  // Writes out the write-behind buffer and stops using it.
  void flushAtExit();

  long long maxSize() const { return maxSize_; }
  int maxCount() const { return maxCount_; }
  int flushFrequency() const { return flushFrequency_; }

 private:
  int openLog(bool reopen);
  void closeLog();
  void fileRotate();
  bool checkFileSizeByPath();
  bool checkFileSizeByFP();

  Mutex mutex_;
  FILE* file_ = nullptr;
  std::string path_;
  long long maxSize_ = DEFAULT_FILE_MAXSIZE << 20;  // bytes
  int maxCount_ = DEFAULT_FILE_MAXCOUNT;
  bool compress_ = false;
  int flushFrequency_ = DEFAULT_FLUSH_FREQUENCY;
  int counter_ = 0;
  LogCache* cache_ = nullptr;
};

// gFileLogging: the log file destination.
FileLogging& TheFileLogging();

// The memory log: a ring of recent lines, inactive until a program calls
// Logger::SetBufferActive(true).
class CircularBuffer {
 public:
  CircularBuffer();
  ~CircularBuffer();
  CircularBuffer(const CircularBuffer&) = delete;
  CircularBuffer& operator=(const CircularBuffer&) = delete;

  static std::shared_ptr<CircularBuffer> GetCircularBuffer();
  // True while a ring is allocated and the logging system lives.
  static bool memoryLogEnabled();

  void setActive(bool active) { active_ = active; }
  bool isActive() const { return active_; }
  bool isEnabled() const { return enabled_; }
  bool init(const LoggerPtr& own);
  void reconfigure(bool allocateNow, const std::string& level);
  void log(const char* text);

  // The ring's bytes, for inspection.
  const char* ring() const { return ring_; }
  unsigned long size() const { return size_; }

 private:
  char* ring_ = nullptr;
  char* cursor_ = nullptr;
  unsigned long size_ = 0;
  char* line_ = nullptr;
  bool active_ = false;
  bool enabled_ = false;
};

}  // namespace zolt

#endif
