// Log output: syslog, the log file with rotation and a write-behind buffer,
// the optional writer thread, and the memory log.
#include "zolt/clock.h"
#include "zolt/log_output.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

#include "zolt/error_util.h"
#include "zolt/osport.h"
#include "zolt/osutil.h"
#include "zolt/properties.h"
#include "zolt/thread.h"

const char* getpname() {
  if (!__progname || !*__progname) detect_progname();
  return __progname ? __progname : "";
}

namespace zolt {

namespace {

const char* const KEY_DESTINATION = "logger.destination";
const char* const KEY_QUEUE_SIZE = "logger.queue.size";
const char* const KEY_FILE_MAXSIZE = "logger.file.maxsize";
const char* const KEY_FILE_MAXCOUNT = "logger.file.maxcount";
const char* const KEY_FILE_ZIP = "logger.file.zip.backup";
const char* const KEY_FLUSH_FREQUENCY = "logger.file.flush.frequency";
const char* const KEY_MEMORY_BUFSIZE = "logger.memory.bufsize";
const char* const CBUF_MARKER = "_cbuf ";
const char* const CBUF_END = "\n_cbuf_END__\n";
const size_t CBUF_END_LEN = 13;

// The writer: its queue and thread, both null while lines are written at once.
// The queue is shared so that a producer that took it before a stop posts to
// a queue that still exists (and then refuses it).
struct Writer {
  std::shared_ptr<RunQueue> queue;
  Thread* thread = nullptr;
};

Writer& TheWriter() {
  static Writer* w = new Writer();
  return *w;
}

// Set on the writer thread: its own lines (from the file code, exceptions)
// are written at once instead of being queued to itself.
thread_local bool tOnWriter = false;
// Set while WriteMessage reports a full queue, so the report cannot recurse.
thread_local bool tReportingFull = false;

std::atomic<bool> gOpened{false};
std::atomic<bool> gSyslogOpened{false};

std::atomic<bool> gMemoryLogEnabled{false};

// Warnings about file settings, written once the file's mutex is released.
void WarnOwn(const std::vector<std::string>& warnings) {
  LoggerPtr own = getLogger(MY_LOG_NAME, false);
  for (const std::string& w : warnings) ZOLT_LOG(own, Logger::WARN, "%s", w.c_str());
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char buf[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buf, sizeof buf, format, args);
  va_end(args);
  return buf;
}

}  // namespace

Mutex& LogMessageProtect() {
  static Mutex* m = new Mutex();
  return *m;
}

FileLogging& TheFileLogging() {
  static FileLogging* f = new FileLogging();
  return *f;
}

QueuedMessage::QueuedMessage(int priority, const char* text) : priority_(priority) {
  strncpy(text_, text ? text : "", sizeof text_ - 1);
  text_[sizeof text_ - 1] = '\0';
}

void QueuedMessage::run() { FinalRendering(priority_, text_); }

void WriteMessage(int facility, int level, LineAccumulator& line) {
  int priority = facility | LogLevelToSyslogPriority(level);
  if (tOnWriter) {
    FinalRendering(priority, line.text());
    return;
  }
  // Open the destination before taking the output mutex: the first open
  // reads the properties, whose mutex comes first in the lock order.
  if (!gOpened.load()) openLog(false);
  UnlockableLock lock(LogMessageProtect());
  std::shared_ptr<RunQueue> queue = TheWriter().queue;
  if (!queue) {
    FinalRendering(priority, line.text());
    return;
  }
  QueueAblePtr item = std::make_shared<QueuedMessage>(priority, line.text());
  lock.unLock();
  try {
    queue->post(item);
  } catch (const std::out_of_range& e) {
    // The queue stayed full: drop the newest queued line and this one.
    queue->pop_back();
    if (!tReportingFull) {
      tReportingFull = true;
      LoggerPtr lg = getLogger("log", false);
      ZOLT_LOG(lg, Logger::ERROR,
               "Warning: Quorvane logger dropping messages:(%s) Please insure syslog is "
               "running correctly or increase the value of %s in ostrel.conf.",
               e.what(), KEY_QUEUE_SIZE);
      tReportingFull = false;
    }
    Thread::sleep(0, 10000000L);
  } catch (const ZOLTException&) {
    // The writer is stopping: write the line at once rather than lose it.
    lock.relock();
    FinalRendering(priority, line.text());
  }
}

void FinalRendering(int priority, const char* text) {
  openLog(false);
  if (!TheFileLogging().log(text)) syslog(priority, "%s", text);
}

void openLog(bool reopen) {
  if (gOpened.load() && !reopen) return;
  Properties& props = Props();
  std::string destination = props.getProperty(KEY_DESTINATION, "syslog");
  gOpened.store(true);
  if (!gSyslogOpened.load()) {
    const char* program = getpname();
    if (props.getBool(std::string("logger.openlog.") + program, true)) {
      // The identity must outlive every syslog call: a copy kept for good.
      static const char* const ident = strdup(program);
      openlog(ident, LOG_PID, LOG_AUTH);
      gSyslogOpened.store(true);
    }
  }
  if (geteuid() == 0 && destination != "syslog") {
    int err = TheFileLogging().init(destination);
    if (err != 0) {
      errno = err;
      syslog(LOG_ERR, "Could not open %s: %m", destination.c_str());
    }
  } else {
    // Back to syslog: a file opened by an earlier setting is closed, so the
    // lines go where the settings now say.
    TheFileLogging().close();
  }
}

namespace {

// The short host name, read once.
std::string ShortHostName() {
  char name[256];
  if (gethostname(name, sizeof name) != 0) strncpy(name, "NOHOSTNAME", sizeof name);
  name[sizeof name - 1] = '\0';
  char* dot = strchr(name, '.');
  if (dot) *dot = '\0';
  return name;
}

}  // namespace

int BuildMessagePrefix(char* buf, size_t size, const char* marker) {
  static const std::string host = ShortHostName();
  char when[81];
  time_t now = HostNow();
  struct tm tm;
  if (!localtime_r(&now, &tm) || strftime(when, sizeof when, "%F %T %z", &tm) == 0)
    strcpy(when, "<Time Error>");
  // The pid is read at every line: a daemon that forks after its first line
  // must not go on showing its parent's pid.
  int n = snprintf(buf, size, "%s%s %s %s[%d]: ", marker ? marker : "", when, host.c_str(),
                   getpname(), static_cast<int>(getpid()));
  if (n < 0) {
    if (size) buf[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) >= size ? static_cast<int>(size) : n;
}

// ---- write-behind buffer ----

LogCache::LogCache(unsigned long size) { initBuf(size); }

LogCache::LogCache(unsigned long size, FILE* file) : file_(file) { initBuf(size); }

LogCache::~LogCache() { destroyBuf(); }

int LogCache::initBuf(unsigned long size) {
  buf_ = cur_ = limit_ = nullptr;
  size_ = 0;
  if (size == 0) return 0;
  buf_ = static_cast<char*>(calloc(size, 1));
  if (!buf_) return -1;
  size_ = size;
  cur_ = buf_;
  limit_ = buf_ + size - 1;
  return 0;
}

void LogCache::append(char c) {
  if (!isActive()) return;
  if (cur_ >= limit_) flush();
  *cur_++ = c;
}

void LogCache::append(const char* text) {
  if (!isActive() || !text) return;
  while (*text) {
    if (cur_ >= limit_) flush();
    *cur_++ = *text++;
  }
}

void LogCache::snappend(const char* text) {
  if (!isActive() || !text) return;
  char buf[1024];
  strncpy(buf, text, sizeof buf - 1);
  buf[sizeof buf - 1] = '\0';
  append(buf);
}

void LogCache::flush() {
  if (!buf_) return;
  if (file_ && cur_ > buf_) {
    fwrite(buf_, 1, static_cast<size_t>(cur_ - buf_), file_);
    fflush(file_);
  }
  memset(buf_, 0, size_);
  cur_ = buf_;
}

void LogCache::reconfigure(unsigned long size, FILE* file) {
  if (file) file_ = file;
  if (size == size_) {
    flush();
    return;
  }
  flush();
  free(buf_);
  initBuf(size);
}

void LogCache::destroyBuf() {
  flush();
  free(buf_);
  buf_ = cur_ = limit_ = nullptr;
  size_ = 0;
}

// ---- log file ----

FileLogging::FileLogging(const std::string& path) { init(path); }

FileLogging::~FileLogging() { destroy(); }

namespace {

// The file object lives for the whole process (late lines from static
// destructors must find it), so lines still in its write-behind buffer are
// written out when the process exits.
void FlushLogFileAtExit() { TheFileLogging().flushAtExit(); }

}  // namespace

void FileLogging::flushAtExit() {
  Lock lock(mutex_);
  delete cache_;  // flushes; later lines go straight to the stream
  cache_ = nullptr;
  if (file_) fflush(file_);
}

int FileLogging::init(const std::string& path) {
  static bool atExitRegistered = false;
  if (this == &TheFileLogging() && !atExitRegistered) {
    atExitRegistered = true;
    atexit(FlushLogFileAtExit);
  }
  // The settings are read before the file's own mutex is taken: the
  // properties' mutex comes first in the lock order.
  Properties& props = Props();
  std::vector<std::string> warnings;
  int maxSizeMiB = props.getInt(KEY_FILE_MAXSIZE, static_cast<int>(DEFAULT_FILE_MAXSIZE));
  if (maxSizeMiB <= 0) {
    warnings.push_back(Format("Illegal value for property '%s': '%s'. Using '%lld'.",
                              KEY_FILE_MAXSIZE,
                              props.getProperty(KEY_FILE_MAXSIZE, "").c_str(),
                              DEFAULT_FILE_MAXSIZE));
    maxSizeMiB = static_cast<int>(DEFAULT_FILE_MAXSIZE);
  }
  int maxCount = props.getInt(KEY_FILE_MAXCOUNT, DEFAULT_FILE_MAXCOUNT);
  if (maxCount < 0) maxCount = DEFAULT_FILE_MAXCOUNT;
  bool compress = props.getBool(KEY_FILE_ZIP, false);
  int frequency = props.getInt(KEY_FLUSH_FREQUENCY, DEFAULT_FLUSH_FREQUENCY);
  if (frequency < 0) frequency = DEFAULT_FLUSH_FREQUENCY;
  if (frequency > MAX_FLUSH_FREQUENCY) frequency = MAX_FLUSH_FREQUENCY;

  int rc;
  {
    Lock lock(mutex_);
    path_ = path;
    closeLog();
    rc = openLog(false);
    if (file_) {
      maxSize_ = static_cast<long long>(maxSizeMiB) << 20;
      maxCount_ = maxCount;
      compress_ = compress;
      flushFrequency_ = frequency;
      unsigned long cacheSize = frequency > 1 ? static_cast<unsigned long>(frequency) * 1024 : 0;
      if (cacheSize == 0) {
        delete cache_;
        cache_ = nullptr;
      } else if (cache_) {
        cache_->reconfigure(cacheSize, file_);
      } else {
        cache_ = new LogCache(cacheSize, file_);
      }
    }
  }
  WarnOwn(warnings);
  return rc;
}

void FileLogging::open(bool reopen) {
  Lock lock(mutex_);
  openLog(reopen);
}

void FileLogging::close() {
  Lock lock(mutex_);
  closeLog();
}

void FileLogging::destroy() {
  Lock lock(mutex_);
  closeLog();
  delete cache_;
  cache_ = nullptr;
}

bool FileLogging::isOpened() {
  Lock lock(mutex_);
  return file_ != nullptr;
}

// The file is opened as root in a directory that others may write: never
// through a symbolic link, never a device or pipe, and never readable or
// writable by others.
int FileLogging::openLog(bool reopen) {
  if (!file_ || reopen) {
    if (file_) closeLog();
    int fd = ::open(path_.c_str(),
                    O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK,
                    LOG_FILE_MODE);
    if (fd < 0) return errno;
    struct stat st;
    if (fstat(fd, &st) != 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    if (!S_ISREG(st.st_mode)) {
      ::close(fd);
      return EINVAL;
    }
    if ((st.st_mode & 07777 & ~0640u) != 0 && fchmod(fd, st.st_mode & 0640u) != 0) {
      int err = errno;
      ::close(fd);
      return err;
    }
    fcntl(fd, F_SETFL, O_WRONLY | O_APPEND);
    file_ = fdopen(fd, "a");
    if (!file_) {
      int err = errno;
      ::close(fd);
      return err;
    }
    if (cache_) cache_->setFileFP(file_);
  }
  return file_ ? 0 : EBADF;
}

void FileLogging::closeLog() {
  if (cache_) cache_->flush();
  if (file_) {
    fclose(file_);
    file_ = nullptr;
  }
  if (cache_) cache_->setFileFP(nullptr);
}

bool FileLogging::log(const char* text) {
  Lock lock(mutex_);
  if (!file_) return false;
  static char prefix[512];
  BuildMessagePrefix(prefix, sizeof prefix, "");
  bool flushPoint = false;
  if (++counter_ >= flushFrequency_) {
    counter_ = 0;
    flushPoint = true;
  }
  if (cache_ && cache_->isActive()) {
    cache_->append(prefix);
    cache_->snappend(text);
    cache_->append('\n');
    if (flushPoint) {
      cache_->flush();
      fileRotate();
    }
  } else if (file_) {
    fputs(prefix, file_);
    fputs(text, file_);
    fputc('\n', file_);
    if (flushPoint) {
      fflush(file_);
      fileRotate();
    }
  }
  return true;
}

bool FileLogging::checkFileSizeByFP() {
  if (!file_) return false;
  struct stat st;
  if (fstat(fileno(file_), &st) != 0) return false;
  return static_cast<long long>(st.st_size) >= maxSize_;
}

bool FileLogging::checkFileSizeByPath() {
  struct stat st;
  if (lstat(path_.c_str(), &st) != 0) return false;
  return static_cast<long long>(st.st_size) >= maxSize_;
}

void FileLogging::fileRotate() {
  if (!checkFileSizeByFP()) return;
  closeLog();
  // Another process may have rotated the file already.
  if (checkFileSizeByPath()) {
    const char* ext = compress_ ? ".gz" : "";
    for (int n = maxCount_; n >= 1; --n) {
      std::string name = path_ + "." + std::to_string(n) + ext;
      struct stat st;
      if (lstat(name.c_str(), &st) != 0) continue;
      if (n == maxCount_) {
        if (unlink(name.c_str()) != 0) break;
      } else {
        std::string next = path_ + "." + std::to_string(n + 1) + ext;
        rename(name.c_str(), next.c_str());
      }
    }
    if (maxCount_ > 0) {
      std::string first = path_ + ".1" + ext;
      if (compress_)
        // Moves the file under its ".gz" name (the content stays as it is), so
        // nothing is left at the path to remove: a file that another process
        // has just created there is kept.
        gzip(path_.c_str(), first.c_str());
      else
        rename(path_.c_str(), first.c_str());
    }
  }
  openLog(true);
}

// ---- writer thread ----

namespace {

void* logThread(void* arg) {
  RunQueue* queue = static_cast<RunQueue*>(arg);
  tOnWriter = true;
  try {
    queue->runQueue();
  } catch (const QueueInterrupted&) {
  } catch (const std::exception& e) {
    syslog(LOG_WARNING, "Unexpected runqueue exception %s", e.what());
  }
  tOnWriter = false;
  return nullptr;
}

}  // namespace

void Logger::startThread(const LoggerPtr& own) {
  Lock lock(LogMessageProtect());
  Writer& w = TheWriter();
  if (w.queue || w.thread) return;
  long long size = Props().getInt(KEY_QUEUE_SIZE, DEFAULT_QUEUE_SIZE);
  if (size < 1) {
    ZOLT_LOG(own, WARN, "LogQueue disabled.  Recommended for debugging only.");
    return;
  }
  ZOLT_LOG(own, DEBUG, "starting background log thread");
  LoggerPtr lg = getLogger("log", false);
  if (lg && lg->isLevelEnabled(DEBUG)) size *= 4;
  if (size > UINT_MAX) size = UINT_MAX;
  std::shared_ptr<RunQueue> queue =
      std::make_shared<RunQueue>("Log", static_cast<unsigned int>(size), true);
  Thread* thread = new Thread();
  try {
    thread->start(MY_LOG_NAME, logThread, queue.get(), 50);
  } catch (...) {
    delete thread;
    throw;
  }
  w.queue = queue;
  w.thread = thread;
}

void Logger::stopThread(const LoggerPtr& own) {
  Lock lock(LogMessageProtect());
  Writer& w = TheWriter();
  if (!w.queue || !w.thread) return;
  // Joins the writer, then writes what is still queued on this thread.
  w.queue->shutdown(*w.thread);
  delete w.thread;
  w.thread = nullptr;
  w.queue.reset();
  ZOLT_LOG(own, DEBUG, "stopped background log thread");
}

// ---- memory log ----

CircularBuffer::CircularBuffer() {
  line_ = static_cast<char*>(malloc(1025));
  if (!line_) throw -12;
  memset(line_, 0, 1025);
  strcpy(line_, CBUF_MARKER);
}

CircularBuffer::~CircularBuffer() {
  free(ring_);
  free(line_);
}

std::shared_ptr<CircularBuffer> CircularBuffer::GetCircularBuffer() {
  // Made once and kept for the life of the process: a held handle never
  // meets a freed ring.
  static std::shared_ptr<CircularBuffer>* cb =
      new std::shared_ptr<CircularBuffer>(std::make_shared<CircularBuffer>());
  return *cb;
}

bool CircularBuffer::memoryLogEnabled() {
  return gMemoryLogEnabled.load(std::memory_order_relaxed) && !Logger::isShutdown();
}

bool CircularBuffer::init(const LoggerPtr& own) {
  if (!active_) {
    ZOLT_LOG(own, Logger::WARN, "CircularBuffer.init() -  not activated");
    return false;
  }
  if (enabled_) {
    ZOLT_LOG(own, Logger::INFO, "CircularBuffer.init() - already initialized");
    return true;
  }
  long long kib = Props().getInt(KEY_MEMORY_BUFSIZE, DEFAULT_MEMORY_SIZE);
  long long bytes = kib * 1024;
  if (bytes < 10240) bytes = 10240;
  char* ring = static_cast<char*>(calloc(static_cast<size_t>(bytes), 1));
  if (!ring) {
    ZOLT_LOG(own, Logger::WARN, "CircularBuffer.init() - cannot allocate %lld bytes",
             bytes);
    return false;
  }
  {
    Lock lock(LogMessageProtect());
    ring_ = ring;
    cursor_ = ring_;
    size_ = static_cast<unsigned long>(bytes);
    enabled_ = true;
    gMemoryLogEnabled.store(true);
  }
  ZOLT_LOG(own, Logger::INFO, "CircularBuffer.init() - initalized and enabled");
  return true;
}

void CircularBuffer::reconfigure(bool allocateNow, const std::string& level) {
  LoggerPtr own = getLogger(MY_LOG_NAME, false);
  if (!active_) {
    ZOLT_LOG(own, Logger::WARN, "Cannot reconfigure circular buffer, as its not activated");
    return;
  }
  int lv = TextToLevel(level);
  if (lv == -1) {
    ZOLT_LOG(own, Logger::WARN, "Circular buffer log level cannot be NONE. Using 'INFO'.");
    lv = Logger::INFO;
  }
  LoggerPtr root = Logger::GetLogger("");
  if (root) root->setMemoryLevel(lv);
  if (allocateNow) init(own);
}

void CircularBuffer::log(const char* text) {
  if (!enabled_) return;
  Lock lock(LogMessageProtect());
  int n = BuildMessagePrefix(line_, 256, CBUF_MARKER);
  snprintf(line_ + n, static_cast<size_t>(1024 - n), "%s", text ? text : "");
  line_[1024] = '\0';
  size_t len = strlen(line_);
  size_t room = static_cast<size_t>(ring_ + size_ - cursor_);
  if (len + CBUF_END_LEN > room) {
    memset(cursor_, ' ', room);
    cursor_ = ring_;
  }
  if (len + CBUF_END_LEN <= size_) {
    memcpy(cursor_, line_, len);
    memcpy(cursor_ + len, CBUF_END, CBUF_END_LEN);
    cursor_ += len + 1;
  }
  memset(line_, ' ', 1024);
}

void Logger::ReconfigureBuffer(bool allocateNow, const std::string& level) {
  CircularBuffer::GetCircularBuffer()->reconfigure(allocateNow, level);
}

void Logger::SetBufferActive(bool active) {
  CircularBuffer::GetCircularBuffer()->setActive(active);
}

}  // namespace zolt
