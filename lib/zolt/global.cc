#include "zolt/global.h"

namespace zolt {

const std::string EMPTY_STRING;

}  // namespace zolt
