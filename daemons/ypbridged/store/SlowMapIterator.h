// An enumeration of the live map, for when no snapshot can be written: it
// holds the map's read lock from its first step to its end (or its
// destruction), so the map's updates wait for it.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_SLOWMAPITERATOR_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_SLOWMAPITERATOR_H

#include <memory>
#include <string>

#include "daemons/ypbridged/store/MapEntry.h"
#include "platform/libmirx/reader_writer_lock.h"

namespace nis {

class NisMap;

class SlowMapIterator : public MapIterator {
 public:
  explicit SlowMapIterator(std::shared_ptr<NisMap> map);
  ~SlowMapIterator() override;
  SlowMapIterator& operator++() override;
  MapEntry operator*() override;
  std::string getMapName() const override;

 private:
  std::shared_ptr<NisMap> map_;
  bool atEnd_ = false;
  std::unique_ptr<ReaderLock> lock_;
  MapEntry current_;
};

}  // namespace nis

#endif
