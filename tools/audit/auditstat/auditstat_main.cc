// auditstat: the status tool of the auditing half (see auditstat.h).
#include <exception>
#include <iostream>

#include "auditstat.h"

int main(int argc, char** argv) {
  try {
    return main2(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "Error: " << e.what() << std::endl;
  } catch (...) {
    std::cerr << "Error: Unknown exception" << std::endl;
  }
  return 2;
}
