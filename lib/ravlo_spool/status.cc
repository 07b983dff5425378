// Spool status files (format in ravlo/status.h).
#include "ravlo/status.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "mirx/full_io.h"
#include "zolt/clock.h"
#include "zolt/error_util.h"
#include "zolt/file_util.h"
#include "zolt/zolt_string.h"

namespace zolt {

namespace {

// The status file's own texts.
const char* const kNoPermission = "No permission to write to status file";
const char* const kCannotOpen = "Unable to open status file";
const char* const kCannotWrite = "Unable to write status file";

bool ReadWhole(const std::string& path, std::string& out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  ssize_t n;
  out.clear();
  while ((n = ReadFull(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return n == 0;
}

// Reads a number the way a stream extraction into a field does: leading white
// space, a sign, then the digits of the base; false when none could be read or
// the number does not fit the field.
bool ReadNumber(const std::string& s, size_t& pos, int base, long long& out) {
  const char* start = s.c_str() + pos;
  char* end = nullptr;
  errno = 0;
  long long v = strtoll(start, &end, base);
  if (end == start || errno == ERANGE) return false;
  pos += static_cast<size_t>(end - start);
  out = v;
  return true;
}

bool ReadInt32(const std::string& s, size_t& pos, int32_t& out) {
  long long v;
  if (!ReadNumber(s, pos, 10, v) || v < INT32_MIN || v > INT32_MAX) return false;
  out = static_cast<int32_t>(v);
  return true;
}

// Hexadecimal into an unsigned 32-bit field: a minus sign negates the
// magnitude modulo 2^32, as extraction does.
bool ReadHexUInt32(const std::string& s, size_t& pos, uint32_t& out) {
  long long v;
  if (!ReadNumber(s, pos, 16, v) || v < -static_cast<long long>(UINT32_MAX) || v > UINT32_MAX)
    return false;
  out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

Status::Status(const Path& path, bool readOnly)
    : filePath(path), loaded(false), flags(0), timeStamp(0), statusCode(0), readOnly_(readOnly) {
  setDefaults();
  if (readOnly_) return;
  Path parent = filePath.getParent();
  if (!parent.empty() && !Path::exists(parent)) Path::createDirectories(parent, 0755);
  if (!Path::exists(filePath)) {
    Lock l(mutex);
    readStatusFile();
  } else if (!Path::isWritable(filePath)) {
    ZOLT_THROW(IOException, 0, "%s", kNoPermission);
  }
}

Status::~Status() noexcept(false) {}

void Status::setDefaults() {
  flags = 0;
  statusCode = 0;
  statusString.clear();
  timeStamp = static_cast<int64_t>(zolt::Now());
}

void Status::readStatusFile() {
  Lock l(mutex);
  if (loaded) return;
  std::string text = filePath.string();
  if (!Path::exists(filePath)) {
    setDefaults();
    if (!readOnly_) writeStatusFile();
    loaded = true;
    return;
  }
  std::string content;
  if (!ReadWhole(text, content)) {
    if (readOnly_) {
      setDefaults();
      loaded = true;
      return;
    }
    ZOLT_THROW(IOException, 0, "%s", kCannotOpen);
  }
  size_t pos = 0;
  long long version = 0;
  if (ReadNumber(content, pos, 10, version) && version == 1) {
    setDefaults();
    long long v;
    uint32_t f;
    int32_t code;
    if (ReadHexUInt32(content, pos, f)) {
      flags = f;
      if (ReadNumber(content, pos, 10, v)) {
        timeStamp = v;
        if (ReadInt32(content, pos, code)) {
          statusCode = code;
          while (pos < content.size() && isspace(static_cast<unsigned char>(content[pos]))) ++pos;
          statusString = content.substr(pos);
        }
      }
    }
  } else {
    // Another format version: start again from the defaults.
    setDefaults();
    if (!readOnly_) {
      Path::remove(filePath, false);
      writeStatusFile();
    }
  }
  loaded = true;
}

void Status::writeStatusFile() {
  Lock l(mutex);
  if (readOnly_) ZOLT_THROW(IOException, 0, "%s", kCannotWrite);
  std::string target = filePath.string();
  std::string body = VS("1\n%x\n%lld\n%d\n", flags, static_cast<long long>(timeStamp), statusCode);
  body += statusString;
  FileReplaceOptions options;
  options.keepExisting = false;
  if (ReplaceFile(target, body, options) != 0) ZOLT_THROW(IOException, 0, "%s", kCannotWrite);
}

void Status::setStatus(int code, const std::string& text) {
  Lock l(mutex);
  readStatusFile();
  if (code == statusCode && text == statusString) return;
  statusCode = code;
  statusString = text;
  timeStamp = static_cast<int64_t>(zolt::Now());
  writeStatusFile();
}

void Status::setStatus(int code, const std::string& text, unsigned int flagWord) {
  Lock l(mutex);
  readStatusFile();
  if (code == statusCode && text == statusString && flagWord == flags) return;
  statusCode = code;
  statusString = text;
  flags = flagWord;
  writeStatusFile();
}

void Status::getStatus(int& code, std::string& text, long& time, unsigned int& flagWord) {
  Lock l(mutex);
  readStatusFile();
  code = statusCode;
  text = statusString;
  time = static_cast<long>(timeStamp);
  flagWord = flags;
}

bool Status::isFlagSet(unsigned int mask) {
  Lock l(mutex);
  readStatusFile();
  return (flags & mask) != 0;
}

void Status::setFlag(unsigned int mask) {
  Lock l(mutex);
  readStatusFile();
  if (flags & mask) return;
  flags |= mask;
  writeStatusFile();
}

void Status::clearFlag(unsigned int mask) {
  Lock l(mutex);
  readStatusFile();
  if (!(flags & mask)) return;
  flags &= ~mask;
  writeStatusFile();
}

std::string Status::getStatusString() {
  Lock l(mutex);
  readStatusFile();
  return statusString;
}

void Status::setStatusString(const std::string& text) {
  Lock l(mutex);
  readStatusFile();
  if (text == statusString) return;
  statusString = text;
  timeStamp = static_cast<int64_t>(zolt::Now());
  writeStatusFile();
}

std::string Status::toString() {
  Lock l(mutex);
  readStatusFile();
  time_t t = static_cast<time_t>(timeStamp);
  char buf[64] = "";
  if (ctime_r(&t, buf)) {
    size_t n = strlen(buf);
    if (n && buf[n - 1] == '\n') buf[n - 1] = '\0';
  } else {
    buf[0] = '\0';
  }
  return VS("(statusCode=%d, statusString='%s', timeStamp=%s, flags=%x)", statusCode,
            statusString.c_str(), buf, flags);
}

}  // namespace zolt
