// Kerberos for a test that has no domain controller: a configuration that
// looks up no KDC or realm in DNS, so the machine login of a process-wide
// agent fails at once as an unknown realm (a domain away) instead of waiting
// on the host's resolver, whose answer, or silence, is no part of the test.
#ifndef OSTREL_TESTS_HARNESS_NO_KDC_H
#define OSTREL_TESTS_HARNESS_NO_KDC_H

#include <stdlib.h>

#include <string>

#include "harness/tempdir.h"

namespace harness {

// Points KRB5_CONFIG at such a file for its lifetime; a process forked
// meanwhile (an isolated body) inherits it.
class NoKdc {
 public:
  NoKdc() {
    const char* old = getenv("KRB5_CONFIG");
    had_ = old != nullptr;
    if (had_) saved_ = old;
    setenv("KRB5_CONFIG",
           dir_.write("krb5.conf",
                      "[libdefaults]\n\tdns_lookup_kdc = false\n\tdns_lookup_realm = false\n")
               .c_str(),
           1);
  }
  ~NoKdc() {
    if (had_) setenv("KRB5_CONFIG", saved_.c_str(), 1);
    else unsetenv("KRB5_CONFIG");
  }
  NoKdc(const NoKdc&) = delete;
  NoKdc& operator=(const NoKdc&) = delete;

 private:
  TempDir dir_;
  bool had_ = false;
  std::string saved_;
};

}  // namespace harness

#endif
