// Builders of rules objects for the library's tests.
#ifndef OSTREL_TESTS_AUTHZ_BRULO_RULES_RULES_OBJECTS_H
#define OSTREL_TESTS_AUTHZ_BRULO_RULES_RULES_OBJECTS_H

#include <cstring>
#include <string>
#include <vector>

#include "authz/brulo/rules/application_data.h"

namespace brulo {
namespace testing {

// 2024-01-07 00:00 UTC was a Sunday.
constexpr long kSunday = 1704585600;
constexpr long kHour = 3600, kDay = 86400;
inline long At(int day, int hour) { return kSunday + day * kDay + hour * kHour; }

// 21 hour bytes with the given (weekday, hour) bits set.
inline std::string HourBits(const std::vector<std::pair<int, int>>& dayHours) {
  std::string h(21, '\0');
  for (auto dh : dayHours) {
    int byte = (3 * dh.first + 1 + dh.second / 8) % 21;
    h[byte] = static_cast<char>(h[byte] | (1 << (dh.second % 8)));
  }
  return h;
}

inline std::string EveryHour() { return std::string(21, '\xFF'); }

// Application data with those hours and dates, and an optional payload.
inline ApplicationDataPtr Data(const std::string& hours, uint64_t start = 0, uint64_t end = 0,
                               const std::string& payload = "") {
  std::vector<unsigned char> r(39, 0);
  r[0] = payload.empty() ? 0 : 39;
  memcpy(r.data() + 1, hours.data(), 21);
  memcpy(r.data() + 22, &start, 8);
  memcpy(r.data() + 30, &end, 8);
  r.insert(r.end(), payload.begin(), payload.end());
  return std::make_shared<ApplicationData>(r.data(), static_cast<unsigned int>(r.size()));
}

// A payload string item.
inline std::string PayloadString(const std::string& s) {
  uint16_t n = static_cast<uint16_t>(s.size());
  std::string out(2, '\0');
  memcpy(&out[0], &n, 2);
  return out + s;
}

}  // namespace testing
}  // namespace brulo

#endif
