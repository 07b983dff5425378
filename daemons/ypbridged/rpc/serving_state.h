// The process-wide state that the RPC threads share with the main thread:
// the request flags the signal handlers set, the initialized flag and its
// deadline, the count of calls in progress that the shutdown drains, and the
// interruptible sleep both kinds of thread use.
#ifndef OSTREL_DAEMONS_YPBRIDGED_RPC_SERVING_STATE_H
#define OSTREL_DAEMONS_YPBRIDGED_RPC_SERVING_STATE_H

#include <stdint.h>

#include <atomic>

#include "platform/libmirx/torvic_thread.h"

namespace nis {

// Set by signal handlers (lock-free atomics are safe there), consumed by
// the main loop.
extern std::atomic<bool> gShutdownNow;
extern std::atomic<bool> gReconfigureNow;
extern std::atomic<bool> gRebuildMapNow;
extern std::atomic<bool> gRefreshMapNow;
// The maps are present: calls no longer wait.
extern std::atomic<bool> gInitialized;
// Until this moment (seconds since the epoch) a call waits for gInitialized.
extern std::atomic<long> initializedBy;
// Calls accepted and not yet finished; changed under gActiveRequestsProtect,
// whose condition the last call to finish during a shutdown signals.
extern int32_t gActiveRequests;
extern torvic::Mutex gActiveRequestsProtect;
// Serialises the RPC threads' start (registration, the one port check).
extern torvic::Mutex gStartupSafety;

// The longest single sleep of a wait, in seconds.
constexpr long SIG_POLL_INTERVAL = 1;

bool AnyRequestFlag();
// Sleeps until `deadline` (re-read each step), until a request flag is set,
// or, when `untilInitialized`, until gInitialized.
void pollUntil(const long& deadline, bool untilInitialized);

}  // namespace nis

#endif
