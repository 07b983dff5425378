// The variable table is built once per shell process; tests share one.
#ifndef OSTREL_TESTS_AUTHZ_ROLESHELL_VARS_ONCE_H
#define OSTREL_TESTS_AUTHZ_ROLESHELL_VARS_ONCE_H

#include "var.h"

namespace roleshell_test {

inline void InitVarsOnce() {
  static bool done = false;
  if (!done) {
    initvar();
    done = true;
  }
}

}  // namespace roleshell_test

#endif
