// What the engine writes on standard error while a call runs.
#ifndef OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_DLU_STDERR_CAPTURE_H
#define OSTREL_TESTS_TOOLS_DIRECTORY_COMMON_DLU_STDERR_CAPTURE_H

#include <functional>
#include <iostream>
#include <sstream>
#include <string>

namespace dlutest {

inline std::string Stderr(const std::function<void()>& f) {
  std::ostringstream err;
  std::streambuf* old = std::cerr.rdbuf(err.rdbuf());
  try {
    f();
  } catch (...) {
    std::cerr.rdbuf(old);
    throw;
  }
  std::cerr.rdbuf(old);
  return err.str();
}

}  // namespace dlutest

#endif
