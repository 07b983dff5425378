// Tcl::policies: how one registered command treats its words and result.
// The editor uses only the variadic flag: a handler's last Tcl::object
// parameter then receives all remaining words as one list.
#ifndef OSTREL_EDITOR_TCL_TCL_POLICIES_H
#define OSTREL_EDITOR_TCL_TCL_POLICIES_H

#include <string>
#include <vector>

namespace Tcl {

class policies {
 public:
  policies() = default;

  policies& factory(std::string const& name) {
    factory_ = name;
    return *this;
  }
  // Word positions whose named commands are deleted after a successful call.
  policies& sink(int index) {
    sinks_.push_back(index);
    return *this;
  }
  policies& variadic() {
    variadic_ = true;
    return *this;
  }

  std::string factory_;
  std::vector<int> sinks_;
  bool variadic_ = false;
};

inline policies factory(std::string const& name) { return policies().factory(name); }
inline policies sink(int index) { return policies().sink(index); }
inline policies variadic() { return policies().variadic(); }

}  // namespace Tcl

#endif
