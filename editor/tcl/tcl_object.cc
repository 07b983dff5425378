#include "tcl_object.h"

#include "tcl_interpreter.h"

namespace Tcl {

object::object() : obj_(Tcl_NewObj()) { Tcl_IncrRefCount(obj_); }
object::object(bool b) : obj_(Tcl_NewIntObj(b ? 1 : 0)) { Tcl_IncrRefCount(obj_); }
object::object(int i) : obj_(Tcl_NewIntObj(i)) { Tcl_IncrRefCount(obj_); }
object::object(long l) : obj_(Tcl_NewLongObj(l)) { Tcl_IncrRefCount(obj_); }
object::object(double d) : obj_(Tcl_NewDoubleObj(d)) { Tcl_IncrRefCount(obj_); }
object::object(char const* s) : obj_(Tcl_NewStringObj(s, -1)) { Tcl_IncrRefCount(obj_); }
object::object(std::string const& s) : obj_(Tcl_NewStringObj(s.data(), static_cast<int>(s.size()))) {
  Tcl_IncrRefCount(obj_);
}
object::object(char const* bytes, size_t size)
    : obj_(Tcl_NewByteArrayObj(reinterpret_cast<unsigned char const*>(bytes), static_cast<int>(size))) {
  Tcl_IncrRefCount(obj_);
}
object::object(Tcl_Obj* o, bool shared) : obj_(shared ? o : Tcl_DuplicateObj(o)) {
  Tcl_IncrRefCount(obj_);
}
object::object(object const& other, bool shared)
    : obj_(shared ? other.obj_ : Tcl_DuplicateObj(other.obj_)), interp_(other.interp_) {
  Tcl_IncrRefCount(obj_);
}
object::~object() { Tcl_DecrRefCount(obj_); }

Tcl_Obj* object::writable() {
  if (Tcl_IsShared(obj_)) throw tcl_error("Cannot change a shared value in place.");
  return obj_;
}

object& object::assign(bool b) {
  Tcl_SetIntObj(writable(), b ? 1 : 0);
  return *this;
}
object& object::assign(int i) {
  Tcl_SetIntObj(writable(), i);
  return *this;
}
object& object::assign(long l) {
  Tcl_SetLongObj(writable(), l);
  return *this;
}
object& object::assign(double d) {
  Tcl_SetDoubleObj(writable(), d);
  return *this;
}
object& object::assign(char const* s) {
  Tcl_SetStringObj(writable(), s, -1);
  return *this;
}
object& object::assign(std::string const& s) {
  Tcl_SetStringObj(writable(), s.data(), static_cast<int>(s.size()));
  return *this;
}
object& object::assign(char const* bytes, size_t size) {
  Tcl_SetByteArrayObj(writable(), reinterpret_cast<unsigned char const*>(bytes), static_cast<int>(size));
  return *this;
}
object& object::assign(object const& other) {
  object tmp(other);
  swap(tmp);
  return *this;
}
object& object::assign(Tcl_Obj* o) {
  object tmp(o);
  swap(tmp);
  return *this;
}
object& object::resize(size_t size) {
  Tcl_SetByteArrayLength(writable(), static_cast<int>(size));
  return *this;
}
object& object::swap(object& other) {
  std::swap(obj_, other.obj_);
  std::swap(interp_, other.interp_);
  return *this;
}

void object::set_list(std::vector<Tcl_Obj*> const& v) {
  Tcl_SetListObj(writable(), static_cast<int>(v.size()), v.empty() ? nullptr : v.data());
}

char const* object::get() const { return Tcl_GetString(obj_); }
char const* object::get(size_t& size) const {
  int n = 0;
  char const* p = reinterpret_cast<char const*>(Tcl_GetByteArrayFromObj(obj_, &n));
  size = static_cast<size_t>(n);
  return p;
}

template <>
bool object::get<bool>(interpreter& i) const {
  int v = 0;
  if (Tcl_GetBooleanFromObj(i.get(), obj_, &v) != TCL_OK) throw tcl_error(i.get());
  return v != 0;
}
template <>
int object::get<int>(interpreter& i) const {
  int v = 0;
  if (Tcl_GetIntFromObj(i.get(), obj_, &v) != TCL_OK) throw tcl_error(i.get());
  return v;
}
template <>
long object::get<long>(interpreter& i) const {
  long v = 0;
  if (Tcl_GetLongFromObj(i.get(), obj_, &v) != TCL_OK) throw tcl_error(i.get());
  return v;
}
template <>
double object::get<double>(interpreter& i) const {
  double v = 0;
  if (Tcl_GetDoubleFromObj(i.get(), obj_, &v) != TCL_OK) throw tcl_error(i.get());
  return v;
}
template <>
std::string object::get<std::string>(interpreter&) const {
  int n = 0;
  char const* p = Tcl_GetStringFromObj(obj_, &n);
  return std::string(p, static_cast<size_t>(n));
}
template <>
char const* object::get<char const*>(interpreter&) const {
  return get();
}
template <>
std::vector<char> object::get<std::vector<char>>(interpreter&) const {
  size_t n = 0;
  char const* p = get(n);
  return std::vector<char>(p, p + n);
}

size_t object::length(interpreter& i) const {
  int n = 0;
  if (Tcl_ListObjLength(i.get(), obj_, &n) != TCL_OK) throw tcl_error(i.get());
  return static_cast<size_t>(n);
}

object object::at(interpreter& i, size_t index) const {
  Tcl_Obj* o = nullptr;
  if (Tcl_ListObjIndex(i.get(), obj_, static_cast<int>(index), &o) != TCL_OK) throw tcl_error(i.get());
  if (o == nullptr) throw tcl_error("Index out of range.");
  return object(o);
}

object& object::append(interpreter& i, object const& o) {
  if (Tcl_ListObjAppendElement(i.get(), writable(), o.obj_) != TCL_OK) throw tcl_error(i.get());
  return *this;
}

object& object::append_list(interpreter& i, object const& o) {
  if (Tcl_ListObjAppendList(i.get(), writable(), o.obj_) != TCL_OK) throw tcl_error(i.get());
  return *this;
}

object& object::replace(interpreter& i, size_t index, size_t count, object const& o) {
  Tcl_Obj* one = o.obj_;
  if (Tcl_ListObjReplace(i.get(), writable(), static_cast<int>(index), static_cast<int>(count), 1, &one) !=
      TCL_OK)
    throw tcl_error(i.get());
  return *this;
}

object& object::replace_list(interpreter& i, size_t index, size_t count, object const& o) {
  int n = 0;
  Tcl_Obj** elems = nullptr;
  if (Tcl_ListObjGetElements(i.get(), o.obj_, &n, &elems) != TCL_OK) throw tcl_error(i.get());
  if (Tcl_ListObjReplace(i.get(), writable(), static_cast<int>(index), static_cast<int>(count), n, elems) !=
      TCL_OK)
    throw tcl_error(i.get());
  return *this;
}

}  // namespace Tcl
