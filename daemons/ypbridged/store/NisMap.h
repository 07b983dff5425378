// The interface of every map the NIS server serves, and the owner of the
// map's current snapshot: getAll enumerates over a snapshot at the map's
// present order (writing a new one when the order has moved on), or over
// the live map (SlowMapIterator) when no snapshot can be written.
//
// Lock order: the snapshot lock before the map's reader-writer lock.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_NISMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_NISMAP_H

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>

#include "daemons/ypbridged/store/CacheSnapshot.h"
#include "daemons/ypbridged/store/MapEntry.h"
#include "platform/libmirx/reader_writer_lock.h"
#include "platform/libmirx/torvic_thread.h"

namespace nis {

class NisMap : public std::enable_shared_from_this<NisMap> {
 public:
  NisMap();
  virtual ~NisMap();
  NisMap(const NisMap&) = delete;
  NisMap& operator=(const NisMap&) = delete;

  virtual std::string getName() const = 0;
  virtual ReaderWriterLock& getReaderWriterLock() const = 0;
  // Takes a snapshot found at start-up when it is of this map at its order.
  virtual void attachSnapshot(std::shared_ptr<CacheSnapshot>& snapshot);
  // Renews a current snapshot whose order is no longer the map's.
  virtual void updateSnapshot();
  // The value of a key; UnknownKeyError when absent.
  virtual std::string match(const std::string& key) const = 0;
  virtual MapEntry getFirst() const = 0;
  virtual MapEntry getNext(const std::string& key) const = 0;
  virtual std::shared_ptr<MapIterator> getAll();
  virtual uint32_t getOrder() const = 0;
  virtual std::string getDomain() const = 0;
  virtual std::string getServer() const = 0;
  virtual void deleteOnClose() { deleteOnClose_ = true; }
  virtual bool getDeleteOnClose() const { return deleteOnClose_; }

  // The current snapshot (empty when none), for the map set and tests.
  std::shared_ptr<CacheSnapshot> currentSnapshot();

 private:
  // Replaces the current snapshot by a new one; the caller holds the
  // snapshot lock.
  void renewSnapshot();

  std::shared_ptr<CacheSnapshot> snapshot_;
  torvic::Mutex snapshotLock_;
  std::atomic<bool> deleteOnClose_{false};
};

}  // namespace nis

#endif
