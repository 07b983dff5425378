// One further form of a directory-backed map, served under its own name from
// one layer of its source map's cache: "hosts.byaddr" beside "hosts.byname".
// It has the source's lock, order, domain and server, and no data of its own.
#ifndef OSTREL_DAEMONS_YPBRIDGED_STORE_DERIVEDMAP_H
#define OSTREL_DAEMONS_YPBRIDGED_STORE_DERIVEDMAP_H

#include <memory>
#include <string>

#include "daemons/ypbridged/store/ADNisMap.h"

namespace nis {

class DerivedMap : public NisMap {
 public:
  DerivedMap(const std::string& name, std::shared_ptr<ADNisMap> source, unsigned char layer)
      : name_(name), source_(std::move(source)), layer_(layer) {}

  std::string getName() const override { return name_; }
  ReaderWriterLock& getReaderWriterLock() const override {
    return source_->getReaderWriterLock();
  }
  // Each lookup holds the source's read lock, so the source's cache is not
  // replaced in the middle of it.
  std::string match(const std::string& key) const override;
  MapEntry getFirst() const override;
  MapEntry getNext(const std::string& key) const override;
  uint32_t getOrder() const override { return source_->getOrder(); }
  std::string getDomain() const override { return source_->getDomain(); }
  std::string getServer() const override { return source_->getServer(); }

  unsigned char getLayer() const { return layer_; }

 private:
  std::string name_;
  std::shared_ptr<ADNisMap> source_;
  unsigned char layer_;
};

}  // namespace nis

#endif
