// The two error types of the editor's Tcl layer. tcl_error is every failed
// Tcl call and every command failure of the layer; tcl_syntax_error says a
// command was called with words that do not fit its syntax (empty message:
// the command's syntax text is reported instead, see tcl_binding.h).
#ifndef OSTREL_EDITOR_TCL_TCL_ERRORS_H
#define OSTREL_EDITOR_TCL_TCL_ERRORS_H

#include <stdexcept>
#include <string>

#include <tcl.h>

namespace Tcl {

class tcl_error : public std::runtime_error {
 public:
  explicit tcl_error(std::string const& msg) : std::runtime_error(msg) {}
  // The message is the interpreter's current result.
  explicit tcl_error(Tcl_Interp* interp) : std::runtime_error(Tcl_GetStringResult(interp)) {}
};

// Not a tcl_error: the command binding tells the two apart.
class tcl_syntax_error : public std::runtime_error {
 public:
  tcl_syntax_error() : std::runtime_error("") {}
  explicit tcl_syntax_error(std::string const& msg) : std::runtime_error(msg) {}
};

}  // namespace Tcl

#endif
