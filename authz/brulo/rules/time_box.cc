#include "authz/brulo/rules/time_box.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "authz/brulo/rules/brulo_clock.h"
#include "authz/brulo/rules/brulo_exception.h"
#include "authz/brulo/rules/brulo_text.h"
#include "zolt/hex.h"
#include "zolt/zolt_string.h"

namespace brulo {

const char* const day2str[7] = {"Su", "M", "T", "W", "Th", "F", "Sa"};

namespace {

bool HourSet(const unsigned char* hours, int day, int hour) {
  return (hours[(3 * day + 1 + hour / 8) % TimeBox::kHourBytes] >> (hour % 8)) & 1;
}

// The later (`later` true) or earlier of two times, a time not set (0)
// giving way to one that is.
uint64_t Pick(uint64_t a, uint64_t b, bool later) {
  if (a == 0) return b;
  if (b == 0) return a;
  return later ? (a > b ? a : b) : (a < b ? a : b);
}

}  // namespace

TimeBox::TimeBox() = default;

TimeBox::TimeBox(const std::string& bytes, unsigned long start, unsigned long end)
    : start_(start), end_(end) {
  parse(reinterpret_cast<const unsigned char*>(bytes.data()),
        static_cast<unsigned int>(bytes.size()));
}

TimeBox::TimeBox(const unsigned char* buf, unsigned int length, unsigned long start,
                 unsigned long end)
    : start_(start), end_(end) {
  parse(buf, length);
}

void TimeBox::parse(const unsigned char* buf, unsigned int length) {
  if ((length != kHourBytes && length != kDatedBytes) || buf == nullptr)
    BRULO_THROW(BruloException, "TimeBox buffer must be 21 or 37 bytes in length");
  memcpy(hours_, buf, kHourBytes);
  if (length == kDatedBytes) {
    memcpy(&start_, buf + kHourBytes, sizeof start_);
    memcpy(&end_, buf + kHourBytes + sizeof start_, sizeof end_);
  }
}

void TimeBox::parse(const unsigned char* buf, unsigned int length, unsigned long start,
                    unsigned long end) {
  parse(buf, length);
  start_ = start;
  end_ = end;
}

bool TimeBox::allowedAt(long t, bool ignoreDates) const {
  uint64_t u = static_cast<uint64_t>(t);
  if (!ignoreDates) {
    if (start_ != 0 && u < start_) return false;
    if (end_ != 0 && u > end_) return false;
  }
  time_t tt = static_cast<time_t>(t);
  struct tm tm;
  if (localtime_r(&tt, &tm) == nullptr) return false;
  return HourSet(hours_, tm.tm_wday, tm.tm_hour);
}

bool TimeBox::allowsNow(bool ignoreDates) const {
  return allowedAt(static_cast<long>(BruloNow()), ignoreDates);
}

TimeBox TimeBox::operator&(const TimeBox& other) const {
  TimeBox r;
  for (unsigned int i = 0; i < kHourBytes; ++i) r.hours_[i] = hours_[i] & other.hours_[i];
  r.start_ = Pick(start_, other.start_, true);
  r.end_ = Pick(end_, other.end_, false);
  return r;
}

TimeBox TimeBox::operator|(const TimeBox& other) const {
  TimeBox r;
  for (unsigned int i = 0; i < kHourBytes; ++i) r.hours_[i] = hours_[i] | other.hours_[i];
  r.start_ = Pick(start_, other.start_, false);
  r.end_ = Pick(end_, other.end_, true);
  return r;
}

TimeBox TimeBox::operator+(const TimeBox& other) const { return *this | other; }

std::string TimeBox::descDaysHours() const {
  bool always = true;
  for (unsigned char b : hours_) always = always && b == 0xFF;
  if (always) return "Always";

  std::string allDays, others;
  for (int d = 0; d < 7; ++d) {
    std::string ranges;
    int h = 0;
    while (h < 24) {
      if (!HourSet(hours_, d, h)) {
        ++h;
        continue;
      }
      int s = h;
      while (h + 1 < 24 && HourSet(hours_, d, h + 1)) ++h;
      char buf[32];
      snprintf(buf, sizeof buf, "%.2d:00-%.2d:00", s, h == 23 ? 0 : h + 1);
      if (!ranges.empty()) ranges += ",";
      ranges += buf;
      ++h;
    }
    if (ranges == "00:00-00:00") {
      if (!allDays.empty()) allDays += ",";
      allDays += day2str[d];
    } else if (!ranges.empty()) {
      others += std::string(day2str[d]) + ": " + ranges + "  ";
    }
  }
  if (!allDays.empty()) allDays += ": All ";
  return allDays + others;
}

std::string TimeBox::toString(int indent) const {
  char buf[512];
  snprintf(buf, sizeof buf, "%*sEffective Start: %llu (%s)\n%*sEffective End: %llu (%s)\n",
           indent, " ", static_cast<unsigned long long>(start_), TimeText(start_).c_str(),
           indent, " ", static_cast<unsigned long long>(end_), TimeText(end_).c_str());
  std::string out = buf;
  std::string pad = Pad(indent);
  out += pad + "Effective Hours: " + zolt::Uint8ArrayToHex(hours_, kHourBytes) + "\n";
  out += pad + descDaysHours();
  return out;
}

void TimeBox::getTimebox(unsigned char* out) const { memcpy(out, hours_, kHourBytes); }

}  // namespace brulo
