// The binding of the editor's functions to Tcl commands. Every command made
// by interpreter::def runs through callback_handler, which finds the
// function by interpreter and command word (as typed), checks the number of
// words, converts them, calls the function, sets the result from its return
// value and turns every exception into the command's error result.
//
// A handler of N parameters needs N + 1 words (the command word counts);
// extra words are ignored. A Tcl::object const& parameter in last place is
// taken with get_var_params: with the variadic policy it receives the list
// of all remaining words, otherwise a duplicate of its one word.
#ifndef OSTREL_EDITOR_TCL_TCL_BINDING_H
#define OSTREL_EDITOR_TCL_TCL_BINDING_H

#include <memory>
#include <string>
#include <type_traits>

#include <tcl.h>

#include "tcl_interpreter.h"
#include "tcl_object.h"
#include "tcl_policies.h"

namespace Tcl {
namespace details {

// Raises tcl_syntax_error (no message) when objc is below `least`.
void check_params_no(int objc, int least);
object get_var_params(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int from,
                      policies const& pol);

// The command procedure of every command registered through def.
extern "C" int callback_handler(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);

class callback_base {
 public:
  virtual ~callback_base() = default;
  virtual void invoke(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[],
                      policies const& pol) = 0;
};

// Calls the function and sets the interpreter's result from its value;
// void leaves whatever result the handler set.
template <typename R>
struct dispatch {
  template <typename F, typename... A>
  static void do_dispatch(Tcl_Interp* interp, F f, A&&... a) {
    set_result(interp, f(std::forward<A>(a)...));
  }
};
template <>
struct dispatch<void> {
  template <typename F, typename... A>
  static void do_dispatch(Tcl_Interp*, F f, A&&... a) {
    f(std::forward<A>(a)...);
  }
};

template <typename T>
constexpr bool is_object_param = std::is_same_v<std::decay_t<T>, object>;

template <typename R>
class callback0 : public callback_base {
 public:
  explicit callback0(R (*f)()) : f_(f) {}
  void invoke(Tcl_Interp* interp, int, Tcl_Obj* const[], policies const&) override {
    dispatch<R>::do_dispatch(interp, f_);
  }

 private:
  R (*f_)();
};

template <typename R, typename T1>
class callback1 : public callback_base {
 public:
  explicit callback1(R (*f)(T1)) : f_(f) {}
  void invoke(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], policies const& pol) override {
    if constexpr (is_object_param<T1>) {
      object t1 = get_var_params(interp, objc, objv, 1, pol);
      dispatch<R>::do_dispatch(interp, f_, t1);
    } else {
      check_params_no(objc, 2);
      auto t1 = tcl_cast<T1>::from(interp, objv[1]);
      dispatch<R>::do_dispatch(interp, f_, t1);
    }
  }

 private:
  R (*f_)(T1);
};

template <typename R, typename T1, typename T2>
class callback2 : public callback_base {
 public:
  explicit callback2(R (*f)(T1, T2)) : f_(f) {}
  void invoke(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], policies const& pol) override {
    if constexpr (is_object_param<T2>) {
      object t2 = get_var_params(interp, objc, objv, 2, pol);
      auto t1 = tcl_cast<T1>::from(interp, objv[1]);
      dispatch<R>::do_dispatch(interp, f_, t1, t2);
    } else {
      check_params_no(objc, 3);
      auto t1 = tcl_cast<T1>::from(interp, objv[1]);
      auto t2 = tcl_cast<T2>::from(interp, objv[2]);
      dispatch<R>::do_dispatch(interp, f_, t1, t2);
    }
  }

 private:
  R (*f_)(T1, T2);
};

template <typename R, typename T1, typename T2, typename T3>
class callback3 : public callback_base {
 public:
  explicit callback3(R (*f)(T1, T2, T3)) : f_(f) {}
  void invoke(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], policies const& pol) override {
    if constexpr (is_object_param<T3>) {
      object t3 = get_var_params(interp, objc, objv, 3, pol);
      auto t1 = tcl_cast<T1>::from(interp, objv[1]);
      auto t2 = tcl_cast<T2>::from(interp, objv[2]);
      dispatch<R>::do_dispatch(interp, f_, t1, t2, t3);
    } else {
      check_params_no(objc, 4);
      auto t1 = tcl_cast<T1>::from(interp, objv[1]);
      auto t2 = tcl_cast<T2>::from(interp, objv[2]);
      auto t3 = tcl_cast<T3>::from(interp, objv[3]);
      dispatch<R>::do_dispatch(interp, f_, t1, t2, t3);
    }
  }

 private:
  R (*f_)(T1, T2, T3);
};

}  // namespace details

template <typename R>
void interpreter::def(std::string const& name, R (*f)(), policies const& p) {
  add_function(name, std::make_shared<details::callback0<R>>(f), p);
}
template <typename R, typename T1>
void interpreter::def(std::string const& name, R (*f)(T1), policies const& p) {
  add_function(name, std::make_shared<details::callback1<R, T1>>(f), p);
}
template <typename R, typename T1, typename T2>
void interpreter::def(std::string const& name, R (*f)(T1, T2), policies const& p) {
  add_function(name, std::make_shared<details::callback2<R, T1, T2>>(f), p);
}
template <typename R, typename T1, typename T2, typename T3>
void interpreter::def(std::string const& name, R (*f)(T1, T2, T3), policies const& p) {
  add_function(name, std::make_shared<details::callback3<R, T1, T2, T3>>(f), p);
}

}  // namespace Tcl

#endif
