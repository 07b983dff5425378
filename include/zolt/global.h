// Constants shared by the whole framework.
#ifndef OSTREL_ZOLT_GLOBAL_H
#define OSTREL_ZOLT_GLOBAL_H

#include <string>

namespace zolt {

// The shared empty string that operations return by reference when they have
// nothing to return.
extern const std::string EMPTY_STRING;

}  // namespace zolt

#endif
