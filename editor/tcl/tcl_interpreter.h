// Tcl::interpreter wraps one Tcl interpreter; an owner deletes it, after
// removing the commands registered through it. details::result reads the
// interpreter's result at the moment of conversion; set_result and tcl_cast
// move native values into and out of Tcl. Every failed Tcl call becomes a
// tcl_error carrying the interpreter's own message.
#ifndef OSTREL_EDITOR_TCL_TCL_INTERPRETER_H
#define OSTREL_EDITOR_TCL_TCL_INTERPRETER_H

#include <istream>
#include <memory>
#include <string>

#include <tcl.h>

#include "tcl_errors.h"
#include "tcl_object.h"
#include "tcl_policies.h"

namespace Tcl {

namespace details {

class callback_base;

class result {
 public:
  explicit result(Tcl_Interp* interp) : interp_(interp) {}
  operator bool() const;
  operator int() const;
  operator long() const;
  operator double() const;
  operator std::string() const;
  // A duplicate of the result.
  operator object() const;

 private:
  Tcl_Interp* interp_;
};

void set_result(Tcl_Interp* interp, bool b);
void set_result(Tcl_Interp* interp, int i);
void set_result(Tcl_Interp* interp, long l);
void set_result(Tcl_Interp* interp, double d);
void set_result(Tcl_Interp* interp, std::string const& s);
// "p" and the pointer as an output stream prints it.
void set_result(Tcl_Interp* interp, void* p);
// The held value itself becomes the result (shared).
void set_result(Tcl_Interp* interp, object const& o);

// One command word as a native value.
template <typename T>
struct tcl_cast;
template <> struct tcl_cast<int> { static int from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<long> { static long from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<bool> { static bool from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<double> { static double from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<std::string> { static std::string from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<std::string const&> { static std::string from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<char const*> { static char const* from(Tcl_Interp*, Tcl_Obj*); };
// A duplicate of the word, associated with the interpreter.
template <> struct tcl_cast<object> { static object from(Tcl_Interp*, Tcl_Obj*); };
template <> struct tcl_cast<object const&> { static object from(Tcl_Interp*, Tcl_Obj*); };

}  // namespace details

class interpreter {
 public:
  // A new interpreter, owned.
  interpreter();
  interpreter(Tcl_Interp* interp, bool owner);
  ~interpreter();
  interpreter(interpreter const&) = delete;
  interpreter& operator=(interpreter const&) = delete;

  Tcl_Interp* get() const { return interp_; }

  details::result eval(std::string const& script);
  details::result eval(std::istream& s);
  details::result eval(object const& script);
  details::result eval_file(std::string const& path);
  void make_safe();
  void pkg_provide(std::string const& name, std::string const& version);
  void create_alias(std::string const& cmd, interpreter& target, std::string const& target_cmd);

  // Command registration (tcl_binding.h): a function of zero to three
  // parameters under `name`, replacing any earlier command of that name.
  template <typename R>
  void def(std::string const& name, R (*f)(), policies const& p = policies());
  template <typename R, typename T1>
  void def(std::string const& name, R (*f)(T1), policies const& p = policies());
  template <typename R, typename T1, typename T2>
  void def(std::string const& name, R (*f)(T1, T2), policies const& p = policies());
  template <typename R, typename T1, typename T2, typename T3>
  void def(std::string const& name, R (*f)(T1, T2, T3), policies const& p = policies());

  void add_function(std::string const& name, std::shared_ptr<details::callback_base> cb,
                    policies const& p = policies());
  // The text answered after "wrong # args: should be " for `name`.
  void set_syntax(std::string const& name, std::string syntax);
  // Deletes every command registered for the interpreter and forgets it;
  // syntax texts stay.
  static void clear_definitions(Tcl_Interp* interp);

 private:
  Tcl_Interp* interp_;
  bool owner_;
};

}  // namespace Tcl

#endif
