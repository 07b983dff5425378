// Byte strings for the collector protocol's tests.
#ifndef OSTREL_TESTS_LIB_RAVLO_WIRE_BYTES_H
#define OSTREL_TESTS_LIB_RAVLO_WIRE_BYTES_H

#include <initializer_list>
#include <string>

namespace wiretest {

inline std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int b : v) s.push_back(static_cast<char>(b));
  return s;
}

// A string item: u32 length (below 256 here), then the bytes.
inline std::string Str(const std::string& s) {
  return Bytes({0, 0, 0, static_cast<int>(s.size())}) + s;
}

// The text of the exception E that f throws, or "(no exception)".
template <typename E, typename F>
std::string ThrowText(F f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "(no exception)";
}

}  // namespace wiretest

#endif
