#include "daemons/idlinkd/shutdown_state.h"

#include "platform/libulmo/ad_agent.h"

extern "C" int ShutdownInProgress() {
  torvic::ADAgent* agent = torvic::ADAgent::GetADAgent(false, true);
  return agent != nullptr && agent->isShuttingDown() ? 1 : 0;
}

long msToUnixTime(Int64 stamp) { return zolt::msToUnixTime(stamp.toLongLong()); }
