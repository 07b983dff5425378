// Memory for secrets: a pool of locked, non-swappable pages, and the
// allocators of the secret strings.
//
// mlock_malloc hands out blocks from pages that are locked in memory (mlock)
// and left out of core dumps; mlock_free zeroes a block before it takes it
// back. When the locked-memory limit refuses a page, the page is used
// unlocked (still left out of core dumps) rather than failing the caller.
// WipeAlloc is an ordinary heap allocator that zeroes every block it releases.
#ifndef OSTREL_ULMO_MLOCK_ALLOC_H
#define OSTREL_ULMO_MLOCK_ALLOC_H

#include <stddef.h>

#include <new>

// A block of at least `size` bytes (16-byte aligned) in locked memory; null
// when no memory can be had. Safe from any thread.
void* mlock_malloc(size_t size);
// Zeroes and releases a block of mlock_malloc; null is ignored.
void mlock_free(void* p);

namespace torvic {

// Zeroes `n` bytes at `p` in a way the compiler does not drop.
void WipeBytes(void* p, size_t n);

// Allocator whose storage comes from mlock_malloc. Stateless: any two
// instances compare equal.
template <class T>
class MlockAlloc {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = MlockAlloc<U>;
  };

  MlockAlloc() noexcept = default;
  MlockAlloc(const MlockAlloc&) noexcept = default;
  template <class U>
  MlockAlloc(const MlockAlloc<U>&) noexcept {}
  ~MlockAlloc() = default;

  // The hint of the standard allocator interface is ignored.
  T* allocate(size_t count, const void* /*hint*/ = nullptr) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    void* p = mlock_malloc(count * sizeof(T));
    if (p == nullptr) throw std::bad_alloc();
    return static_cast<T*>(p);
  }
  void deallocate(T* p, size_t /*count*/) noexcept { mlock_free(p); }
};

template <class T, class U>
bool operator==(const MlockAlloc<T>&, const MlockAlloc<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const MlockAlloc<T>&, const MlockAlloc<U>&) noexcept {
  return false;
}

// Heap allocator that zeroes each block before releasing it, so that a
// string's old buffers hold no secret once it grows or goes away.
template <class T>
class WipeAlloc {
 public:
  using value_type = T;
  template <class U>
  struct rebind {
    using other = WipeAlloc<U>;
  };

  WipeAlloc() noexcept = default;
  WipeAlloc(const WipeAlloc&) noexcept = default;
  template <class U>
  WipeAlloc(const WipeAlloc<U>&) noexcept {}

  T* allocate(size_t count) {
    if (count > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(::operator new(count * sizeof(T)));
  }
  void deallocate(T* p, size_t count) noexcept {
    WipeBytes(p, count * sizeof(T));
    ::operator delete(p);
  }
};

template <class T, class U>
bool operator==(const WipeAlloc<T>&, const WipeAlloc<U>&) noexcept {
  return true;
}
template <class T, class U>
bool operator!=(const WipeAlloc<T>&, const WipeAlloc<U>&) noexcept {
  return false;
}

}  // namespace torvic

#endif
