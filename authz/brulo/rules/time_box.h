// When a role assignment or a right is in force: a weekly hour bitmap with
// an optional effective start and end (seconds since the epoch, 0 = not
// set; compared unsigned).
//
// Binary form, 21 or 37 bytes: offset 0 the 21 hour bytes; the 37-byte form
// adds the start at 21 and the end at 29, each an unsigned 64-bit number in
// host byte order.
//
// Hour h of weekday d (local time, Sunday 0) is bit h % 8 of byte
// (3 * d + 1 + h / 8) % 21: the layout is rotated by one byte, so Sunday
// 00:00-07:59 is byte 1 and Saturday 16:00-23:59 byte 0.
#ifndef OSTREL_AUTHZ_BRULO_RULES_TIME_BOX_H
#define OSTREL_AUTHZ_BRULO_RULES_TIME_BOX_H

#include <cstdint>
#include <string>

namespace brulo {

// Day abbreviations by weekday from Sunday.
extern const char* const day2str[7];

class TimeBox {
 public:
  static constexpr unsigned int kHourBytes = 21;
  static constexpr unsigned int kDatedBytes = 37;

  // No start, no end, no hour allowed.
  TimeBox();
  // The start and end, then parse() of the bytes (a 37-byte form replaces
  // the two times with its own). Throws BruloException on a bad length.
  TimeBox(const std::string& bytes, unsigned long start, unsigned long end);
  TimeBox(const unsigned char* buf, unsigned int length, unsigned long start,
          unsigned long end);

  // The 21- or 37-byte form; any other length throws BruloException and
  // changes nothing. The 21-byte form keeps the start and end.
  void parse(const unsigned char* buf, unsigned int length);
  // parse(), then the two given times win.
  void parse(const unsigned char* buf, unsigned int length, unsigned long start,
             unsigned long end);

  // Whether moment `t` is allowed; `ignoreDates` skips the start and end.
  // A moment equal to the start or the end is inside.
  bool allowedAt(long t, bool ignoreDates) const;
  bool allowsNow(bool ignoreDates) const;

  // Hours AND, later start, earlier end (times not set are ignored).
  TimeBox operator&(const TimeBox& other) const;
  // Hours OR, earlier start, later end; operator+ is the same.
  TimeBox operator|(const TimeBox& other) const;
  TimeBox operator+(const TimeBox& other) const;

  // "Always", or the "All" days then each other day's hour ranges.
  std::string descDaysHours() const;
  // Start, end, the hour bytes in hex and the days and hours, indented.
  std::string toString(int indent) const;

  uint64_t effectiveStart() const { return start_; }
  uint64_t effectiveEnd() const { return end_; }
  // Copies the 21 hour bytes to `out`.
  void getTimebox(unsigned char* out) const;

 private:
  uint64_t start_ = 0;
  uint64_t end_ = 0;
  unsigned char hours_[kHourBytes] = {};
};

}  // namespace brulo

#endif
