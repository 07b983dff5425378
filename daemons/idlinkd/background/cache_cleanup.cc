#include "daemons/idlinkd/background/cache_cleanup.h"

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/shutdown_state.h"
#include "platform/libmirx/logger.h"
#include "platform/libmirx/pn.h"
#include "platform/libmirx/props.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "zolt/clock.h"

namespace torvic {
namespace {

const char* const kLogger = "daemon.main";

bool Abort() { return ShutdownInProgress() != 0; }

// Ages one cache (when there is one) and logs the count.
void Age(TorvicCache* cache, long age, bool negativeOnly, const char* format) {
  long removed = cache != nullptr ? cache->flushOld(age, negativeOnly, Abort) : 0;
  TORVIC_LOG(getLogger(kLogger), Logger::DEBUG, format, static_cast<int>(removed));
}

}  // namespace

void CacheCleanUp() {
  static time_t lastFlushAll = zolt::Now();
  static time_t lastFlushPJ = lastFlushAll;
  LoggerPtr lg = getLogger(kLogger);
  AgentServices& services = AgentServices::Get();
  ADAgent* agent = services.agent();
  if (agent == nullptr) return;
  TorvicCache* dc = agent->getDCCache();
  TorvicCache* gc = agent->getGCCache();
  Properties& props = Props(false, false);
  long negativeLife = props.getTime(PN::TORVICD_NEGATIVE_CACHE_LIFE, 'm', 5);
  long objectLife = props.getTime(PN::TORVICD_OBJECT_CACHE_LIFE, 'h', 0);
  long flushInterval = props.getTime(PN::TORVICD_CACHE_FLUSH_INTERVAL, 'h', 0);
  long flushPJInterval = props.getTime(PN::TORVICD_CACHE_FLUSH_INTERVAL_PJ, 's', 0);

  TORVIC_LOG(lg, Logger::DEBUG, "cache cleanup started");
  if (!services.isConnectionHealthy(agent)) {
    TORVIC_LOG(lg, Logger::DEBUG, "cache cleanup done (disconnected)");
    return;
  }
  time_t now = zolt::Now();
  if (flushInterval > 0 && lastFlushAll + flushInterval < now) {
    if (dc != nullptr) dc->flush(false);
    if (gc != nullptr) gc->flush(false);
    lastFlushAll = zolt::Now();
    TORVIC_LOG(lg, Logger::INFO, "flushed cache");
    return;
  }
  if (flushPJInterval > 0 && lastFlushPJ + flushPJInterval < now) {
    services.scheduleRulesRefresh("CacheCleanUp", now, true, false);
    lastFlushPJ = now;
  }
  if (negativeLife > 0) {
    Age(dc, negativeLife, true, "Cleanup flushed %d negative items from the DC cache");
    Age(gc, negativeLife, true, "Cleanup flushed %d negative items from the GC cache");
  }
  if (objectLife > 0) {
    Age(dc, objectLife, false, "Cleanup flushed %d items from the DC cache");
    Age(gc, objectLife, false, "Cleanup flushed %d items from the GC cache");
  }
  TORVIC_LOG(lg, Logger::DEBUG, "cache cleanup done");
}

}  // namespace torvic
