#include "pkienroll_context.h"

// Zero-initialised before main; the option parser sets the defaults.
Context gContext{};
