// show: the bindings and the objects selected in the current context.
#ifndef OSTREL_EDITOR_SHOW_COMMAND_H
#define OSTREL_EDITOR_SHOW_COMMAND_H

#include "tcl/tcl_object.h"

// show [all|bind|zone|user|...]: the sections the first word names ("all"
// without one), each only when its object is selected; "Bindings:" always.
void Show(Tcl::object const& args);

#endif
