// Tcl::object: one Tcl value held by the editor's code. The wrapper owns
// exactly one counted reference to a never-null Tcl_Obj from construction to
// destruction. Values taken from Tcl are duplicated unless sharing is asked
// for, so a holder may change them in place; values handed to Tcl (list
// elements, command results) are shared. A shared value must not be changed
// in place: the setters refuse one with tcl_error instead of letting the Tcl
// library abort the process.
#ifndef OSTREL_EDITOR_TCL_TCL_OBJECT_H
#define OSTREL_EDITOR_TCL_TCL_OBJECT_H

#include <cstddef>
#include <string>
#include <vector>

#include <tcl.h>

#include "tcl_errors.h"

namespace Tcl {

class interpreter;

class object {
 public:
  object();
  explicit object(bool b);
  explicit object(int i);
  explicit object(long l);
  explicit object(double d);
  explicit object(char const* s);
  explicit object(std::string const& s);
  object(char const* bytes, size_t size);
  // shared: that very value; otherwise a fresh duplicate.
  explicit object(Tcl_Obj* o, bool shared = false);
  object(object const& other, bool shared = false);
  ~object();

  object& assign(bool b);
  object& assign(int i);
  object& assign(long l);
  object& assign(double d);
  object& assign(char const* s);
  object& assign(std::string const& s);
  object& assign(char const* bytes, size_t size);
  // Copy and swap: the result never shares the source's value.
  object& assign(object const& other);
  object& assign(Tcl_Obj* o);
  // A list of the very values of [first, last).
  template <typename InputIterator>
  object& assign(InputIterator first, InputIterator last) {
    std::vector<Tcl_Obj*> v;
    for (; first != last; ++first) {
      object held(*first, true);
      v.push_back(held.get_object());
    }
    set_list(v);
    return *this;
  }
  object& resize(size_t size);
  object& operator=(object const& other) { return assign(other); }
  object& operator=(char const* s) { return assign(s); }
  object& operator=(std::string const& s) { return assign(s); }
  object& swap(object& other);

  object& set_interp(Tcl_Interp* interp) {
    interp_ = interp;
    return *this;
  }
  Tcl_Interp* get_interp() const { return interp_; }

  // The string form; valid while the value is unchanged.
  char const* get() const;
  // The byte-array form and its length.
  char const* get(size_t& size) const;
  template <typename T>
  T get(interpreter& i) const;
  Tcl_Obj* get_object() const { return obj_; }

  size_t length(interpreter& i) const;
  // A duplicate of element `index`; "Index out of range." past the end.
  object at(interpreter& i, size_t index) const;
  object& append(interpreter& i, object const& o);
  object& append_list(interpreter& i, object const& o);
  object& replace(interpreter& i, size_t index, size_t count, object const& o);
  object& replace_list(interpreter& i, size_t index, size_t count, object const& o);

 private:
  void set_list(std::vector<Tcl_Obj*> const& v);
  // The held value, for a change in place; refuses a shared one.
  Tcl_Obj* writable();

  Tcl_Obj* obj_;
  Tcl_Interp* interp_ = nullptr;
};

template <> bool object::get<bool>(interpreter& i) const;
template <> int object::get<int>(interpreter& i) const;
template <> long object::get<long>(interpreter& i) const;
template <> double object::get<double>(interpreter& i) const;
template <> std::string object::get<std::string>(interpreter& i) const;
template <> char const* object::get<char const*>(interpreter& i) const;
template <> std::vector<char> object::get<std::vector<char>>(interpreter& i) const;

}  // namespace Tcl

#endif
