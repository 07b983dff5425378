// The editor's Tcl command binding: 100,000 calls of a registered command
// that does nothing against 100,000 calls of Tcl's own list command, in the
// same loop and interpreter. Goal: the registered command at most 1.5 times
// the list command's time. Usage: editor_tcl_bench [rounds, default 5]
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "editor/tcl/tcl_binding.h"

namespace {

void Noop() {}

double Seconds(Tcl::interpreter& interp, const std::string& command) {
  std::string script = "for {set i 0} {$i < 100000} {incr i} {" + command + "}";
  auto start = std::chrono::steady_clock::now();
  interp.eval(script);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? atoi(argv[1]) : 5;
  Tcl::interpreter interp;
  interp.def("noop", Noop);
  double best_noop = 1e9, best_list = 1e9;
  for (int r = 0; r < rounds; ++r) {
    double l = Seconds(interp, "list");
    double n = Seconds(interp, "noop");
    if (l < best_list) best_list = l;
    if (n < best_noop) best_noop = n;
  }
  double ratio = best_noop / best_list;
  printf("list       %8.2f ms per 100k\nnoop       %8.2f ms per 100k\nratio      %8.2f (goal <= 1.50) %s\n",
         best_list * 1e3, best_noop * 1e3, ratio, ratio <= 1.5 ? "met" : "MISSED");
  return ratio <= 1.5 ? 0 : 1;
}
