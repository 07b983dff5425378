#include "daemons/ypbridged/store/NisMap.h"

#include "daemons/ypbridged/store/NisException.h"
#include "daemons/ypbridged/store/SlowMapIterator.h"
#include "daemons/ypbridged/store/nis_globals.h"

namespace nis {

namespace {
const char kSource[] = "NisMap";
}  // namespace

NisMap::NisMap() = default;

NisMap::~NisMap() {
  torvic::Lock l(snapshotLock_);
  if (!deleteOnClose_ && snapshot_) snapshot_->preserveOnClose();
  snapshot_.reset();
}

std::shared_ptr<CacheSnapshot> NisMap::currentSnapshot() {
  torvic::Lock l(snapshotLock_);
  return snapshot_;
}

void NisMap::attachSnapshot(std::shared_ptr<CacheSnapshot>& snapshot) {
  torvic::Lock l(snapshotLock_);
  if (snapshot && snapshot->getMapName() == getName() && snapshot->getOrder() == getOrder()) {
    NIS_LOG(DEBUG, kSource, "Map %s attaches snapshot '%s'", getName().c_str(),
            snapshot->getFilename().c_str());
    snapshot_ = snapshot;
  } else {
    NIS_LOG(DEBUG, kSource, "Map %s rejects snapshot '%s'", getName().c_str(),
            snapshot ? snapshot->getFilename().c_str() : "");
  }
}

void NisMap::renewSnapshot() {
  snapshot_.reset();
  snapshot_ = std::make_shared<CacheSnapshot>(shared_from_this(), getDomain(), getServer());
}

void NisMap::updateSnapshot() {
  torvic::Lock l(snapshotLock_);
  if (!snapshot_ || snapshot_->getOrder() == getOrder()) return;
  try {
    renewSnapshot();
  } catch (FileSystemError& e) {
    NIS_LOG(DEBUG, kSource, "unable to refresh snapshot for map '%s': %s", getName().c_str(),
            e.msg());
  }
}

std::shared_ptr<MapIterator> NisMap::getAll() {
  torvic::Lock l(snapshotLock_);
  if (!snapshot_ || snapshot_->getOrder() != getOrder()) {
    try {
      renewSnapshot();
    } catch (FileSystemError& e) {
      NIS_LOG(DEBUG, kSource,
              "Failed to create efficient snapshot for map '%s': %s (disk space low?), using "
              "inefficient iterator",
              getName().c_str(), e.msg());
      return std::make_shared<SlowMapIterator>(shared_from_this());
    }
  }
  return snapshot_->getIterator(snapshot_);
}

}  // namespace nis
