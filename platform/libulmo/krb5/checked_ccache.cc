#include "platform/libulmo/krb5/checked_ccache.h"

#include <unistd.h>

CheckedCCache::~CheckedCCache() {
  if (fd_ >= 0) close(fd_);
}

CheckedCCache::CheckedCCache(CheckedCCache&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), name_(std::move(other.name_)) {}

CheckedCCache& CheckedCCache::operator=(CheckedCCache&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    name_ = std::move(other.name_);
  }
  return *this;
}
