// auditmode: the audit control tool (see auditmode.h).
#include <exception>
#include <iostream>

#include "auditmode.h"

int main(int argc, char** argv) {
  try {
    return auditmode::main2(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error: Unknown exception" << std::endl;
  }
  return 2;
}
