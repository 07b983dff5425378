#include "show_command.h"

#include <iostream>
#include <string>

#include "command_support.h"
#include "computer_func.h"
#include "pj/pj_command.h"
#include "pj/pj_role.h"
#include "pj/pj_rsenv.h"
#include "pj/pj_scope.h"
#include "roles/role_func.h"
#include "roles/zag_func.h"
#include "context.h"
#include "ldap/my_binding.h"
#include "tcl/tcl_interpreter.h"
#include "user_func.h"
#include "zgroup_func.h"
#include "zone/zone.h"

namespace {

// One section: its keyword, its header, whether it has something to show
// and how its body is printed.
struct ShowSection {
  const char* keyword;
  const char* header;
  bool (*present)(Context& c);
  void (*body)(Context& c);
};

void ShowBindings(Context& c) {
  for (const auto& b : c.bindings) std::cout << "\t" << b.first << ": " << b.second->getServer() << "\n";
  for (const auto& b : c.gcBindings) std::cout << "\t" << b.first << "(gc): " << b.second->getServer() << "\n";
}

const ShowSection kSections[] = {
    {"bind", "Bindings:\n", [](Context&) { return true; }, ShowBindings},
    {"zone", "Current zone:\n\t", [](Context& c) { return c.zone != nullptr; },
     [](Context& c) { std::cout << c.zone->getPath() << "\n"; }},
    {"user", "Current nss zone user:\n\t", [](Context& c) { return c.zoneUser != nullptr; },
     [](Context& c) { DisplayZUser(*c.zoneUser, false, false); }},
    {"localuser", "Current local user:\n\t", [](Context& c) { return c.localUser != nullptr; },
     [](Context& c) { DisplayLocalUser(*c.localUser); }},
    {"assignment", "Current assignment:\n\t", [](Context& c) { return c.assignment != nullptr; },
     [](Context& c) { DisplayAssignment(*c.assignment, false); }},
    {"object", "Current AD object:\n\t", [](Context& c) { return !c.object.isNull(); },
     [](Context& c) { std::cout << c.object.dn() << "\n"; }},
    {"group", "Current zone group:\n\t", [](Context& c) { return c.zoneGroup != nullptr; },
     [](Context& c) { DisplayZGroup(*c.zoneGroup, false); }},
    {"localgroup", "Current local group:\n\t", [](Context& c) { return c.localGroup != nullptr; },
     [](Context& c) { DisplayLocalGroup(*c.localGroup); }},
    {"pamright", "Current pam app:\n\t", [](Context& c) { return c.pamApp != nullptr; },
     [](Context& c) { DisplayPamApp(*c.pamApp); }},
    {"pjcommand", "Current pj command:\n\t", [](Context& c) { return c.pjCommand != nullptr; },
     [](Context& c) { DisplayCmd(*c.pjCommand); }},
    {"rscommand", "Current rs command:\n\t", [](Context& c) { return c.restrictCommand != nullptr; },
     [](Context& c) { DisplayCmd(*c.restrictCommand); }},
    {"nismap", "Current NIS map:\n\t", [](Context& c) { return c.nisMap != nullptr; },
     [](Context& c) { std::cout << c.nisMap->getName() << "\n"; }},
    {"role", "Current role:\n\t", [](Context& c) { return c.role != nullptr; },
     [](Context& c) { DisplayRole(*c.role); }},
    {"computer", "Current zone computer:\n\t", [](Context& c) { return c.zoneComputer != nullptr; },
     [](Context& c) { DisplayComputer(*c.zoneComputer); }},
    {"rse", "Current rs environment:\n\t", [](Context& c) { return c.restrictEnv != nullptr; },
     [](Context& c) { std::cout << c.restrictEnv->getName() << "\n"; }},
};

}  // namespace

void Show(Tcl::object const& args) {
  Context& c = *GetContext();
  std::string keyword = args.length(*c.interp) == 0 ? "all" : GetArgString(args, 0);
  for (const ShowSection& s : kSections) {
    if ((keyword != "all" && keyword != s.keyword) || !s.present(c)) continue;
    std::cout << s.header;
    s.body(c);
  }
  std::cout.flush();
}
