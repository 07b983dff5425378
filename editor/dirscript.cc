// dirscript: the directory editor, a Tcl shell. With no argument it runs the
// interactive loop; otherwise the first argument is a script file and the
// rest are the script's arguments.
#include <signal.h>

#include <cstdlib>
#include <iostream>

#include "context.h"
#include "funcs.h"
#include "platform/libmirx/process.h"
#include "platform/libmirx/props.h"
#include "shell.h"
#include "tcl/tcl_interpreter.h"

int main(int argc, char** argv) {
  ConfigSignalHandler(SIGPIPE, SIG_IGN);
  // The host's settings (/etc/ostrel/ostrel.conf), which the join settings
  // and the logging follow.
  torvic::Props(false, false);
  Tcl::interpreter interp;
  bool interactive = argc == 1;
  int status = 0;
  try {
    ContextTab tab;
    gContextTab = &tab;
    GetContext()->quit = false;
    GetContext()->interp = &interp;
    if (Tcl_Init(interp.get()) != TCL_OK) {
      std::cerr << "Unable to initialize tcl environment:\n" << Tcl_GetStringResult(interp.get()) << std::endl;
      _exit(1);
    }
    LoadFuncs();
    GetContext()->interactive = interactive;
    interp.eval(interactive ? "set tcl_interactive 1" : "set tcl_interactive 0");
    Tcl::object setArgc("set argc");
    setArgc.append(interp, Tcl::object(interactive ? 0 : argc - 2));
    interp.eval(setArgc);
    Tcl::object setArgv0("set argv0");
    setArgv0.append(interp, Tcl::object(interactive ? argv[0] : argv[1]));
    interp.eval(setArgv0);
    Tcl::object args;
    for (int i = 2; i < argc; ++i) args.append(interp, Tcl::object(argv[i]));
    Tcl::object setArgv("set argv");
    setArgv.append(interp, args);
    interp.eval(setArgv);
    if (interactive)
      MainLoop();
    else
      interp.eval_file(argv[1]);
  } catch (std::exception const& e) {
    gContextTab = nullptr;
    status = 1;
    if (interactive) {
      std::cerr << "Error on exit " << e.what() << std::endl;
    } else {
      std::cerr << "error during execution: " << e.what() << std::endl;
      try {
        std::string trace = interp.eval("set errorInfo");
        std::cerr << trace << std::endl;
      } catch (std::exception const&) {
      }
    }
  }
  gContextTab = nullptr;
  return status;
}
