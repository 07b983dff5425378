#include "shells/sesswrap/prompt_buffer.h"

#include <string.h>

#include "shells/sesswrap/swrap_globals.h"
#include "zolt/clock.h"

namespace swrap {

namespace {

// The ring's clock counts whole seconds of the framework's clock, so that
// tests step it.
struct timespec RingNow() { return {zolt::Now(), 0}; }

}  // namespace

const char* const SWRAP_AUDITSTDIN_EXCEPT_MANDATORY =
    "(password[[:alnum:][:blank:][:punct:]]*:[[:space:]]*$)|(verify[[:alnum:][:blank:][:punct:]]*:[[:space:]]*$)|"
    "(Your answer is[[:space:]]*:[[:space:]]*$)|(Answer security question.*:[[:space:]]*$)";

int FirstOffset(const char* text, char c) {
  if (text == nullptr) return -1;
  for (int i = 0; text[i] != '\0'; ++i) {
    if (text[i] == c) return i;
  }
  return -1;
}

DataBuffer::DataBuffer() { initialize(256); }

DataBuffer::DataBuffer(int request) { initialize(request); }

DataBuffer::~DataBuffer() { release(); }

void DataBuffer::release() {
  for (auto& p : patterns_) regfree(p.get());
  patterns_.clear();
}

void DataBuffer::initialize(int request) {
  int size = request < 8 ? 8 : request;
  data_.assign(static_cast<size_t>(size), '\0');
  scratch_.assign(static_cast<size_t>(size), '\0');
  capacity_ = size - 1;
  pos_ = fill_ = 0;
  lastAppend_ = {0, 0};
}

bool DataBuffer::isOutdated(const struct timespec& earlier, const struct timespec& later) {
  long long ns = (static_cast<long long>(later.tv_sec) - earlier.tv_sec) * 1000000000LL +
                 (later.tv_nsec - earlier.tv_nsec);
  return ns >= 1000000000LL;
}

void DataBuffer::clearBuffer() {
  memset(data_.data(), 0, static_cast<size_t>(capacity_));
  pos_ = fill_ = 0;
}

void DataBuffer::forceClearBuffer() {
  clearBuffer();
  lastAppend_ = {0, 0};
}

void DataBuffer::appendData(const char* bytes, int n) {
  if (bytes == nullptr || n <= 0) return;
  struct timespec now = RingNow();
  if (isOutdated(lastAppend_, now)) clearBuffer();
  lastAppend_ = now;
  if (n >= capacity_) {
    const char* tail = bytes + (n - capacity_);
    for (int i = 0; i < capacity_; ++i) data_[static_cast<size_t>((pos_ + i) % capacity_)] = tail[i];
    fill_ = capacity_;
    return;
  }
  for (int i = 0; i < n; ++i) {
    data_[static_cast<size_t>(pos_)] = bytes[i];
    pos_ = (pos_ + 1) % capacity_;
    if (pos_ == 0) fill_ = capacity_;
  }
  if (fill_ < capacity_) fill_ = fill_ + n > capacity_ ? capacity_ : fill_ + n;
}

std::string DataBuffer::contents() const {
  if (fill_ < capacity_) return std::string(data_.data(), static_cast<size_t>(fill_));
  std::string s(data_.data() + pos_, static_cast<size_t>(capacity_ - pos_));
  s.append(data_.data(), static_cast<size_t>(pos_));
  return s;
}

bool DataBuffer::isPatternMatched() {
  const char* text = data_.data();
  if (fill_ == capacity_) {
    std::string ordered = contents();
    memcpy(scratch_.data(), ordered.data(), ordered.size());
    scratch_[ordered.size()] = '\0';
    text = scratch_.data();
  }
  SWLOG(TRACE, "data stored in DataBuffer (%s). checking patterns", data_.data());
  for (auto& p : patterns_) {
    if (regexec(p.get(), text, 0, nullptr, 0) == 0) return true;
  }
  return false;
}

bool DataBuffer::addPattern(const std::string& expression) {
  std::unique_ptr<regex_t> re(new regex_t);
  if (regcomp(re.get(), expression.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) {
    SWLOG(DEBUG, "%s is not a valid extended regular expression. Pattern ignored.", expression.c_str());
    return false;
  }
  patterns_.push_back(std::move(re));
  return true;
}

}  // namespace swrap
