// Owning pointer to a buffer from malloc, for C functions that allocate
// their result.
#ifndef OSTREL_ULMO_MAUTO_PTR_H
#define OSTREL_ULMO_MAUTO_PTR_H

#include <stdlib.h>

// Release policy of mauto_ptr: the C library's free.
struct _mauto_free {
  static void free(void* p) { ::free(p); }
};

template <class T, class F = _mauto_free>
class mauto_ptr {
 public:
  explicit mauto_ptr(T* p = nullptr) : p_(p) {}
  mauto_ptr(const mauto_ptr&) = delete;
  mauto_ptr& operator=(const mauto_ptr&) = delete;
  ~mauto_ptr() {
    if (p_ != nullptr) F::free(p_);
  }

  // The address of the held pointer, for a C function that stores a newly
  // allocated buffer in it. REQUIRES: nothing is held yet.
  T** operator&() { return &p_; }
  operator T*() const { return p_; }  // NOLINT
  T* get() const { return p_; }

 private:
  T* p_;
};

#endif
