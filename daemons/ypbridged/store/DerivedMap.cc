#include "daemons/ypbridged/store/DerivedMap.h"

namespace nis {

std::string DerivedMap::match(const std::string& key) const {
  ReaderLock l(source_->getReaderWriterLock());
  return source_->cacheGet(key, layer_).getValue();
}

MapEntry DerivedMap::getFirst() const {
  ReaderLock l(source_->getReaderWriterLock());
  return source_->cacheGetFirst(layer_);
}

MapEntry DerivedMap::getNext(const std::string& key) const {
  ReaderLock l(source_->getReaderWriterLock());
  return source_->cacheGetNext(key, layer_);
}

}  // namespace nis
