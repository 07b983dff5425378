// The NIS server program.
#include "daemons/ypbridged/ypbridged.h"

namespace torvic {
bool gMainRunning = false;
}

int main(int argc, char** argv) {
  torvic::gMainRunning = true;
  return nis::Main(argc, argv);
}
