// The commands that make and describe the editor's bindings.
#ifndef OSTREL_EDITOR_BINDING_COMMANDS_H
#define OSTREL_EDITOR_BINDING_COMMANDS_H

#include <string>

#include "tcl/tcl_object.h"

// bind [-gc] [-write] [-machine] <[server@]domain> [<user> [<password>]]
void FuncBind(Tcl::object const& args);
// get_bind_info <domain> forest|server|sid|domain_level|forest_level
std::string BindInfo(std::string domain, std::string const& field);
// cache [-memory] [-file <name>] [-keep] [-trace] on | off | clear
void CacheControl(Tcl::object const& args);
// The forest root domain of a domain, asked of the directory on a
// connection of its own unless the context already knows it.
std::string GetForestFromDomain(std::string domain, bool refresh);

#endif
