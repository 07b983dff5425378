// What a call under test throws, as one comparable value.
#ifndef OSTREL_TESTS_PLATFORM_LIBULMO_FAILURE_H
#define OSTREL_TESTS_PLATFORM_LIBULMO_FAILURE_H

#include <functional>
#include <string>
#include <utility>

#include "ulmo/torvic_exception.h"

namespace torvictest {

// The class name and code of the exception `f` throws ("" and 0 when none).
inline std::pair<std::string, int> Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const TORVICException& e) {
    return {e.className(), e.rc()};
  }
  return {"", 0};
}

}  // namespace torvictest

#endif
