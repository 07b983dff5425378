// The code and text of what a password-check call throws, for the tables of
// the connection's password tests.
#ifndef OSTREL_TESTS_DAEMONS_IDLINKD_AUTH_FAILURE_H
#define OSTREL_TESTS_DAEMONS_IDLINKD_AUTH_FAILURE_H

#include <functional>
#include <string>
#include <utility>

#include "ulmo/torvic_exception.h"

namespace authtest {

// {code, text} of the exception `f` throws; {-1, ""} when it returns.
inline std::pair<int, std::string> Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const TORVICException& e) {
    return {e.rc(), e.what()};
  }
  return {-1, ""};
}

}  // namespace authtest

#endif
