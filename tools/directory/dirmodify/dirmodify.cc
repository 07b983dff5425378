// dirmodify: adds, changes and removes the users and groups of a zone (and
// the directory accounts behind them), and sets the host clock from the
// domain.
#include "tools/directory/common/tool_main.h"
#include "tools/directory/dirmodify/dirmodify_options.h"
#include "tools/directory/dirmodify/dirmodify_run.h"

int main(int argc, char** argv) {
  return RunToolMain(dirmodify::kLogger, dirmodify::main2, argc, argv);
}
