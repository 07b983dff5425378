#include "tcl_interpreter.h"

#include <iterator>
#include <sstream>

namespace Tcl {
namespace details {

result::operator bool() const {
  int v = 0;
  if (Tcl_GetBooleanFromObj(interp_, Tcl_GetObjResult(interp_), &v) != TCL_OK) throw tcl_error(interp_);
  return v != 0;
}
result::operator int() const {
  int v = 0;
  if (Tcl_GetIntFromObj(interp_, Tcl_GetObjResult(interp_), &v) != TCL_OK) throw tcl_error(interp_);
  return v;
}
result::operator long() const {
  long v = 0;
  if (Tcl_GetLongFromObj(interp_, Tcl_GetObjResult(interp_), &v) != TCL_OK) throw tcl_error(interp_);
  return v;
}
result::operator double() const {
  double v = 0;
  if (Tcl_GetDoubleFromObj(interp_, Tcl_GetObjResult(interp_), &v) != TCL_OK) throw tcl_error(interp_);
  return v;
}
result::operator std::string() const {
  int n = 0;
  char const* p = Tcl_GetStringFromObj(Tcl_GetObjResult(interp_), &n);
  return std::string(p, static_cast<size_t>(n));
}
result::operator object() const { return object(Tcl_GetObjResult(interp_)); }

void set_result(Tcl_Interp* interp, bool b) { Tcl_SetObjResult(interp, Tcl_NewIntObj(b ? 1 : 0)); }
void set_result(Tcl_Interp* interp, int i) { Tcl_SetObjResult(interp, Tcl_NewIntObj(i)); }
void set_result(Tcl_Interp* interp, long l) { Tcl_SetObjResult(interp, Tcl_NewLongObj(l)); }
void set_result(Tcl_Interp* interp, double d) { Tcl_SetObjResult(interp, Tcl_NewDoubleObj(d)); }
void set_result(Tcl_Interp* interp, std::string const& s) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(s.data(), static_cast<int>(s.size())));
}
void set_result(Tcl_Interp* interp, void* p) {
  std::ostringstream ss;
  ss << 'p' << p;
  set_result(interp, ss.str());
}
void set_result(Tcl_Interp* interp, object const& o) { Tcl_SetObjResult(interp, o.get_object()); }

int tcl_cast<int>::from(Tcl_Interp* interp, Tcl_Obj* o) {
  int v = 0;
  if (Tcl_GetIntFromObj(interp, o, &v) != TCL_OK) throw tcl_error(interp);
  return v;
}
long tcl_cast<long>::from(Tcl_Interp* interp, Tcl_Obj* o) {
  long v = 0;
  if (Tcl_GetLongFromObj(interp, o, &v) != TCL_OK) throw tcl_error(interp);
  return v;
}
bool tcl_cast<bool>::from(Tcl_Interp* interp, Tcl_Obj* o) {
  int v = 0;
  if (Tcl_GetBooleanFromObj(interp, o, &v) != TCL_OK) throw tcl_error(interp);
  return v != 0;
}
double tcl_cast<double>::from(Tcl_Interp* interp, Tcl_Obj* o) {
  double v = 0;
  if (Tcl_GetDoubleFromObj(interp, o, &v) != TCL_OK) throw tcl_error(interp);
  return v;
}
std::string tcl_cast<std::string>::from(Tcl_Interp*, Tcl_Obj* o) {
  int n = 0;
  char const* p = Tcl_GetStringFromObj(o, &n);
  return std::string(p, static_cast<size_t>(n));
}
std::string tcl_cast<std::string const&>::from(Tcl_Interp* interp, Tcl_Obj* o) {
  return tcl_cast<std::string>::from(interp, o);
}
char const* tcl_cast<char const*>::from(Tcl_Interp*, Tcl_Obj* o) { return Tcl_GetString(o); }
object tcl_cast<object>::from(Tcl_Interp* interp, Tcl_Obj* o) {
  object r(o);
  r.set_interp(interp);
  return r;
}
object tcl_cast<object const&>::from(Tcl_Interp* interp, Tcl_Obj* o) { return tcl_cast<object>::from(interp, o); }

}  // namespace details

interpreter::interpreter() : interp_(Tcl_CreateInterp()), owner_(true) {}
interpreter::interpreter(Tcl_Interp* interp, bool owner) : interp_(interp), owner_(owner) {}
interpreter::~interpreter() {
  if (owner_) {
    clear_definitions(interp_);
    Tcl_DeleteInterp(interp_);
  }
}

details::result interpreter::eval(std::string const& script) {
  if (Tcl_EvalEx(interp_, script.data(), static_cast<int>(script.size()), 0) != TCL_OK)
    throw tcl_error(interp_);
  return details::result(interp_);
}

details::result interpreter::eval(std::istream& s) {
  std::string text((std::istreambuf_iterator<char>(s)), std::istreambuf_iterator<char>());
  return eval(text);
}

details::result interpreter::eval(object const& script) {
  if (Tcl_EvalObjEx(interp_, script.get_object(), 0) != TCL_OK) throw tcl_error(interp_);
  return details::result(interp_);
}

details::result interpreter::eval_file(std::string const& path) {
  if (Tcl_EvalFile(interp_, path.c_str()) != TCL_OK) throw tcl_error(interp_);
  return details::result(interp_);
}

void interpreter::make_safe() {
  if (Tcl_MakeSafe(interp_) != TCL_OK) throw tcl_error(interp_);
}

void interpreter::pkg_provide(std::string const& name, std::string const& version) {
  if (Tcl_PkgProvideEx(interp_, name.c_str(), version.c_str(), nullptr) != TCL_OK) throw tcl_error(interp_);
}

void interpreter::create_alias(std::string const& cmd, interpreter& target, std::string const& target_cmd) {
  if (Tcl_CreateAlias(interp_, cmd.c_str(), target.interp_, target_cmd.c_str(), 0, nullptr) != TCL_OK)
    throw tcl_error(interp_);
}

}  // namespace Tcl
