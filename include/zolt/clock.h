// The one wall clock (Now, SetClock, SetHostTime, HostNow). It sits in mirx,
// below the framework, so that the message layer and client_common read it
// too.
#ifndef OSTREL_ZOLT_CLOCK_H
#define OSTREL_ZOLT_CLOCK_H

#include "mirx/clock.h"

#endif
