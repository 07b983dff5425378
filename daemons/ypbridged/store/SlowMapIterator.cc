#include "daemons/ypbridged/store/SlowMapIterator.h"

#include "daemons/ypbridged/store/NisMap.h"

namespace nis {

SlowMapIterator::SlowMapIterator(std::shared_ptr<NisMap> map) : map_(std::move(map)) {}

SlowMapIterator::~SlowMapIterator() = default;

SlowMapIterator& SlowMapIterator::operator++() {
  if (atEnd_) return *this;
  if (!current_.isValid()) {
    if (!lock_) lock_.reset(new ReaderLock(map_->getReaderWriterLock()));
    current_ = map_->getFirst();
  } else {
    current_ = map_->getNext(current_.key());
  }
  if (!current_.isValid()) {
    atEnd_ = true;
    lock_.reset();
  }
  return *this;
}

MapEntry SlowMapIterator::operator*() {
  if (atEnd_) return MapEntry::NOT_FOUND;
  if (!current_.isValid()) ++*this;
  return atEnd_ ? MapEntry::NOT_FOUND : current_;
}

std::string SlowMapIterator::getMapName() const { return map_->getName(); }

}  // namespace nis
