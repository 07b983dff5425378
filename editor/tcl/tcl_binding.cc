#include "tcl_binding.h"

#include <map>

namespace Tcl {
namespace {

using callback_map = std::map<std::string, std::shared_ptr<details::callback_base>>;

// The registration tables, per interpreter and command name; one thread only.
std::map<Tcl_Interp*, std::map<std::string, std::string>> syntax_table;
std::map<Tcl_Interp*, callback_map> callback_table;
std::map<Tcl_Interp*, std::map<std::string, policies>> policy_table;

// After a successful call: the factory step (no class is registered, so a
// factory always names an unknown class) and the sinks.
void post_process(Tcl_Interp* interp, policies const& pol, Tcl_Obj* const objv[], int objc) {
  if (!pol.factory_.empty()) throw tcl_error("Factory was registered for unknown class.");
  for (int i : pol.sinks_) {
    if (i >= 0 && i < objc) Tcl_DeleteCommand(interp, Tcl_GetString(objv[i]));
  }
}

int fail(Tcl_Interp* interp, std::string const& text) {
  Tcl_SetObjResult(interp, Tcl_NewStringObj(text.data(), static_cast<int>(text.size())));
  return TCL_ERROR;
}

}  // namespace

namespace details {

void check_params_no(int objc, int least) {
  if (objc < least) throw tcl_syntax_error();
}

object get_var_params(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], int from, policies const& pol) {
  if (pol.variadic_) {
    check_params_no(objc, from);
    object list(Tcl_NewListObj(objc - from, objv + from), true);
    list.set_interp(interp);
    return list;
  }
  check_params_no(objc, from + 1);
  object one(objv[from]);
  one.set_interp(interp);
  return one;
}

extern "C" int callback_handler(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
  auto cbs = callback_table.find(interp);
  if (cbs == callback_table.end()) return fail(interp, "Trying to invoke non-existent callback (wrong interpreter?)");
  std::string name = Tcl_GetString(objv[0]);
  auto cb = cbs->second.find(name);
  if (cb == cbs->second.end()) return fail(interp, "Trying to invoke non-existent callback (wrong cmd name?)");
  auto pols = policy_table.find(interp);
  if (pols == policy_table.end()) return fail(interp, "Trying to invoke callback with no known policies");
  auto pol = pols->second.find(name);
  if (pol == pols->second.end()) return fail(interp, "Trying to invoke callback with no known policies");
  // The callback stays alive for the call even if the handler re-registers it.
  std::shared_ptr<callback_base> keep = cb->second;
  policies const p = pol->second;
  try {
    keep->invoke(interp, objc, objv, p);
    post_process(interp, p, objv, objc);
    return TCL_OK;
  } catch (tcl_syntax_error const& e) {
    std::string text = e.what();
    if (text.empty()) {
      text = "wrong # args";
      auto s = syntax_table.find(interp);
      if (s != syntax_table.end()) {
        auto t = s->second.find(name);
        if (t != s->second.end()) text += ": should be " + t->second;
      }
    }
    return fail(interp, text);
  } catch (std::exception const& e) {
    return fail(interp, e.what());
  } catch (...) {
    return fail(interp, "Unknown error.");
  }
}

}  // namespace details

void interpreter::add_function(std::string const& name, std::shared_ptr<details::callback_base> cb,
                               policies const& p) {
  Tcl_CreateObjCommand(interp_, name.c_str(), details::callback_handler, nullptr, nullptr);
  callback_table[interp_][name] = std::move(cb);
  policy_table[interp_][name] = p;
}

void interpreter::set_syntax(std::string const& name, std::string syntax) {
  syntax_table[interp_][name] = std::move(syntax);
}

void interpreter::clear_definitions(Tcl_Interp* interp) {
  auto cbs = callback_table.find(interp);
  if (cbs != callback_table.end()) {
    for (auto const& c : cbs->second) Tcl_DeleteCommand(interp, c.first.c_str());
    callback_table.erase(cbs);
  }
  policy_table.erase(interp);
}

}  // namespace Tcl
