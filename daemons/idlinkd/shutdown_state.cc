#include "daemons/idlinkd/shutdown_state.h"

#include "platform/libulmo/ad_agent.h"

extern "C" int ShutdownInProgress() {
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(false, true);
  return agent != nullptr && agent->isShuttingDown() ? 1 : 0;
}

long msToUnixTime(Int64 stamp) {
  long long v = stamp.toLongLong();
  if (v == 0) return 0;
  long long secs = v / 10000000LL - MS_EPOCH_OFFSET;
  if (secs > NEVER_TIME) return NEVER_TIME;
  return static_cast<long>(secs);
}
