// Password-prompt detection: a small ring of the most recent output that is
// tested against prompt patterns, so that what the user types at a prompt
// such as "Password:" is not recorded.
//
// The ring keeps capacity - 1 bytes (255 for the default request of 256);
// output that follows a second of silence starts a fresh ring.
#ifndef OSTREL_SHELLS_SESSWRAP_PROMPT_BUFFER_H
#define OSTREL_SHELLS_SESSWRAP_PROMPT_BUFFER_H

#include <regex.h>
#include <time.h>

#include <memory>
#include <string>
#include <vector>

namespace swrap {

// The prompt pattern that is always tested first.
extern const char* const SWRAP_AUDITSTDIN_EXCEPT_MANDATORY;

// Index of the first `c` in the zero-terminated `text`, -1 when none.
int FirstOffset(const char* text, char c);

class DataBuffer {
 public:
  DataBuffer();
  explicit DataBuffer(int request);
  ~DataBuffer();
  DataBuffer(const DataBuffer&) = delete;
  DataBuffer& operator=(const DataBuffer&) = delete;

  void initialize(int request);
  void appendData(const char* bytes, int n);
  bool isPatternMatched();
  // One second or more from `earlier` to `later`.
  static bool isOutdated(const struct timespec& earlier, const struct timespec& later);
  // False when `expression` does not compile (and is dropped).
  bool addPattern(const std::string& expression);
  void clearBuffer();
  void forceClearBuffer();

  int capacity() const { return capacity_; }
  int fill() const { return fill_; }
  // The stored bytes, oldest first.
  std::string contents() const;

 private:
  void release();
  std::vector<char> data_;
  std::vector<char> scratch_;
  int capacity_ = 0;
  int fill_ = 0;
  int pos_ = 0;
  struct timespec lastAppend_ = {0, 0};
  std::vector<std::unique_ptr<regex_t>> patterns_;
};

}  // namespace swrap

#endif
