#include "daemons/idlinkd/background/cache_flusher.h"

#include <string>

#include "daemons/idlinkd/background/agent_services.h"
#include "daemons/idlinkd/front/peer_identity.h"
#include "daemons/idlinkd/offline_auth.h"
#include "platform/libmirx/logger.h"
#include "platform/libulmo/ad_agent.h"
#include "platform/libulmo/cache/torvic_cache.h"
#include "ulmo/ad_guid.h"
#include "ulmo/ad_names.h"
#include "ulmo/torvic_exception.h"

namespace torvic {

namespace {

LoggerPtr Log() { return getLogger("daemon.ipcclient"); }

void FlushBoth(TorvicCache* dc, TorvicCache* gc, const Guid& guid) {
  if (dc != nullptr) dc->flush(guid);
  if (gc != nullptr) gc->flush(guid);
}

}  // namespace

unsigned CacheFlusher::flushCache(ADObject& object, bool force) {
  if (object.isNull()) return flushCache(std::string(), force);
  return flushCache(object.guid().toString(), force);
}

unsigned CacheFlusher::flushCache(const std::string& guidText, bool force) {
  long peer = peer_.uidOrUnknown();
  if (!guidText.empty()) {
    ADObject object = dcCache_ != nullptr ? dcCache_->fetch(Guid(guidText)) : ADObject(nullptr);
    // A forced flush of a user's object is that user's or root's to ask.
    if (force && peer != 0 &&
        (object.isNull() || !object.attributeExists(TORVIC_UID, true) ||
         static_cast<long>(object.getUInt(TORVIC_UID, 0)) != peer)) {
      TORVIC_THROW(BaseException, BE_PERMISSION, "flushCache: permission denied");
    }
    if (object.isNull()) {
      TORVIC_LOG(Log(), Logger::DEBUG, "Can't find passed in object(guid=%s) in cache",
                 guidText.c_str());
      return 0;
    }
    if (object.attributeExists(TORVIC_OBJ_EXTENDED, true)) {
      for (const std::string& ext : object[TORVIC_OBJ_EXTENDED]) {
        FlushBoth(dcCache_, gcCache_, Guid(ext));
      }
    }
    FlushBoth(dcCache_, gcCache_, object.guid());
    TORVIC_LOG(Log(), Logger::DEBUG, "Cache flushed %s(guid=%s)", object.dn().c_str(),
               guidText.c_str());
    return 0;
  }
  if (force && peer != 0) {
    TORVIC_THROW(BaseException, BE_PERMISSION, "flushCache: permission denied");
  }
  if (!force && (agent_ == nullptr || !agent_->isNetworkHealthy())) return 19;
  bool flushed;
  {
    Lock lock(gCacheFlushMutex);
    flushed = gcCache_ == nullptr || gcCache_->flush(force);
    if (flushed) {
      flushed = dcCache_ == nullptr || dcCache_->flush(force);
    } else {
      TORVIC_LOG(Log(), Logger::DEBUG, "Object Cache gc is not flushed!");
    }
  }
  if (!flushed) {
    TORVIC_LOG(Log(), Logger::DEBUG, "Object Cache is not flushed!");
    return 44;
  }
  TORVIC_LOG(Log(), Logger::INFO, "Object Cache is flushed!");
  gNoCacheMode.reset();
  try {
    AgentServices::Get().updateUserServiceTickets(agent_);
  } catch (const std::exception& e) {
    TORVIC_LOG(Log(), Logger::WARN, "Problem updating user service tickets for prevalidation: %s",
               e.what());
  }
  return 0;
}

}  // namespace torvic
