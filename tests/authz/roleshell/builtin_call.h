// Runs one builtin in the test's own process, as the evaluator would call it,
// with its output, errors and shell exception caught.
#ifndef OSTREL_TESTS_AUTHZ_ROLESHELL_BUILTIN_CALL_H
#define OSTREL_TESTS_AUTHZ_ROLESHELL_BUILTIN_CALL_H

#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "catcher.h"
#include "options.h"
#include "output.h"

namespace roleshell_test {

// What a builtin did: how it ended (run_caught's kind), its status and what
// it wrote to descriptors 1 and 2.
struct Outcome {
  int kind;
  int status;
  std::string out, err;
};

namespace detail {

struct Builtin {
  std::vector<std::string> words;
  std::vector<char*> argv;
  int (*fn)(int, char**);
  int status = -1;
  Builtin(int (*f)(int, char**), std::vector<std::string> w) : words(std::move(w)), fn(f) {
    for (auto& x : words) argv.push_back(&x[0]);
    argv.push_back(nullptr);
  }
};

inline void RunOne(void* arg) {
  auto* b = static_cast<Builtin*>(arg);
  argptr = b->argv.data() + 1;
  optptr = nullptr;
  b->status = b->fn(static_cast<int>(b->words.size()), b->argv.data());
}

}  // namespace detail

// `fn` with `words` as its argument vector (words[0] its name).
inline Outcome RunBuiltin(int (*fn)(int, char**), std::vector<std::string> words) {
  detail::Builtin b(fn, std::move(words));
  FdCapture out(1);
  FdCapture err(2);
  int kind = run_caught(detail::RunOne, &b);
  flushall();
  return {kind, b.status, out.take(), err.take()};
}

// The same without capturing anything: what the builtin writes goes where
// descriptors 1 and 2 go. run_caught's kind.
inline int CallBuiltin(int (*fn)(int, char**), std::vector<std::string> words) {
  detail::Builtin b(fn, std::move(words));
  return run_caught(detail::RunOne, &b);
}

}  // namespace roleshell_test

#endif
