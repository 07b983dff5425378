// A second module of the test program with its own copy of the constants.
#include <string>

#include "ulmo/torvic_constants.h"

const std::string* OtherModuleTrueStr() { return &torvic::TRUE_STR; }
